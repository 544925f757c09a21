// The local proxy against a direct connection and against nginx as a plain reverse proxy, all
// toward the same loopback upstream and in one run:
//   (a) 2,000 small JSON POSTs on one keep-alive connection: p50 and p99 latency, and the CPU time
//       the proxy process spends per request;
//   (b) an event stream of 1,000 small events, sent one at a time: latency per event;
//   (c) a 256 MiB streamed body: throughput;
//   (d) memory, each case in a fresh process of each target, so that its peak resident memory
//       (VmHWM) is the case's own: a 256 MiB answer (JSON and octet stream, chunked, and an octet
//       stream of declared length), an event stream whose one line is 300 MiB, one event stream
//       carrying one image event of N MiB, four such streams at once, a 60 MiB request body for
//       "halcyra-auto", and 64 open idle event streams beside one already open (memory per stream).
// The targets take turns in rounds, so that a change in the machine's load falls on all alike.
// The proxy runs as varevo-gateway (found beside this program's build folder, or named by
// VAREVO_GATEWAY) and nginx from PATH, each as a child process, so that their memory is their own.
// Run: build/native/bench/proxy_bench (VAREVO_BENCH_IMAGE_MIB sets N, 60 by default)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/base64.h"
#include "bench_process.h"
#include "common/format.h"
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
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using steadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kJsonRounds = 10;
constexpr int kJsonRequestsPerRound = 200;
constexpr int kWarmUpRequests = 200;
constexpr int kEventRounds = 3;
constexpr int kEvents = 1000;
constexpr int kLargeBodyRounds = 3;
constexpr size_t kLargeBodyBytes = 256ull << 20;
constexpr size_t kLargeBodyChunk = 64 << 10;
constexpr size_t kEventLineBytes = 300ull << 20;
constexpr int kIdleStreams = 64;
constexpr int kImageStreamsAtOnce = 4;
constexpr size_t kRoutedBodyBytes = 60ull << 20;
// Raw bytes behind one 64 KiB piece of an image's Base64 text (a multiple of 3: no padding).
constexpr size_t kImagePieceRawBytes = 48 << 10;

constexpr std::string_view kSmallRequest = R"({"model":"gpt-5.6-kemo","input":"ping","stream":false})";
constexpr std::string_view kSmallAnswer =
    R"({"id":"resp_1","object":"response","status":"completed","output":[{"type":"message","content":[{"type":"output_text","text":"pong"}]}]})";

double microseconds(steadyClock::duration duration) { return std::chrono::duration<double, std::micro>(duration).count(); }

int imageEventMiB() {
  const char* given = std::getenv("VAREVO_BENCH_IMAGE_MIB");
  int mib = given ? std::atoi(given) : 60;
  return mib > 0 ? mib : 60;
}

// The upstream: a small JSON answer (also for "/responses", whose request body is read whole), a
// paced event stream, large streamed bodies, an event stream with one large image event, and
// streams held open until the end.
class upstreamServer {
 public:
  upstreamServer()
      : server_([this](const testing::recordedRequest& request, testing::responseWriter& out) { handle(request, out); }) {}
  ~upstreamServer() { releaseHeld(); }

  int port() const { return server_.port(); }

  // Event i is written once the client has confirmed event i-1; returns the write times.
  void expectEventClient() {
    std::lock_guard lock(mutex_);
    confirmed_ = -1;
    sentAt_.assign(kEvents, {});
  }
  void confirmEvent(int index) {
    std::lock_guard lock(mutex_);
    confirmed_ = index;
    changed_.notify_all();
  }
  steadyClock::time_point sentAt(int index) {
    std::lock_guard lock(mutex_);
    return sentAt_[index];
  }
  void releaseHeld() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void holdAgain() {
    std::lock_guard lock(mutex_);
    released_ = false;
  }

 private:
  void handle(const testing::recordedRequest& request, testing::responseWriter& out) {
    if (request.path.ends_with("/small") || request.path.ends_with("/responses")) {
      out.respond(200, {{"Content-Type", "application/json"}}, kSmallAnswer);
    } else if (request.path.ends_with("/events")) {
      streamEvents(out);
    } else if (request.path.ends_with("/large")) {
      streamLarge(out, "application/octet-stream");
    } else if (request.path.ends_with("/large-json")) {
      streamLarge(out, "application/json");
    } else if (request.path.ends_with("/large-declared")) {
      streamLarge(out, "application/octet-stream", kLargeBodyBytes);
    } else if (request.path.ends_with("/event-line")) {
      streamEventLine(out);
    } else if (request.path.ends_with("/image-stream")) {
      streamImage(out, request.query);
    } else {
      holdOpen(out);
    }
  }

  void streamEvents(testing::responseWriter& out) {
    out.begin(200, {{"Content-Type", "text/event-stream"}});
    for (int i = 0; i < kEvents; ++i) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return confirmed_ == i - 1; });
        sentAt_[i] = steadyClock::now();
      }
      out.write(formatText("event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\","
                           "\"delta\":\"x\",\"n\":%d}\n\n",
                           i));
    }
    out.finish();
  }

  // Chunked, or of a declared length when `length` is given.
  void streamLarge(testing::responseWriter& out, std::string_view contentType,
                   std::optional<size_t> length = std::nullopt) {
    std::string chunk(kLargeBodyChunk, 'x');
    out.begin(200, {{"Content-Type", std::string(contentType)}}, length);
    for (size_t sent = 0; sent < kLargeBodyBytes; sent += chunk.size()) {
      if (!out.write(chunk)) return;
    }
    out.finish();
  }

  // An event stream whose one data line is kEventLineBytes long and never ends.
  void streamEventLine(testing::responseWriter& out) {
    std::string chunk(kLargeBodyChunk, 'x');
    out.begin(200, {{"Content-Type", "text/event-stream"}});
    out.write("data: {\"type\":\"response.output_text.delta\",\"delta\":\"");
    for (size_t sent = 0; sent < kEventLineBytes; sent += chunk.size()) {
      if (!out.write(chunk)) return;
    }
    out.finish();
  }

  // A Responses stream whose one output item is a generated image of imageEventMiB() MiB of
  // Base64, written in 64 KiB pieces; "seed=K" makes each stream's image its own.
  void streamImage(testing::responseWriter& out, std::string_view query) {
    char seed = query.starts_with("seed=") ? query[5] : '0';
    std::string piece = base64Encode(std::string(kImagePieceRawBytes, seed));
    size_t pieces = (static_cast<size_t>(imageEventMiB()) << 20) / piece.size();
    out.begin(200, {{"Content-Type", "text/event-stream"}});
    out.write("event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_img\","
              "\"model\":\"gpt-5.6-kemo\",\"status\":\"in_progress\",\"output\":[]}}\n\n");
    out.write("event: response.output_item.done\ndata: {\"type\":\"response.output_item.done\",\"output_index\":0,"
              "\"item\":{\"type\":\"image_generation_call\",\"id\":\"ig_1\",\"status\":\"completed\",\"result\":\"");
    for (size_t i = 0; i < pieces; ++i) {
      if (!out.write(piece)) return;
    }
    out.write("\"}}\n\n");
    out.write("event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_img\","
              "\"status\":\"completed\",\"output\":[]}}\n\ndata: [DONE]\n\n");
    out.finish();
  }

  void holdOpen(testing::responseWriter& out) {
    out.begin(200, {{"Content-Type", "text/event-stream"}});
    out.write("event: response.created\ndata: {\"type\":\"response.created\"}\n\n");
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 120s, [&] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int confirmed_ = -1;                        // guarded by mutex_
  std::vector<steadyClock::time_point> sentAt_;  // guarded by mutex_
  bool released_ = false;                     // guarded by mutex_
  testing::loopbackServer server_;
};

// A blocking keep-alive client.
class client {
 public:
  explicit client(int port) : socket_(context_), port_(port) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    socket_.set_option(tcp::no_delay(true));
  }

  void send(std::string_view method, std::string_view target, std::string_view body) {
    std::string text = formatText("%.*s %.*s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                                  "Authorization: Bearer client\r\nContent-Length: %zu\r\n\r\n",
                                  static_cast<int>(method.size()), method.data(), static_cast<int>(target.size()),
                                  target.data(), port_, body.size());
    text += body;
    asio::write(socket_, asio::buffer(text));
  }

  size_t readAnswer() {
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    http::read(socket_, buffer_, parser);
    return parser.get().body().size();
  }

  // Reads the head, then the body as it comes; each piece goes to `consume`.
  template <class Consume>
  void readStream(Consume consume) {
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    http::read_header(socket_, buffer_, parser);
    std::vector<char> piece(kLargeBodyChunk);
    while (!parser.is_done()) {
      parser.get().body().data = piece.data();
      parser.get().body().size = piece.size();
      boost::system::error_code error;
      http::read_some(socket_, buffer_, parser, error);
      if (error && error != http::error::need_buffer) throw boost::system::system_error(error);
      size_t got = piece.size() - parser.get().body().size;
      if (got > 0 && !consume(std::string_view(piece.data(), got))) return;
    }
  }

  // Reads until the first event of a stream has arrived.
  void readFirstEvent() {
    asio::read_until(socket_, asio::dynamic_buffer(raw_), "\n\n");
  }

 private:
  asio::io_context context_;
  tcp::socket socket_;
  int port_;
  boost::beast::flat_buffer buffer_;
  std::string raw_;
};

// Resident memory of a process, in KiB: the current value and the peak.
std::pair<long, long> residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long rss = 0;
  long peak = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) rss = std::stol(line.substr(6));
    if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
  }
  return {rss, peak};
}

std::optional<std::string> nginxPath() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

void writeNginxConfig(const std::string& prefix, int listenPort, int upstreamPort) {
  std::ofstream config(prefix + "/nginx.conf");
  config << formatText(R"(daemon off;
master_process off;
worker_processes 1;
pid %s/nginx.pid;
error_log %s/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path %s/body;
  proxy_temp_path %s/proxy;
  keepalive_requests 1000000;
  upstream backend { server 127.0.0.1:%d; keepalive 128; keepalive_requests 1000000; }
  server {
    listen 127.0.0.1:%d;
    client_max_body_size 0;
    location / {
      proxy_pass http://backend;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
      proxy_request_buffering off;
      proxy_read_timeout 300s;
    }
  }
}
)",
                       prefix.c_str(), prefix.c_str(), prefix.c_str(), prefix.c_str(), upstreamPort, listenPort);
}

// A target's process, listening on `port`.
struct runningTarget {
  std::unique_ptr<childProcess> process;
  int port = 0;
  pid_t pid() const { return process->pid(); }
};

// Starts a fresh process of one target, in a folder of its own.
using targetStarter = std::function<std::optional<runningTarget>()>;

std::optional<runningTarget> started(std::unique_ptr<childProcess> process, int port) {
  if (process->pid() < 0 || !waitUntilListening(port)) return std::nullopt;
  return runningTarget{std::move(process), port};
}

std::optional<runningTarget> startGateway(const std::string& folder, const std::string& upstreamBase) {
  int port = freePort();
  return started(std::make_unique<childProcess>(
                     std::vector<std::string>{gatewayPath(), "--upstream", upstreamBase, "--listen",
                                              formatText("127.0.0.1:%d", port)},
                     std::vector<std::string>{"HALCYRA_API_KEY=sk-bench", "LOCALAPPDATA=" + folder, "HOME=" + folder}),
                 port);
}

std::optional<runningTarget> startNginx(const std::string& nginx, const std::string& folder, int upstreamPort) {
  int port = freePort();
  writeNginxConfig(folder, port, upstreamPort);
  return started(std::make_unique<childProcess>(std::vector<std::string>{nginx, "-p", folder, "-c", folder + "/nginx.conf"},
                                                std::vector<std::string>{}),
                 port);
}

struct target {
  std::string name;
  int port = 0;
  pid_t pid = -1;  // the process whose CPU time is measured; -1 for the direct connection
};

// What one target gave, collected over the rounds.
struct samples {
  std::unique_ptr<client> connection;  // the keep-alive connection of (a)
  std::vector<double> json;            // microseconds
  std::chrono::nanoseconds jsonCpu{0};
  std::vector<double> events;  // microseconds
  std::vector<double> throughput;  // MiB/s
};

struct results {
  double p50 = 0, p99 = 0;            // (a) microseconds
  double cpuPerRequest = 0;           // (a) microseconds
  double eventP50 = 0, eventP99 = 0;  // (b) microseconds
  double mibPerSecond = 0;            // (c)
};

void measureJson(const target& through, samples& out, int requests) {
  if (!out.connection) out.connection = std::make_unique<client>(through.port);
  auto cpuBefore = through.pid > 0 ? cpuTime(through.pid) : std::chrono::nanoseconds(0);
  for (int i = 0; i < requests; ++i) {
    auto start = steadyClock::now();
    out.connection->send("POST", "/v1/small", kSmallRequest);
    out.connection->readAnswer();
    out.json.push_back(microseconds(steadyClock::now() - start));
  }
  if (through.pid > 0) out.jsonCpu += cpuTime(through.pid) - cpuBefore;
}

void measureEvents(const target& through, upstreamServer& upstream, samples& out) {
  upstream.expectEventClient();
  client connection(through.port);
  connection.send("POST", "/v1/events", R"({"model":"gpt-5.6-kemo","input":"ping","stream":true})");
  std::string pending;
  int next = 0;
  connection.readStream([&](std::string_view piece) {
    auto now = steadyClock::now();
    pending.append(piece);
    for (size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
      if (pending.compare(0, 6, "event:") == 0 && pending.find("\"n\":") < end && next < kEvents) {
        out.events.push_back(microseconds(now - upstream.sentAt(next)));
        upstream.confirmEvent(next++);
      }
      pending.erase(0, end + 2);
    }
    return true;
  });
}

// Reads a streamed answer to its end; returns its bytes.
size_t readToEnd(int port, std::string_view method, std::string_view path, std::string_view body) {
  client connection(port);
  connection.send(method, path, body);
  size_t received = 0;
  connection.readStream([&](std::string_view piece) {
    received += piece.size();
    return true;
  });
  return received;
}

// Reads an answer that the target may cut short (a line over the proxy's bound), to its end or
// its cut.
void readToEndOrCut(int port, std::string_view path) {
  try {
    readToEnd(port, "GET", path, "");
  } catch (const boost::system::system_error&) {
  }
}

void measureLargeBody(const target& through, samples& out) {
  auto start = steadyClock::now();
  size_t received = readToEnd(through.port, "GET", "/v1/large", "");
  double seconds = std::chrono::duration<double>(steadyClock::now() - start).count();
  out.throughput.push_back(static_cast<double>(received) / (1 << 20) / seconds);
}

results summarise(samples& taken) {
  results out;
  out.p50 = percentile(taken.json, 0.5);
  out.p99 = percentile(taken.json, 0.99);
  out.cpuPerRequest = std::chrono::duration<double, std::micro>(taken.jsonCpu).count() / static_cast<double>(taken.json.size());
  out.eventP50 = percentile(taken.events, 0.5);
  out.eventP99 = percentile(taken.events, 0.99);
  out.mibPerSecond = percentile(taken.throughput, 0.5);
  return out;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

void report(const std::vector<target>& targets, const std::vector<results>& figures) {
  const results& direct = figures[0];
  std::printf("\n%-8s %10s %10s %12s %12s %12s %10s\n", "", "p50 us", "p99 us", "CPU us/req", "event p50", "event p99",
              "MiB/s");
  for (size_t i = 0; i < targets.size(); ++i) {
    const results& r = figures[i];
    std::printf("%-8s %10.1f %10.1f %12.1f %12.1f %12.1f %10.0f\n", targets[i].name.c_str(), r.p50, r.p99,
                r.cpuPerRequest, r.eventP50, r.eventP99, r.mibPerSecond);
  }
  const results& proxy = figures[1];
  std::printf("\nproxy/direct: p50 %.2f, p99 %.2f, event p50 %.2f, throughput %.2f\n", ratio(proxy.p50, direct.p50),
              ratio(proxy.p99, direct.p99), ratio(proxy.eventP50, direct.eventP50),
              ratio(proxy.mibPerSecond, direct.mibPerSecond));
  std::printf("added latency (over direct): proxy p50 %.1f us, p99 %.1f us, event p50 %.1f us\n", proxy.p50 - direct.p50,
              proxy.p99 - direct.p99, proxy.eventP50 - direct.eventP50);
  if (figures.size() < 3) {
    std::printf("nginx not found: no comparison with it\n");
    return;
  }
  const results& nginx = figures[2];
  std::printf("added latency (over direct): nginx p50 %.1f us, p99 %.1f us, event p50 %.1f us\n", nginx.p50 - direct.p50,
              nginx.p99 - direct.p99, nginx.eventP50 - direct.eventP50);
  std::printf("proxy/nginx: p50 %.2f, p99 %.2f, added p50 %.2f (goal <= 1.2), added p99 %.2f (goal <= 1.0), "
              "added event p50 %.2f, CPU per request %.2f (goal <= 1.3), throughput %.2f (goal >= 0.9)\n",
              ratio(proxy.p50, nginx.p50), ratio(proxy.p99, nginx.p99),
              ratio(proxy.p50 - direct.p50, nginx.p50 - direct.p50), ratio(proxy.p99 - direct.p99, nginx.p99 - direct.p99),
              ratio(proxy.eventP50 - direct.eventP50, nginx.eventP50 - direct.eventP50),
              ratio(proxy.cpuPerRequest, nginx.cpuPerRequest), ratio(proxy.mibPerSecond, nginx.mibPerSecond));
}

// Waits for a fresh process to come to rest, then makes its current resident memory its peak
// (writing 5 to clear_refs resets VmHWM); returns that idle figure in KiB.
long settleAndResetPeak(pid_t pid) {
  std::this_thread::sleep_for(300ms);
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  return residentKiB(pid).first;
}

// The peak resident memory above idle while `load` runs against the target, in MiB.
double peakAboveIdleMiB(const runningTarget& through, const std::function<void(int port)>& load) {
  long idle = settleAndResetPeak(through.pid());
  load(through.port);
  return static_cast<double>(residentKiB(through.pid()).second - idle) / 1024;
}

// Resident memory per open idle event stream, in KiB. One stream is opened and held before the
// idle figure is taken, so that what only the first stream pays (code pages read in for the first
// time, the upstream's first connection) is not counted as every stream's.
double idleStreamKiB(const runningTarget& through, upstreamServer& upstream) {
  upstream.holdAgain();
  std::vector<std::unique_ptr<client>> streams;
  auto openStream = [&] {
    streams.push_back(std::make_unique<client>(through.port));
    streams.back()->send("POST", "/v1/hold", R"({"model":"gpt-5.6-kemo","input":"ping","stream":true})");
  };
  openStream();
  streams.back()->readFirstEvent();
  long idle = settleAndResetPeak(through.pid());
  for (int i = 0; i < kIdleStreams; ++i) openStream();
  for (size_t i = 1; i < streams.size(); ++i) streams[i]->readFirstEvent();
  std::this_thread::sleep_for(200ms);
  long during = residentKiB(through.pid()).first;
  upstream.releaseHeld();
  return static_cast<double>(during - idle) / kIdleStreams;
}

const std::string& routedRequestBody() {
  static const std::string body = [] {
    std::string text;
    text.reserve(kRoutedBodyBytes);
    while (text.size() < kRoutedBodyBytes) text += "Please summarise the quarterly notes of the northern region. ";
    return R"({"model":"halcyra-auto","stream":false,"input":[{"role":"user","content":[{"type":"input_text","text":")" +
           text + R"("}]}]})";
  }();
  return body;
}

void readImageStream(int port, char seed) {
  readToEnd(port, "POST", formatText("/v1/image-stream?seed=%c", seed),
            R"({"model":"gpt-5.6-kemo","input":"draw","stream":true})");
}

struct memoryCase {
  std::string name;
  std::string unit;
  double goal = 0;  // what the proxy may take at most, in `unit`; 0: none set
  std::function<double(const runningTarget&)> measure;
};

std::vector<memoryCase> memoryCases(upstreamServer& upstream) {
  double image = imageEventMiB();
  auto peakOf = [](std::function<void(int)> load) {
    return [load = std::move(load)](const runningTarget& through) { return peakAboveIdleMiB(through, load); };
  };
  return {
      {"256 MiB answer, application/json", "MiB", 16,
       peakOf([](int port) { readToEnd(port, "GET", "/v1/large-json", ""); })},
      {"256 MiB answer, application/octet-stream", "MiB", 16,
       peakOf([](int port) { readToEnd(port, "GET", "/v1/large", ""); })},
      {"256 MiB answer of declared length", "MiB", 16,
       peakOf([](int port) { readToEnd(port, "GET", "/v1/large-declared", ""); })},
      {"one 300 MiB event-stream line", "MiB", 0, peakOf([](int port) { readToEndOrCut(port, "/v1/event-line"); })},
      {formatText("one stream with one %.0f MiB image event", image), "MiB", 2 * image,
       peakOf([](int port) { readImageStream(port, 'a'); })},
      {formatText("%d such streams at once", kImageStreamsAtOnce), "MiB", 4 * 2 * image + 16, peakOf([](int port) {
         std::vector<std::jthread> streams;
         for (int i = 0; i < kImageStreamsAtOnce; ++i) streams.emplace_back([port, i] { readImageStream(port, 'b' + i); });
       })},
      {"60 MiB request body for halcyra-auto", "MiB", 3 * 60, peakOf([](int port) {
         client connection(port);
         connection.send("POST", "/v1/responses", routedRequestBody());
         connection.readAnswer();
       })},
      {formatText("each of %d more open idle streams", kIdleStreams), "KiB", 64,
       [&upstream](const runningTarget& through) { return idleStreamKiB(through, upstream); }},
  };
}

void reportMemory(const std::vector<memoryCase>& cases, const std::vector<std::string>& names,
                  const std::vector<std::vector<double>>& figures) {
  std::printf("\nmemory above idle, each case in a fresh process (peak VmHWM minus idle VmRSS; idle streams: VmRSS)\n");
  std::printf("%-44s %5s", "", "");
  for (const auto& name : names) std::printf(" %10s", name.c_str());
  std::printf(" %12s %10s %11s\n", "proxy/nginx", "goal", "proxy/goal");
  for (size_t c = 0; c < cases.size(); ++c) {
    std::printf("%-44s %5s", cases[c].name.c_str(), cases[c].unit.c_str());
    for (double figure : figures[c]) std::printf(" %10.1f", figure);
    double proxy = figures[c][0];
    // A ratio to a figure below half a unit says nothing but "far more".
    std::string nginx = figures[c].size() < 2 ? "-"
                        : figures[c][1] < 0.5 ? "(nginx ~0)"
                                              : formatText("%.2f", ratio(proxy, figures[c][1]));
    if (cases[c].goal <= 0) {
      std::printf(" %12s %10s %11s\n", nginx.c_str(), "-", "-");
      continue;
    }
    std::printf(" %12s %10.0f %11.2f%s\n", nginx.c_str(), cases[c].goal, ratio(proxy, cases[c].goal),
                proxy <= cases[c].goal ? "" : "  (over the goal)");
  }
}

int run() {
  upstreamServer upstream;
  testing::temporaryFolder folder;
  std::string upstreamBase = formatText("http://127.0.0.1:%d/v1", upstream.port());
  int instances = 0;
  auto freshFolder = [&] {
    std::string path = folder.file(formatText("instance-%d", ++instances));
    std::filesystem::create_directories(path);
    return path;
  };
  std::vector<std::pair<std::string, targetStarter>> starters{
      {"proxy", [&] { return startGateway(freshFolder(), upstreamBase); }}};
  if (auto nginx = nginxPath()) {
    starters.emplace_back("nginx", [&, nginx = *nginx] { return startNginx(nginx, freshFolder(), upstream.port()); });
  }

  std::vector<target> targets{{"direct", upstream.port(), -1}};
  std::vector<runningTarget> running;
  for (auto& [name, start] : starters) {
    auto process = start();
    if (!process) {
      std::fprintf(stderr, "%s did not start (gateway: %s; build it first)\n", name.c_str(), gatewayPath().c_str());
      return 1;
    }
    targets.push_back({name, process->port, process->pid()});
    running.push_back(std::move(*process));
  }

  std::vector<samples> taken(targets.size());
  std::printf("measuring %zu targets in turns...\n", targets.size());
  std::fflush(stdout);
  for (size_t i = 0; i < targets.size(); ++i) {
    measureJson(targets[i], taken[i], kWarmUpRequests);
    taken[i].json.clear();
    taken[i].jsonCpu = {};
  }
  for (int round = 0; round < kJsonRounds; ++round) {
    for (size_t i = 0; i < targets.size(); ++i) measureJson(targets[i], taken[i], kJsonRequestsPerRound);
  }
  for (int round = 0; round < kEventRounds; ++round) {
    for (size_t i = 0; i < targets.size(); ++i) measureEvents(targets[i], upstream, taken[i]);
  }
  for (int round = 0; round < kLargeBodyRounds; ++round) {
    for (size_t i = 0; i < targets.size(); ++i) measureLargeBody(targets[i], taken[i]);
  }
  std::vector<results> figures;
  for (auto& each : taken) {
    figures.push_back(summarise(each));
    each.connection.reset();
  }
  running.clear();
  report(targets, figures);
  std::fflush(stdout);

  auto cases = memoryCases(upstream);
  std::vector<std::string> names;
  for (const auto& each : starters) names.push_back(each.first);
  std::vector<std::vector<double>> memory(cases.size());
  for (size_t c = 0; c < cases.size(); ++c) {
    for (auto& [name, start] : starters) {
      auto process = start();
      if (!process) {
        std::fprintf(stderr, "%s did not start for a memory case\n", name.c_str());
        return 1;
      }
      memory[c].push_back(cases[c].measure(*process));
    }
  }
  reportMemory(cases, names, memory);
  return 0;
}

}  // namespace
}  // namespace varevo

int main() {
  try {
    return varevo::run();
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "proxy_bench: %s\n", problem.what());
    return 1;
  }
}
