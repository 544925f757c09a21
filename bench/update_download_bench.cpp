// The update download at the size limit: 100 MiB from a loopback host streamed to a file, and
// the SHA-256 check of that file. Besides the throughput, each reports how far the process's
// peak resident memory grew while it ran, which stays far below the file's size as long as the
// body is never held in memory.
#include <sys/resource.h>

#include <string>

#include <benchmark/benchmark.h>

#include "platform/files.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"
#include "update/release_download.h"

namespace {

using namespace varevo;

constexpr size_t kPieceBytes = 64 * 1024;

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// A release host that answers every request with the full-size asset, written piece by piece.
class releaseHost {
 public:
  releaseHost()
      : piece_(kPieceBytes, 'V'), server_([this](const testing::recordedRequest&, testing::responseWriter& out) {
          out.begin(200, {{"Content-Type", "application/octet-stream"}}, kMaxDownloadBytes);
          for (int64_t sent = 0; sent < kMaxDownloadBytes; sent += kPieceBytes) {
            if (!out.write(piece_)) return;
          }
        }) {}
  std::string url() const { return server_.origin() + "/HalcyraCodexVarevo.exe"; }

 private:
  std::string piece_;
  testing::loopbackServer server_;
};

void BM_DownloadToDisk(benchmark::State& state) {
  releaseHost host;
  testing::temporaryFolder folder;
  releaseSource source{platform::makeHttpClient({}), {"127.0.0.1"}, std::chrono::milliseconds(1)};
  std::string part = folder.file("HalcyraCodexVarevo-v9.9.9.exe.part");
  double before = peakResidentMiB();
  int reports = 0;
  for (auto _ : state) {
    auto failure = downloadReleaseAssetOnce(host.url(), part, kMaxDownloadBytes, source, [&](int) { ++reports; });
    if (failure) state.SkipWithError(failure->message.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMaxDownloadBytes);
  state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
  state.counters["progress_reports"] = static_cast<double>(reports) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DownloadToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifySHA256(benchmark::State& state) {
  testing::temporaryFolder folder;
  std::string path = folder.file("staged.exe");
  {
    auto file = platform::fileWriter::create(path).value();
    std::string piece(kPieceBytes, 'V');
    for (int64_t written = 0; written < kMaxDownloadBytes; written += kPieceBytes) (void)file.write(piece);
    (void)file.close();
  }
  double before = peakResidentMiB();
  for (auto _ : state) {
    benchmark::DoNotOptimize(verifyFileSHA256(path, std::string(64, '0')));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMaxDownloadBytes);
  state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
}
BENCHMARK(BM_VerifySHA256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
