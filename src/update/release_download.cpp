#include "update/release_download.h"

#include <algorithm>
#include <charconv>

#include "common/build_constants.h"
#include "common/format.h"
#include "common/hex.h"
#include "common/text.h"
#include "common/url.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "update/host_allow_list.h"

namespace varevo {

namespace {

constexpr size_t kCopyBufferBytes = 64 * 1024;

// Closes the body on every way out.
class bodyCloser {
 public:
  explicit bodyCloser(platform::bodyReader& body) : body_(body) {}
  ~bodyCloser() { body_.close(); }
  bodyCloser(const bodyCloser&) = delete;
  bodyCloser& operator=(const bodyCloser&) = delete;

 private:
  platform::bodyReader& body_;
};

bool isSafeReleaseUrl(std::string_view url, const std::vector<std::string>& patterns) {
  auto parsed = parseUrl(url);
  return parsed && parsed->scheme == "https" && hostAllowed(parsed->hostname, patterns);
}

// The Content-Length of the answer, or −1 when none (or none that reads as a length) was given.
int64_t announcedLength(const platform::headerList& headers) {
  auto field = headers.get("Content-Length");
  if (!field) return -1;
  std::string_view text = trimSpace(*field);
  int64_t length = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size() || length < 0) return -1;
  return length;
}

// Copies until the source ends or `limit` bytes have passed.
MaybeError copyUpTo(platform::bodyReader& source, platform::fileWriter& target, int64_t limit) {
  std::string buffer(kCopyBufferBytes, '\0');
  for (int64_t copied = 0; copied < limit;) {
    size_t wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), limit - copied));
    auto count = source.read(buffer.data(), wanted);
    if (!count) return count.error();
    if (*count == 0) return std::nullopt;
    if (auto failure = target.write(std::string_view(buffer.data(), *count))) return failure;
    copied += static_cast<int64_t>(*count);
  }
  return std::nullopt;
}

}  // namespace

Result<size_t> progressReader::read(char* data, size_t size) {
  auto count = reader_.read(data, size);
  if (!count) return count;
  read_ += static_cast<int64_t>(*count);
  if (total_ > 0) report(static_cast<int>(std::min<int64_t>(read_ * 100 / total_, 100)));
  return count;
}

void progressReader::report(int percent) {
  if (!progress_ || percent == last_) return;
  last_ = percent;
  progress_(percent);
}

std::string updatesDirectoryIn(std::string_view applicationDirectory) {
  return platform::joinPath(applicationDirectory, "updates");
}

std::string stagedUpdateFileName(std::string_view version) {
  return "HalcyraCodexVarevo-v" + std::string(version) + ".exe";
}

Result<platform::httpResponse> openReleaseAsset(const std::string& url, const releaseSource& source) {
  platform::httpRequest request;
  request.url = url;
  request.headers.set("User-Agent", kUserAgent);
  request.timeout = kDownloadTimeout;
  request.redirects = [patterns = source.patterns](const std::string& next, int requestsSoFar) -> MaybeError {
    if (requestsSoFar >= kMaxReleaseRequests || !isSafeReleaseUrl(next, patterns)) {
      return Error("Release 下载重定向不安全");
    }
    return std::nullopt;
  };
  auto response = source.client->send(std::move(request));
  if (!response) return response;
  if (response->status < 200 || response->status > 299) {
    response->body->close();
    return fail(formatText("HTTP %d", response->status));
  }
  return response;
}

MaybeError downloadReleaseAssetOnce(const std::string& url, const std::string& partPath, int64_t limit,
                                    const releaseSource& source, const downloadProgress& progress) {
  auto response = openReleaseAsset(url, source);
  if (!response) return response.error();
  bodyCloser closer(*response->body);
  auto part = platform::fileWriter::create(partPath);
  if (!part) return part.error();

  int64_t announced = announcedLength(response->headers);
  progressReader counter(*response->body, announced, progress);
  if (auto failure = copyUpTo(counter, *part, limit + 1)) return failure;
  int64_t copied = counter.count();
  if (announced >= 0 && copied != announced) {
    return Error(formatText("下载内容不完整：应为 %lld 字节，实际 %lld 字节", static_cast<long long>(announced),
                            static_cast<long long>(copied)));
  }
  if (copied == 0) return Error("下载文件为空");
  if (copied > limit) return Error("下载文件超过大小限制");
  counter.report(100);
  return part->close();
}

MaybeError downloadReleaseAsset(const std::string& url, const std::string& target, int64_t limit,
                                const releaseSource& source, const downloadProgress& progress) {
  const std::string part = target + ".part";
  Error last;
  for (int attempt = 1; attempt <= kUpdateAttempts; ++attempt) {
    pauseBeforeAttempt(attempt, source.retryUnit);
    auto failure = downloadReleaseAssetOnce(url, part, limit, source, progress);
    if (!failure) {
      auto removed = platform::removeFile(target);
      if (removed && removed->kind != ErrorKind::notFound) return removed;
      return platform::renameFile(part, target);
    }
    last = *failure;
  }
  (void)platform::removeFile(part);
  return wrapError("连续 3 次下载失败：%w", last);
}

Result<std::string> downloadVarevoUpdate(const varevoUpdateManifest& manifest, const std::string& updatesDirectory,
                                         const releaseSource& source, const downloadProgress& progress) {
  if (!isSafeReleaseUrl(manifest.DownloadURL, source.patterns)) return fail("更新清单中的下载地址不安全");
  if (auto failure = platform::createDirectories(updatesDirectory)) return std::unexpected(*failure);
  std::string target = platform::joinPath(updatesDirectory, stagedUpdateFileName(manifest.Version));
  if (auto failure = downloadReleaseAsset(manifest.DownloadURL, target, kMaxDownloadBytes, source, progress)) {
    return std::unexpected(wrapError("下载 Varevo 失败：%w", *failure));
  }
  return target;
}

MaybeError verifyFileSHA256(const std::string& path, std::string_view expectedHex) {
  auto file = platform::fileReader::open(path);
  if (!file) return file.error();
  platform::sha256Hasher hasher;
  std::string buffer(kCopyBufferBytes, '\0');
  for (;;) {
    auto count = file->read(buffer.data(), buffer.size());
    if (!count) return count.error();
    if (*count == 0) break;
    hasher.update(std::string_view(buffer.data(), *count));
  }
  std::string actual = hexEncode(hasher.finish());
  if (!equalsIgnoreCaseAscii(actual, expectedHex)) {
    return Error(formatText("Varevo 更新校验失败：期望 %.*s，实际 %s", static_cast<int>(expectedHex.size()),
                            expectedHex.data(), actual.c_str()));
  }
  return std::nullopt;
}

}  // namespace varevo
