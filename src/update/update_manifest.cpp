#include "update/update_manifest.h"

#include <thread>

#include "common/format.h"
#include "common/json_fields.h"
#include "common/text.h"
#include "platform/http_fetch.h"

namespace varevo {

namespace {

constexpr std::string_view kInvalidManifest = "更新清单格式无效";

bool isVersionCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '_';
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The member's text: absent or null reads as empty; any other type makes the document invalid.
Result<std::string> textMember(const Json& object, std::string_view name) {
  std::string text;
  if (decodeMember(object, name, text)) return fail(std::string(kInvalidManifest));
  return text;
}

Result<varevoUpdateManifest> decodeManifest(std::string_view bytes) {
  auto document = parseJson(bytes);
  if (!document || !(document->is_object() || document->is_null())) return fail(std::string(kInvalidManifest));
  varevoUpdateManifest manifest;
  if (document->is_null()) return manifest;
  auto version = textMember(*document, "version");
  auto url = textMember(*document, "download_url");
  auto sha = textMember(*document, "sha256");
  auto notes = textMember(*document, "notes");
  for (auto* field : {&version, &url, &sha, &notes}) {
    if (!*field) return std::unexpected(field->error());
  }
  manifest.Version = std::string(trimSpace(*version));
  if (manifest.Version.starts_with('v')) manifest.Version.erase(0, 1);
  manifest.DownloadURL = std::string(trimSpace(*url));
  manifest.SHA256 = toLowerAscii(trimSpace(*sha));
  manifest.Notes = std::string(trimSpace(*notes));
  return manifest;
}

}  // namespace

std::string updateManifestEndpoint(std::string_view distributionOrigin) {
  return std::string(distributionOrigin) + "/download/latest.json";
}

Result<varevoUpdateManifest> parseVarevoUpdateManifest(std::string_view bytes) {
  auto manifest = decodeManifest(bytes);
  if (!manifest) return manifest;
  if (manifest->Version.empty() || manifest->DownloadURL.empty()) return fail("更新清单缺少版本号或下载地址");
  for (char c : manifest->Version) {
    if (!isVersionCharacter(c)) return fail(std::string(kInvalidManifest));
  }
  if (manifest->SHA256.size() != 64) return fail("更新清单 SHA-256 格式无效");
  for (char c : manifest->SHA256) {
    if (!isHexDigit(c)) return fail("更新清单 SHA-256 不是有效十六进制");
  }
  return manifest;
}

Result<varevoUpdateManifest> fetchVarevoUpdateManifestOnce(platform::httpClient& client, const std::string& url) {
  platform::httpRequest request;
  request.url = url;
  request.headers.set("Accept", "application/json");
  request.headers.set("User-Agent", kUserAgent);
  request.timeout = kManifestTimeout;
  auto body = platform::fetchCapped(
      client, std::move(request), kMaxManifestBytes,
      {.sendFailure = "连接Halcyra更新服务失败：%w",
       .statusFailure =
           [](int status, const std::string&) { return Error(formatText("Halcyra更新服务返回 HTTP %d", status)); },
       .readFirst = true});
  if (!body) return std::unexpected(body.error());
  return parseVarevoUpdateManifest(*body);
}

Result<varevoUpdateManifest> fetchVarevoUpdateManifest(platform::httpClient& client, const std::string& url,
                                                       std::chrono::milliseconds retryUnit) {
  Error last;
  for (int attempt = 1; attempt <= kUpdateAttempts; ++attempt) {
    pauseBeforeAttempt(attempt, retryUnit);
    auto manifest = fetchVarevoUpdateManifestOnce(client, url);
    if (manifest) return manifest;
    last = manifest.error();
  }
  return std::unexpected(wrapError("连续 3 次连接更新服务失败：%w", last));
}

void pauseBeforeAttempt(int attempt, std::chrono::milliseconds retryUnit) {
  if (attempt > 1) std::this_thread::sleep_for(retryUnit * (attempt - 1));
}

}  // namespace varevo
