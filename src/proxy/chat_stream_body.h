// The answer body Codex reads for a chat-completions answer that streams: each upstream read is
// converted at once (chatStreamConverter), so deltas reach Codex as the model writes them. The
// upstream body is closed as soon as the stream has ended, which frees the Gemini queue.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace varevo {

// Called once when the upstream stream failed part-way (and Codex had not gone away), with the
// bytes Codex had been given before the failure and the cause.
using streamFailureReport = std::function<void(size_t bytesSent, std::string_view cause)>;

std::unique_ptr<platform::bodyReader> newChatStreamBody(std::unique_ptr<platform::bodyReader> upstream,
                                                        std::string model, std::stop_token cancel,
                                                        streamFailureReport onFailure);

}  // namespace varevo
