// The verified download of a new Varevo: the release asset streamed to a ".part" file from an
// allowed HTTPS host (redirects included), retried, renamed into place and checked by SHA-256.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/http_client.h"
#include "update/update_manifest.h"

namespace varevo {

inline constexpr int64_t kMaxDownloadBytes = 104857600;  // 100 MiB
inline constexpr std::chrono::milliseconds kDownloadTimeout = std::chrono::seconds(300);
// Requests in one redirect chain, the first included: at most four redirects.
inline constexpr int kMaxReleaseRequests = 5;

// Called with a whole download percentage.
using downloadProgress = std::function<void(int percent)>;

// Where a release comes from: the client that fetches it, the hosts it may come from and the
// pause between attempts.
struct releaseSource {
  std::shared_ptr<platform::httpClient> client;
  std::vector<std::string> patterns;
  std::chrono::milliseconds retryUnit = kRetryUnit;
};

// Counts what passes through and reports each new whole percentage of `total` once.
class progressReader : public platform::bodyReader {
 public:
  progressReader(platform::bodyReader& reader, int64_t total, downloadProgress progress)
      : reader_(reader), total_(total), progress_(std::move(progress)) {}
  Result<size_t> read(char* data, size_t size) override;
  void close() override { reader_.close(); }
  int64_t count() const { return read_; }
  // Reports `percent` unless it was the last one reported.
  void report(int percent);

 private:
  platform::bodyReader& reader_;
  int64_t total_;  // the announced length, or −1
  int64_t read_ = 0;
  downloadProgress progress_;
  int last_ = 0;
};

// "updates" inside the application folder.
std::string updatesDirectoryIn(std::string_view applicationDirectory);
// "HalcyraCodexVarevo-v" + version + ".exe".
std::string stagedUpdateFileName(std::string_view version);

// GET with the release's redirect rule: at most four redirects, each to https on an allowed host.
Result<platform::httpResponse> openReleaseAsset(const std::string& url, const releaseSource& source);

// One attempt: the body streamed into `partPath`, at most limit + 1 bytes read, then flushed.
MaybeError downloadReleaseAssetOnce(const std::string& url, const std::string& partPath, int64_t limit,
                                    const releaseSource& source, const downloadProgress& progress);

// Up to three attempts into target + ".part", then renamed to `target`.
MaybeError downloadReleaseAsset(const std::string& url, const std::string& target, int64_t limit,
                                const releaseSource& source, const downloadProgress& progress);

// Checks the manifest's address, then downloads the staged executable into `updatesDirectory`;
// gives its path.
Result<std::string> downloadVarevoUpdate(const varevoUpdateManifest& manifest, const std::string& updatesDirectory,
                                         const releaseSource& source, const downloadProgress& progress);

// Compares the file's SHA-256 with `expectedHex` without regard to case.
MaybeError verifyFileSHA256(const std::string& path, std::string_view expectedHex);

}  // namespace varevo
