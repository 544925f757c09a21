// The local proxy against traffic meant to crash it, lock Codex out, flood its log or draw the
// key out: every case goes through a real proxy in front of a loopback upstream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "common/json.h"
#include "platform/files.h"
#include "proxy/api_proxy.h"
#include "proxy/test_http_client.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;
using testing::rawHttpClient;
using testing::requestText;

constexpr std::string_view kKey = "sk-hostile-test-key-0123";

// An upstream that answers every request on a connection with the same raw bytes, for answers
// that no well-behaved server would send.
class rawUpstream {
 public:
  explicit rawUpstream(std::string answer) : answer_(std::move(answer)) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::jthread([this] { serve(); });
  }
  // A blocked accept is not woken by closing the acceptor everywhere; a last connection is.
  ~rawUpstream() {
    stopping_ = true;
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket wake(context_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  void serve() {
    for (;;) {
      boost::system::error_code code;
      boost::asio::ip::tcp::socket socket(context_);
      acceptor_.accept(socket, code);
      if (code || stopping_) return;
      std::string request;
      boost::asio::read_until(socket, boost::asio::dynamic_buffer(request), "\r\n\r\n", code);
      boost::asio::write(socket, boost::asio::buffer(answer_), code);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, code);
    }
  }

  std::string answer_;
  std::atomic<bool> stopping_ = false;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_{context_};
  std::jthread thread_;
};

class HostileTraffic : public ::testing::Test {
 protected:
  void startProxy(testing::requestHandler upstreamHandler, serverLimits limits = {}) {
    upstream_ = std::make_unique<testing::loopbackServer>(std::move(upstreamHandler));
    startProxyAt(upstream_->origin() + "/v1", limits);
  }

  void startProxyAt(const std::string& baseURL, serverLimits limits = {}) {
    auto started = startAPIProxy(baseURL, " " + std::string(kKey) + "\n", log_.logger(),
                                 {.port = 0,
                                  .imageFolder = folder_.file("images"),
                                  .distributionOrigin = "http://127.0.0.1:1",
                                  .policyCachePath = folder_.file("routing-policy.json"),
                                  .limits = limits});
    ASSERT_TRUE(started) << started.error().message;
    proxy_ = *started;
  }

  int port() const { return proxy_->port(); }

  testing::rawAnswer send(std::string_view method, std::string_view target, platform::headerList headers = {},
                          std::string_view body = "") {
    return testing::exchange(port(), method, target, headers, body);
  }

  std::string wholeLog() const {
    std::string text;
    for (const auto& [event, detail] : log_.entries()) text += event + " " + detail + "\n";
    return text;
  }

  testing::temporaryFolder folder_;
  testing::logRecorder log_;
  std::unique_ptr<testing::loopbackServer> upstream_;
  std::shared_ptr<apiProxy> proxy_;
};

void answerOk(const testing::recordedRequest& request, testing::responseWriter& out) {
  out.respond(200, {{"Content-Type", "text/plain"}}, "ok " + request.path.substr(0, 20));
}

TEST_F(HostileTraffic, HugeHeaderFieldsGet431AndTheProxyLivesOn) {
  startProxy(answerOk);
  for (const std::string& field :
       {"Cookie: " + std::string(65534, 'c'), std::string(70000, 'N') + ": v", "Cookie: a=" + std::string(200000, 'x')}) {
    rawHttpClient client(port());
    client.send("POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n" + field +
                "\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(client.readAnswer().status, 431) << field.substr(0, 16);
    EXPECT_TRUE(client.waitForClose());
  }
  EXPECT_EQ(send("GET", "/v1/models").body, "ok /v1/models");
  EXPECT_TRUE(upstream_->requests().size() == 1);
}

TEST_F(HostileTraffic, IdleConnectionsAndStalledBodiesAreClosedInTime) {
  startProxy(answerOk, {.idleTimeout = 300ms, .bodyStallTimeout = 300ms, .maxConnections = 4});
  std::vector<std::unique_ptr<rawHttpClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<rawHttpClient>(port()));
    held.back()->send(requestText(port(), "POST", "/v1/responses", {{"Content-Length", "100"}}) + "{\"model\"");
  }
  auto start = std::chrono::steady_clock::now();
  for (auto& each : held) EXPECT_TRUE(each->waitForClose());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(upstream_->requests().empty());

  // The cap frees up once the cut connections' threads are done, and a connection kept alive
  // after its answer is closed in time too.
  std::unique_ptr<rawHttpClient> codex;
  int status = 0;
  for (auto until = std::chrono::steady_clock::now() + 5s; status != 200 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    codex = std::make_unique<rawHttpClient>(port());
    codex->send(requestText(port(), "GET", "/v1/models"));
    status = codex->readAnswer().status;
  }
  ASSERT_EQ(status, 200);
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(codex->waitForClose());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(HostileTraffic, LongPathsAreCutInTheLog) {
  startProxy(answerOk);
  std::string path = "/v1/" + std::string(900 * 1024, 'p');
  for (int i = 0; i < 3; ++i) send("GET", path);
  auto entries = log_.entries();
  ASSERT_GE(entries.size(), 4u);  // proxy.started, then a line per request
  bool cut = false;
  for (const auto& [event, detail] : entries) {
    EXPECT_LT(detail.size(), 700u) << event;
    cut = cut || detail.find("…(cut, ") != std::string::npos;
  }
  EXPECT_TRUE(cut);
}

// The upstream echoes the key: neither the answer Codex shows nor any log line carries it.
TEST_F(HostileTraffic, AnEchoedKeyReachesNeitherTheLogNorTheAnswer) {
  std::string echo = "{\"error\":{\"message\":\"Incorrect API key provided: " + std::string(kKey) +
                     ". Header was Authorization: Bearer " + std::string(kKey) + "\"}}";
  startProxy([&](const testing::recordedRequest&, testing::responseWriter& out) {
    out.respond(401, {{"Content-Type", "application/json"}}, echo);
  });
  auto converted = send("POST", "/v1/responses", {{"Content-Type", "application/json"}}, R"({"model":"gpt-5.6-kemo"})");
  auto passed = send("GET", "/v1/models");
  EXPECT_EQ(converted.status, 200);
  EXPECT_NE(converted.body.find("Incorrect API key provided"), std::string::npos) << converted.body;
  EXPECT_EQ(passed.status, 401);
  for (const std::string& text : {converted.body, passed.body, wholeLog()}) {
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;
  }
}

// The classifier of a smart-routed request is redirected to another port of the same host: the
// redirect is not followed, so the key goes nowhere else, and the request is still answered.
TEST_F(HostileTraffic, AClassifierRedirectCarriesNoKey) {
  Json policy = {
      {"schema_version", 1},
      {"policy_version", "redirect-test"},
      {"refresh_seconds", 300},
      {"default", {{"model", "grok-4.6"}, {"effort", "low"}}},
      {"rules", {{{"reason", "ops"}, {"model", "grok-4.6"}, {"effort", "low"}, {"priority", 100}, {"match_any", {"rename"}}}}},
      {"classifier",
       {{"enabled", true}, {"model", "gpt-5.6-kemo"}, {"effort", "low"}, {"confidence_threshold", 0.75},
        {"timeout_seconds", 8}, {"max_input_chars", 256}, {"low_confidence", {{"model", "gpt-5.6-ruvo"}, {"effort", "medium"}}}}},
      {"ambiguous_distribution", {{"enabled", false}, {"weights", Json::object()}}},
  };
  ASSERT_FALSE(platform::writeFile(folder_.file("routing-policy.json"), policy.dump()));
  testing::loopbackServer elsewhere(answerOk);
  startProxy([&](const testing::recordedRequest& request, testing::responseWriter& out) {
    if (request.headers.get("User-Agent").value_or("").ends_with("Router")) {
      return out.respond(307, {{"Location", elsewhere.origin() + "/v1/responses"}}, "");
    }
    out.respond(200, {{"Content-Type", "application/json"}}, "{\"id\":\"resp_1\"}");
  });
  auto answer = send("POST", "/v1/responses", {{"Content-Type", "application/json"}},
                     R"({"model":"halcyra-auto","input":[{"role":"user","content":"请看看"}]})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(elsewhere.requests().empty());
  ASSERT_EQ(log_.details("router.classifier_failed").size(), 1u);
  EXPECT_NE(log_.details("router.classifier_failed")[0].find("redirect leaves the origin"), std::string::npos);
  EXPECT_EQ(upstream_->requests().back().headers.get("X-Halcyra-Model"), "grok-4.6");
}

TEST_F(HostileTraffic, AmbiguousRequestFramingGets400) {
  startProxy(answerOk);
  std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  for (const std::string& request :
       {"GET /v1/models HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n",
        "POST /v1/responses HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n",
        "POST /v1/responses HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n"}) {
    rawHttpClient client(port());
    client.send(request);
    EXPECT_EQ(client.readAnswer().status, 400) << request;
    EXPECT_TRUE(client.waitForClose());
  }
  EXPECT_TRUE(upstream_->requests().empty());
}

TEST_F(HostileTraffic, ConflictingUpstreamFramingGets502AndIsLogged) {
  for (const char* framing : {"Content-Length: 5\r\nContent-Length: 9\r\n",
                              "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n"}) {
    SCOPED_TRACE(framing);
    rawUpstream upstream(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n") + framing +
                         "Connection: close\r\n\r\n9\r\nabcdefghi\r\n0\r\n\r\n");
    size_t errorsBefore = log_.details("proxy.error").size();
    startProxyAt(upstream.origin() + "/v1");
    auto answer = send("GET", "/v1/models");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, "Halcyra Varevo proxy error\n");
    EXPECT_EQ(log_.details("proxy.error").size(), errorsBefore + 1);
    proxy_->close();
  }
}

}  // namespace
}  // namespace varevo
