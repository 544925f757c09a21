#include "update/release_download.h"

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/temp_folder.h"
#include "update/testing/release_server.h"

namespace varevo {
namespace {

using testing::recordedRequest;
using testing::responseWriter;

std::string bodyOf(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 23);
  return body;
}

// A reader that hands out one byte per read.
class byteByByteReader : public platform::bodyReader {
 public:
  explicit byteByByteReader(size_t size) : left_(size) {}
  Result<size_t> read(char* data, size_t size) override {
    if (left_ == 0 || size == 0) return size_t{0};
    --left_;
    data[0] = 'x';
    return size_t{1};
  }
  void close() override {}

 private:
  size_t left_;
};

TEST(ProgressReader, ReportsEveryWholePercentOnce) {
  byteByByteReader source(300);
  std::vector<int> reported;
  progressReader reader(source, 300, [&](int percent) { reported.push_back(percent); });
  char byte;
  while (reader.read(&byte, 1).value() == 1) {
  }
  std::vector<int> expected;
  for (int p = 1; p <= 100; ++p) expected.push_back(p);
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(reader.count(), 300);
  reader.report(100);
  EXPECT_EQ(reported.size(), 100u);

  byteByByteReader unannounced(50);
  progressReader silent(unannounced, -1, [&](int percent) { reported.push_back(percent); });
  while (silent.read(&byte, 1).value() == 1) {
  }
  EXPECT_EQ(reported.size(), 100u);
  EXPECT_EQ(silent.count(), 50);
}

// A distribution host whose answers the test sets, and the folder the download goes to.
class ReleaseDownload : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(server_.startFailure()) << server_.startFailure()->message; }

  using answer = std::function<void(const recordedRequest&, responseWriter&)>;

  void serve(answer handler) {
    server_.setHandler([handler = std::move(handler)](const recordedRequest& request, responseWriter& out) {
      handler(request, out);
    });
  }

  MaybeError download(std::string_view path, int64_t limit = 1000, downloadProgress progress = nullptr) {
    return downloadReleaseAsset(server_.origin() + std::string(path), target_, limit, server_.source(), progress);
  }

  testing::temporaryFolder folder_;
  std::string target_ = folder_.file("HalcyraCodexVarevo-v1.6.0.exe");
  testing::releaseServer server_{[](const recordedRequest&, responseWriter& out) { out.respond(500, {}, ""); }};
};

struct downloadCase {
  const char* name;
  std::function<void(const recordedRequest&, responseWriter&, const testing::releaseServer&)> answer;
  std::string saved;   // the file's content after a success
  std::string error;   // the whole error, or its start after "连续 3 次下载失败："
  size_t requests;
  // A transport that takes a cut-off body for its end leaves the count to tell the fault.
  std::string orError = "";
};

TEST_F(ReleaseDownload, LengthsLimitsStatusesAndRedirects) {
  const std::string body = bodyOf(1000);
  const std::vector<downloadCase> cases = {
      {"announced and delivered",
       [&](auto&, auto& out, auto&) {
         out.begin(200, {}, body.size());
         out.write(body);
       },
       body, "", 1},
      {"no length, exactly the limit",
       [&](auto&, auto& out, auto&) {
         out.begin(200, {});
         out.write(body.substr(0, 500));
         out.write(body.substr(500));
       },
       body, "", 1},
      {"announced shorter than the body: the announced part is taken",
       [&](auto&, auto& out, auto&) {
         out.begin(200, {{"Connection", "close"}}, 600);
         out.write(body);
       },
       body.substr(0, 600), "", 1},
      {"no length, one byte over the limit",
       [&](auto&, auto& out, auto&) {
         out.begin(200, {});
         out.write(body + "!");
       },
       "", "下载文件超过大小限制", 3},
      {"announced beyond the limit: the copy stops after limit + 1 bytes",
       [&](auto&, auto& out, auto&) {
         out.begin(200, {}, 2000);
         out.write(body + body);
       },
       "", "下载内容不完整：应为 2000 字节，实际 1001 字节", 3},
      {"announced longer than the body",
       [&](auto&, auto& out, auto&) {
         out.begin(200, {}, 1000);
         out.write(body.substr(0, 600));
         out.abort();
       },
       "", "Get ", 3, "下载内容不完整：应为 1000 字节，实际 600 字节"},
      {"empty body", [](auto&, auto& out, auto&) { out.respond(200, {}, ""); }, "", "下载文件为空", 3},
      {"error status", [](auto&, auto& out, auto&) { out.respond(404, {}, "missing"); }, "", "HTTP 404", 3},
      {"four redirects on the allowed host are followed",
       [&](auto& request, auto& out, auto&) {
         if (request.path == "/r4") return out.respond(200, {}, body);
         out.respond(302, {{"Location", "/r" + std::to_string(request.path.back() - '0' + 1)}}, "");
       },
       body, "", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = server_.requests().size();
    serve([&](const recordedRequest& request, responseWriter& out) { c.answer(request, out, server_); });
    auto failure = download("/r0");
    EXPECT_EQ(server_.requests().size() - before, c.requests);
    EXPECT_FALSE(platform::fileExists(target_ + ".part"));
    if (c.error.empty()) {
      ASSERT_FALSE(failure) << failure->message;
      EXPECT_EQ(platform::readFile(target_, 1 << 20).value(), c.saved);
      ASSERT_FALSE(platform::removeFile(target_));
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->message.starts_with("连续 3 次下载失败：" + c.error) ||
                (!c.orError.empty() && failure->message == "连续 3 次下载失败：" + c.orError))
        << failure->message;
    EXPECT_FALSE(platform::fileExists(target_));
  }
}

TEST_F(ReleaseDownload, RedirectsAreRefusedOffTheListOverPlainHttpAndAfterFour) {
  serve([&](const recordedRequest& request, responseWriter& out) {
    if (request.path == "/other") return out.respond(302, {{"Location", server_.otherHostOrigin() + "/r5"}}, "");
    if (request.path == "/plain") return out.respond(302, {{"Location", "http://localhost/r5"}}, "");
    if (request.path == "/r5") return out.respond(200, {}, "unreachable");
    out.respond(302, {{"Location", "/r" + std::to_string(request.path.back() - '0' + 1)}}, "");
  });
  const std::vector<std::pair<std::string, size_t>> cases = {{"/other", 3}, {"/plain", 3}, {"/r0", 15}};
  for (const auto& [path, requests] : cases) {
    SCOPED_TRACE(path);
    size_t before = server_.requests().size();
    auto failure = download(path);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->message.starts_with("连续 3 次下载失败：Get ")) << failure->message;
    EXPECT_TRUE(failure->message.ends_with(": Release 下载重定向不安全")) << failure->message;
    EXPECT_EQ(server_.requests().size() - before, requests);
  }
  for (const auto& request : server_.requests()) EXPECT_NE(request.path, "/r5");
}

TEST_F(ReleaseDownload, RetriesThenReplacesTheTargetAndReportsProgress) {
  ASSERT_FALSE(platform::writeFile(target_, "an older download"));
  const std::string body = bodyOf(100000);
  std::atomic<int> calls{0};
  serve([&](const recordedRequest&, responseWriter& out) {
    if (++calls < 3) return out.respond(503, {}, "busy");
    out.begin(200, {{"Content-Type", "application/octet-stream"}}, body.size());
    for (size_t at = 0; at < body.size(); at += 1000) out.write(body.substr(at, 1000));
  });
  std::vector<int> reported;
  auto failure = download("/HalcyraCodexVarevo.exe", kMaxDownloadBytes, [&](int p) { reported.push_back(p); });
  ASSERT_FALSE(failure) << failure->message;
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(platform::readFile(target_, 1 << 20).value(), body);
  EXPECT_FALSE(platform::fileExists(target_ + ".part"));
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 100);
  for (size_t i = 1; i < reported.size(); ++i) EXPECT_LT(reported[i - 1], reported[i]);
  EXPECT_EQ(server_.requests().back().headers.get("User-Agent"), "HalcyraCodexVarevo/1.5.1");
}

TEST_F(ReleaseDownload, WithoutALengthProgressIsReportedOnceAtTheEnd) {
  serve([](const recordedRequest&, responseWriter& out) {
    out.begin(200, {});
    out.write("first ");
    out.write("second");
  });
  std::vector<int> reported;
  ASSERT_FALSE(download("/x", 1000, [&](int p) { reported.push_back(p); }));
  EXPECT_EQ(reported, std::vector<int>{100});
}

TEST_F(ReleaseDownload, TheManifestsAddressMustBeHttpsOnTheAllowedHost) {
  varevoUpdateManifest manifest{"1.6.0", "", "", ""};
  std::string updates = folder_.file("app/updates");
  for (std::string url : {"http://localhost/x.exe", "https://elsewhere.example/x.exe", "ftp://localhost/x.exe",
                          "localhost/x.exe", "https://localhost.elsewhere.example/x.exe"}) {
    SCOPED_TRACE(url);
    manifest.DownloadURL = url;
    auto staged = downloadVarevoUpdate(manifest, updates, server_.source(), nullptr);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().message, "更新清单中的下载地址不安全");
  }
  EXPECT_FALSE(platform::directoryExists(updates));
  EXPECT_TRUE(server_.requests().empty());

  serve([](const recordedRequest&, responseWriter& out) { out.respond(200, {}, "new program"); });
  manifest.DownloadURL = "HTTPS://LocalHost:" + std::to_string(server_.port()) + "/x.exe";
  auto staged = downloadVarevoUpdate(manifest, updates, server_.source(), nullptr);
  ASSERT_TRUE(staged.has_value()) << staged.error().message;
  EXPECT_EQ(*staged, platform::joinPath(updates, "HalcyraCodexVarevo-v1.6.0.exe"));
  EXPECT_EQ(platform::readFile(*staged, 1 << 20).value(), "new program");

  serve([](const recordedRequest&, responseWriter& out) { out.respond(404, {}, ""); });
  auto missing = downloadVarevoUpdate(manifest, updates, server_.source(), nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "下载 Varevo 失败：连续 3 次下载失败：HTTP 404");
}

TEST_F(ReleaseDownload, AClientWithTheSystemsRootsRefusesTheTestAuthority) {
  serve([](const recordedRequest&, responseWriter& out) { out.respond(200, {}, "program"); });
  releaseSource systemTrust = server_.source();
  systemTrust.client = platform::makeHttpClient({});
  auto failure = downloadReleaseAssetOnce(server_.origin() + "/x.exe", target_ + ".part", 1000, systemTrust, nullptr);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(downloadReleaseAssetOnce(server_.origin() + "/x.exe", target_ + ".part", 1000, server_.source(), nullptr));
}

TEST(VerifyFileSHA256, ComparesWithoutRegardToCase) {
  testing::temporaryFolder folder;
  std::string path = folder.file("staged.exe");
  ASSERT_FALSE(platform::writeFile(path, "abc"));
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_FALSE(verifyFileSHA256(path, digest));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(verifyFileSHA256(path, upper));

  const std::string other(64, '0');
  auto mismatch = verifyFileSHA256(path, other);
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->message, "Varevo 更新校验失败：期望 " + other + "，实际 " + digest);
  EXPECT_TRUE(verifyFileSHA256(folder.file("missing.exe"), digest));
}

}  // namespace
}  // namespace varevo
