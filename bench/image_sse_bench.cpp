// Throughput of the image-compatible event stream against a plain copy of the same bytes: a
// 50 MiB stream of small text events, and a stream carrying one 8 MiB image event.
#include <memory>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "common/base64.h"
#include "images/image_sse.h"
#include "images/image_store.h"

namespace {

using varevo::platform::bodyReader;

constexpr size_t kTextStreamBytes = 50u << 20;
constexpr size_t kImageEventBytes = 8u << 20;
constexpr size_t kReadBytes = 32 * 1024;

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

const std::string& streamFor(int which) {
  static const std::string text = textStream();
  static const std::string image = imageStream();
  return which == 0 ? text : image;
}

// The stream as an upstream body, read in place so that each run measures reading, not setup.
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

// Drains a body the way the proxy copies it to Codex: fixed-size reads, each passed on.
size_t drain(bodyReader& body) {
  std::string buffer(kReadBytes, '\0');
  size_t total = 0;
  while (true) {
    auto count = body.read(buffer.data(), buffer.size());
    if (!count || *count == 0) return total;
    benchmark::DoNotOptimize(buffer.data());
    total += *count;
  }
}

void plainCopy(benchmark::State& state) {
  const std::string& stream = streamFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    viewBody body(stream);
    benchmark::DoNotOptimize(drain(body));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void imageCompatibleRewrite(benchmark::State& state) {
  const std::string& stream = streamFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto store = std::make_shared<varevo::imageStore>("", nullptr);
    auto body = varevo::newImageCompatibleSSEBody(std::make_unique<viewBody>(stream), store, nullptr);
    benchmark::DoNotOptimize(drain(*body));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

}  // namespace

// Argument 0: the text stream; 1: the stream with one image event.
BENCHMARK(plainCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(imageCompatibleRewrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
