// Model discovery on any OpenAI-compatible API: the canonical base URL, the models list in the
// shapes such endpoints return, and the model Codex starts with.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/http_client.h"

namespace varevo {

inline constexpr std::chrono::milliseconds kModelsTimeout = std::chrono::seconds(25);
inline constexpr size_t kModelsBodyCap = 8 * 1024 * 1024;

// The typed address trimmed, without trailing "/" and without one trailing "/models" segment.
Result<std::string> normalizeBaseURL(std::string_view raw);

// GET base + "/models" with the key; the names found, with the smart-router rule applied.
Result<std::vector<std::string>> fetchModels(
    std::string_view baseURL, std::string_view apiKey,
    std::shared_ptr<platform::httpClient> client = platform::defaultHttpClient(),
    std::chrono::milliseconds timeout = kModelsTimeout);

// Distinct trimmed names in ascending byte order, from the first JSON value of `body`.
Result<std::vector<std::string>> parseModelsJSON(std::string_view body);

// "halcyra-auto" when offered, else the saved choice, else a preferred model, else the first.
std::string chooseDefaultModel(const std::vector<std::string>& models, std::string_view savedDefault);

}  // namespace varevo
