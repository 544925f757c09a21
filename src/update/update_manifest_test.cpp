#include "update/update_manifest.h"

#include <atomic>

#include <gtest/gtest.h>

#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct manifestCase {
  const char* name;
  std::string document;
  std::string error;  // empty: accepted
  varevoUpdateManifest expected;
};

std::string manifestWith(std::string_view version, std::string_view sha = kSha) {
  return R"({"version": ")" + std::string(version) + R"(", "download_url": "https://h/x.exe", "sha256": ")" +
         std::string(sha) + R"("})";
}

TEST(UpdateManifest, ReadsNormalisesAndChecksInOrder) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::vector<manifestCase> cases = {
      {"trimmed, one v removed, sha lower-cased, other keys ignored",
       R"({"version": "  vv1.6.0_rc-2 ", "download_url": " https://h/x.exe ", "sha256": " )" + upper +
           R"( ", "notes": "\n 修复 \t", "size": 12})",
       "",
       {"v1.6.0_rc-2", "https://h/x.exe", std::string(kSha), "修复"}},
      {"notes optional, null reads as empty", R"({"version": "1.6", "download_url": "u", "sha256": ")" +
                                                  std::string(kSha) + R"(", "notes": null})",
       "", {"1.6", "u", std::string(kSha), ""}},
      {"not JSON", "{", "更新清单格式无效", {}},
      {"not an object", R"(["1.6"])", "更新清单格式无效", {}},
      {"a field of another type", R"({"version": 1.6, "download_url": "u", "sha256": ""})", "更新清单格式无效", {}},
      {"trailing data", manifestWith("1.6") + " {}", "更新清单格式无效", {}},
      {"missing version", R"({"download_url": "u", "sha256": "x"})", "更新清单缺少版本号或下载地址", {}},
      {"version only a v", manifestWith("v"), "更新清单缺少版本号或下载地址", {}},
      {"blank download URL", R"({"version": "1.6", "download_url": "  ", "sha256": "x"})",
       "更新清单缺少版本号或下载地址", {}},
      {"null document", "null", "更新清单缺少版本号或下载地址", {}},
      {"slash in version", manifestWith("1.6/../x"), "更新清单格式无效", {}},
      {"backslash in version", manifestWith(R"(1.6\\x)"), "更新清单格式无效", {}},
      {"space in version", manifestWith("1.6 beta"), "更新清单格式无效", {}},
      {"non-ASCII version", manifestWith("1.6版"), "更新清单格式无效", {}},
      {"version checked before the sha", manifestWith("1 6", "short"), "更新清单格式无效", {}},
      {"short sha", manifestWith("1.6", kSha.substr(1)), "更新清单 SHA-256 格式无效", {}},
      {"sha with a non-hex digit", manifestWith("1.6", "g" + std::string(kSha.substr(1))),
       "更新清单 SHA-256 不是有效十六进制", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = parseVarevoUpdateManifest(c.document);
    if (!c.error.empty()) {
      ASSERT_FALSE(manifest.has_value());
      EXPECT_EQ(manifest.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
    EXPECT_EQ(manifest->Version, c.expected.Version);
    EXPECT_EQ(manifest->DownloadURL, c.expected.DownloadURL);
    EXPECT_EQ(manifest->SHA256, c.expected.SHA256);
    EXPECT_EQ(manifest->Notes, c.expected.Notes);
  }
}

// A distribution index that answers the first `failures` requests with `failureStatus`.
class ManifestFetch : public ::testing::Test {
 protected:
  Result<varevoUpdateManifest> fetch() {
    return fetchVarevoUpdateManifest(*client_, updateManifestEndpoint(index_.origin()), std::chrono::milliseconds(1));
  }

  std::atomic<int> failures_{0};
  std::atomic<int> failureStatus_{503};
  std::string document_ = manifestWith("v1.6.0");
  std::shared_ptr<platform::httpClient> client_ = platform::makeHttpClient({});
  testing::loopbackServer index_{[this](const testing::recordedRequest&, testing::responseWriter& out) {
    if (failures_.fetch_sub(1) > 0) return out.respond(failureStatus_, {}, "busy");
    out.respond(200, {{"Content-Type", "application/json"}}, document_);
  }};
};

TEST_F(ManifestFetch, SendsTheRequestAndRetriesUntilAnAnswerReads) {
  failures_ = 2;
  auto manifest = fetch();
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
  EXPECT_EQ(manifest->Version, "1.6.0");
  auto requests = index_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/download/latest.json");
  EXPECT_EQ(requests[0].headers.get("Accept"), "application/json");
  EXPECT_EQ(requests[0].headers.get("User-Agent"), "HalcyraCodexVarevo/1.5.1");
}

TEST_F(ManifestFetch, GivesUpAfterThreeAttemptsWithTheLastCause) {
  failures_ = 3;
  failureStatus_ = 404;
  auto status = fetch();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "连续 3 次连接更新服务失败：Halcyra更新服务返回 HTTP 404");
  EXPECT_EQ(index_.requests().size(), 3u);

  document_ = manifestWith("1.6", "xyz");
  auto invalid = fetch();
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message, "连续 3 次连接更新服务失败：更新清单 SHA-256 格式无效");
  EXPECT_EQ(index_.requests().size(), 6u);
}

TEST_F(ManifestFetch, ATransportFailureIsNamed) {
  int closedPort = testing::freeLoopbackPort();
  auto manifest = fetchVarevoUpdateManifest(
      *client_, updateManifestEndpoint("http://127.0.0.1:" + std::to_string(closedPort)), std::chrono::milliseconds(1));
  ASSERT_FALSE(manifest.has_value());
  EXPECT_TRUE(manifest.error().message.starts_with("连续 3 次连接更新服务失败：连接Halcyra更新服务失败：Get "))
      << manifest.error().message;
}

TEST_F(ManifestFetch, ReadsAtMostTwoMebibytes) {
  document_ = manifestWith("1.6") + std::string(kMaxManifestBytes, ' ');
  EXPECT_TRUE(fetch().has_value());
  document_ = std::string(kMaxManifestBytes, ' ') + manifestWith("1.6");
  auto cut = fetch();
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "连续 3 次连接更新服务失败：更新清单格式无效");
}

}  // namespace
}  // namespace varevo
