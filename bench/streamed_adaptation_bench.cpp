// An adapted chat stream against a native Responses stream through the same proxy, in one run:
//   (a) 10,000 small chunks sent as fast as the upstream can write them: the CPU time the proxy
//       process spends per chunk, adapted (chat chunks converted into Responses events) and
//       native (the same number of Responses events forwarded untouched), and their ratio;
//   (b) 1,000 chunks sent 1 ms apart: the time from the upstream's write of a chunk to the
//       arrival of its event at the client, p50 and p99 for both.
// The two kinds take turns in rounds, so that a change in the machine's load falls on both alike.
// The proxy runs as varevo-gateway (found beside this program's build folder, or named by
// VAREVO_GATEWAY) as a child process, so that its CPU time is its own.
// Run: build/native/bench/streamed_adaptation_bench

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "bench_process.h"
#include "common/format.h"
#include "common/json.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using bench::childProcess;
using bench::cpuTime;
using bench::freePort;
using bench::gatewayPath;
using bench::percentile;
using bench::waitUntilListening;

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using steadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCpuChunks = 10000;
constexpr int kLatencyChunks = 1000;
constexpr auto kLatencyPace = 1ms;
constexpr int kRounds = 3;

std::string marker(int i) { return formatText("w%d ", i); }

std::string chatChunk(int i) {
  return formatText(R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","model":"gemini-2.5-pro",)"
                    R"("choices":[{"index":0,"delta":{"content":"%s"},"finish_reason":null}]})"
                    "\n\n",
                    marker(i).c_str());
}

const std::string kChatEnd =
    R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":9,"completion_tokens":9,"total_tokens":18}})"
    "\n\ndata: [DONE]\n\n";

std::string nativeEvent(int i) {
  return formatText("event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":"
                    "\"msg_1\",\"output_index\":0,\"content_index\":0,\"delta\":\"%s\"}\n\n",
                    marker(i).c_str());
}

const std::string kNativeEnd =
    "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_1\",\"status\":"
    "\"completed\",\"output\":[]}}\n\ndata: [DONE]\n\n";

// The upstream: a chat stream for the chat path, a Responses stream otherwise; the count and pace
// come with the request. The time of each chunk's write is kept for the latency figures.
class upstreamServer {
 public:
  upstreamServer()
      : server_([this](const testing::recordedRequest& request, testing::responseWriter& out) { handle(request, out); }) {}

  int port() const { return server_.port(); }

  std::vector<steadyClock::time_point> sentTimes() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  void handle(const testing::recordedRequest& request, testing::responseWriter& out) {
    bool chat = request.path.ends_with("/chat/completions");
    int count = std::stoi(request.headers.get("X-Bench-Chunks").value_or("0"));
    auto pace = std::chrono::microseconds(std::stoi(request.headers.get("X-Bench-Pace-Us").value_or("0")));
    {
      std::lock_guard lock(mutex_);
      sent_.assign(count, {});
    }
    out.begin(200, {{"Content-Type", "text/event-stream"}});
    auto next = steadyClock::now();
    for (int i = 0; i < count; ++i) {
      if (pace.count() > 0) {
        next += pace;
        std::this_thread::sleep_until(next);
      }
      auto now = steadyClock::now();
      {
        std::lock_guard lock(mutex_);
        sent_[i] = now;
      }
      if (!out.write(chat ? chatChunk(i) : nativeEvent(i))) return;
    }
    out.write(chat ? kChatEnd : kNativeEnd);
    out.finish();
  }

  std::mutex mutex_;
  std::vector<steadyClock::time_point> sent_;  // guarded by mutex_
  testing::loopbackServer server_;
};

// One keep-alive connection to the proxy, so that the proxy's connection thread, and the CPU
// time it has spent, lives through every measurement.
class benchClient {
 public:
  explicit benchClient(int port) : socket_(context_), port_(port) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    socket_.set_option(tcp::no_delay(true));
  }

  // Sends one Responses request and reads the answer to its last chunk, noting when each chunk's
  // marker arrives.
  std::vector<steadyClock::time_point> stream(bool adapted, int chunks, std::chrono::microseconds pace) {
    std::string body =
        formatText(R"({"model":"%s","input":"go","stream":true})", adapted ? "gemini-2.5-pro" : "gpt-5.6-kemo");
    std::string text = formatText("POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                                  "X-Bench-Chunks: %d\r\nX-Bench-Pace-Us: %lld\r\nContent-Length: %zu\r\n\r\n",
                                  port_, chunks, static_cast<long long>(pace.count()), body.size());
    text += body;
    asio::write(socket_, asio::buffer(text));
    std::vector<steadyClock::time_point> arrived(chunks);
    std::string raw;
    size_t searchFrom = 0;
    int next = 0;
    std::vector<char> piece(64 << 10);
    while (!(raw.ends_with("\r\n0\r\n\r\n") && raw.find("[DONE]", raw.size() > 64 ? raw.size() - 64 : 0) != std::string::npos)) {
      size_t got = socket_.read_some(asio::buffer(piece));
      auto now = steadyClock::now();
      raw.append(piece.data(), got);
      while (next < chunks) {
        size_t at = raw.find(marker(next), searchFrom);
        if (at == std::string::npos) break;
        arrived[next++] = now;
        searchFrom = at;
      }
      if (searchFrom > (1 << 20)) {
        raw.erase(0, searchFrom);
        searchFrom = 0;
      }
    }
    return arrived;
  }

 private:
  asio::io_context context_;
  tcp::socket socket_;
  int port_;
};

struct kindFigures {
  std::vector<double> cpuPerChunkUs;  // one per round
  std::vector<double> latencyUs;      // every chunk of every round
};

void measureCpu(benchClient& client, pid_t gateway, bool adapted, kindFigures& out) {
  auto before = cpuTime(gateway);
  client.stream(adapted, kCpuChunks, {});
  auto spent = cpuTime(gateway) - before;
  out.cpuPerChunkUs.push_back(std::chrono::duration<double, std::micro>(spent).count() / kCpuChunks);
}

void measureLatency(benchClient& client, upstreamServer& upstream, bool adapted, kindFigures& out) {
  auto arrived = client.stream(adapted, kLatencyChunks, kLatencyPace);
  auto sent = upstream.sentTimes();
  for (int i = 0; i < kLatencyChunks; ++i) {
    out.latencyUs.push_back(std::chrono::duration<double, std::micro>(arrived[i] - sent[i]).count());
  }
}

int run() {
  upstreamServer upstream;
  testing::temporaryFolder folder;
  int gatewayPort = freePort();
  childProcess gateway({gatewayPath(), "--upstream", formatText("http://127.0.0.1:%d/v1", upstream.port()), "--listen",
                        formatText("127.0.0.1:%d", gatewayPort)},
                       {"HALCYRA_API_KEY=sk-bench", "LOCALAPPDATA=" + folder.path(), "HOME=" + folder.path()});
  if (gateway.pid() < 0 || !waitUntilListening(gatewayPort)) {
    std::fprintf(stderr, "varevo-gateway did not start (%s); build it first\n", gatewayPath().c_str());
    return 1;
  }
  kindFigures adapted;
  kindFigures native;
  benchClient client(gatewayPort);
  client.stream(true, 200, {});
  client.stream(false, 200, {});
  for (int round = 0; round < kRounds; ++round) {
    measureCpu(client, gateway.pid(), true, adapted);
    measureCpu(client, gateway.pid(), false, native);
  }
  for (int round = 0; round < kRounds; ++round) {
    measureLatency(client, upstream, true, adapted);
    measureLatency(client, upstream, false, native);
  }
  double adaptedCpu = percentile(adapted.cpuPerChunkUs, 0.5);
  double nativeCpu = percentile(native.cpuPerChunkUs, 0.5);
  std::printf("%-8s %16s %14s %14s\n", "stream", "cpu/chunk (us)", "latency p50", "latency p99");
  for (auto [name, figures] : {std::pair{"adapted", &adapted}, std::pair{"native", &native}}) {
    std::printf("%-8s %16.2f %11.1f us %11.1f us\n", name, percentile(figures->cpuPerChunkUs, 0.5),
                percentile(figures->latencyUs, 0.5), percentile(figures->latencyUs, 0.99));
  }
  std::printf("cpu per chunk, adapted / native: %.2f (goal at most 2)\n", nativeCpu > 0 ? adaptedCpu / nativeCpu : 0);
  std::printf("latency p50, adapted - native: %.1f us (goal at most 200 us)\n",
              percentile(adapted.latencyUs, 0.5) - percentile(native.latencyUs, 0.5));
  return 0;
}

}  // namespace
}  // namespace varevo

int main() {
  try {
    return varevo::run();
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "streamed_adaptation_bench: %s\n", problem.what());
    return 1;
  }
}
