// Throughput of the image-compatible event stream against a plain copy of the same bytes: a
// 50 MiB stream of small text events, and a stream carrying one 8 MiB image event.
//
// Both go through the proxy's copy loop; each iteration times the plain copy and the rewrite
// back to back (in turn which goes first), so that both see the same machine. The counters give
// the median of each and their ratio, the rewrite's throughput as a share of the plain copy's.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/base64.h"
#include "images/image_sse.h"
#include "images/image_store.h"

namespace {

using varevo::platform::bodyReader;

constexpr size_t kTextStreamBytes = 50u << 20;
constexpr size_t kImageEventBytes = 8u << 20;
// The piece size of the proxy's copy loop (reverse_proxy.cpp).
constexpr size_t kPieceBytes = 32 * 1024;

std::string textStream() {
  std::string stream =
      "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_b\",\"model\":\"gpt-5.6\","
      "\"status\":\"in_progress\",\"output\":[]}}\n\n";
  for (int n = 0; stream.size() < kTextStreamBytes; ++n) {
    stream += "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"msg_b\","
              "\"output_index\":0,\"content_index\":0,\"delta\":\"token ";
    stream += std::to_string(n);
    stream += " of the answer\"}\n\n";
  }
  return stream;
}

std::string imageStream() {
  std::string payload = varevo::base64Encode(std::string(kImageEventBytes / 4 * 3, '\x5a'));
  return "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_i\"}}\n\n"
         "event: response.output_item.done\ndata: {\"type\":\"response.output_item.done\",\"output_index\":0,"
         "\"item\":{\"type\":\"image_generation_call\",\"id\":\"ig_1\",\"status\":\"completed\",\"result\":\"" +
         payload +
         "\"}}\n\n"
         "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_i\",\"output\":[]}}\n\n"
         "data: [DONE]\n\n";
}

const std::string& streamFor(int64_t which) {
  static const std::string text = textStream();
  static const std::string image = imageStream();
  return which == 0 ? text : image;
}

// The upstream body, read in place so that each run measures reading, not setup.
class viewBody : public bodyReader {
 public:
  explicit viewBody(std::string_view bytes) : bytes_(bytes) {}
  varevo::Result<size_t> read(char* data, size_t size) override {
    size_t count = bytes_.copy(data, size);
    bytes_.remove_prefix(count);
    return count;
  }
  void close() override {}

 private:
  std::string_view bytes_;
};

// Where the proxy writes each piece to Codex.
void handOn(std::string_view piece) {
  benchmark::DoNotOptimize(piece.data());
  benchmark::DoNotOptimize(piece.size());
  benchmark::ClobberMemory();
}

// The proxy's copy loop: pieces read into one buffer, each handed on as it comes.
void copyToCodex(bodyReader& body) {
  auto buffer = std::make_unique<char[]>(kPieceBytes);
  while (true) {
    auto count = body.read(buffer.get(), kPieceBytes);
    if (!count || *count == 0) return;
    handOn(std::string_view(buffer.get(), *count));
  }
}

template <class Run>
double secondsOf(Run&& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void rewriteAgainstCopy(benchmark::State& state) {
  const std::string& stream = streamFor(state.range(0));
  std::vector<double> copies;
  std::vector<double> rewrites;
  auto plainCopy = [&] {
    viewBody body(stream);
    copyToCodex(body);
  };
  for (auto _ : state) {
    auto store = std::make_shared<varevo::imageStore>("", nullptr);
    auto body = varevo::newImageCompatibleSSEBody(std::make_unique<viewBody>(stream), store, nullptr);
    auto rewrite = [&] { copyToCodex(*body); };
    bool copyFirst = copies.size() % 2 == 0;
    double copy = copyFirst ? secondsOf(plainCopy) : 0;
    double rewritten = secondsOf(rewrite);
    if (!copyFirst) copy = secondsOf(plainCopy);
    copies.push_back(copy);
    rewrites.push_back(rewritten);
    state.SetIterationTime(rewritten);
  }
  double copyMs = median(copies) * 1e3;
  double rewriteMs = median(rewrites) * 1e3;
  state.counters["copy_ms"] = copyMs;
  state.counters["rewrite_ms"] = rewriteMs;
  state.counters["ratio"] = copyMs / rewriteMs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

}  // namespace

// Argument 0: the text stream; 1: the stream with one image event. The time shown is the
// rewrite's; bytes per second are the rewrite's too.
BENCHMARK(rewriteAgainstCopy)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
