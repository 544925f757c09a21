#include "platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/stop_signal.h"
#include "common/text.h"
#include "platform/environment.h"
#include "platform/host_system.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"
#include "testing/tls_loopback_server.h"

namespace varevo::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StartsWith;
using varevo::testing::loopbackServer;
using varevo::testing::recordedRequest;
using varevo::testing::responseWriter;

// Long enough never to pass on a loaded machine, short enough that a fault does not hang the suite.
constexpr std::chrono::milliseconds kGenerous{20000};

std::string readAll(bodyReader& body) {
  auto text = readUpTo(body, 1 << 24);
  return text ? *text : "error: " + text.error().message;
}

// The fields as received, names lower-cased and sorted. WinHTTP always adds "Connection:
// Keep-Alive", which changes nothing on an HTTP/1.1 connection; it is left out.
std::vector<std::pair<std::string, std::string>> sortedFields(const headerList& headers) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [name, value] : headers.fields()) {
    if (equalsIgnoreCaseAscii(name, "Connection") && equalsIgnoreCaseAscii(value, "Keep-Alive")) continue;
    fields.emplace_back(toLowerAscii(name), value);
  }
  std::sort(fields.begin(), fields.end());
  return fields;
}

httpRequest get(std::string url) {
  httpRequest request;
  request.url = std::move(url);
  return request;
}

// Without a length the server sends chunks; with one, the same pieces go out as plain bytes.
class HttpClientStreaming : public ::testing::TestWithParam<bool> {};

TEST_P(HttpClientStreaming, ReadsTheBodyAsItArrives) {
  const bool chunked = GetParam();
  if (chunked && runningUnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP holds each chunk back until the size line of the next one arrives";
  }
  stopSignal firstRead;
  loopbackServer server([&](const recordedRequest&, responseWriter& out) {
    out.begin(200, {{"Content-Type", "text/event-stream"}}, chunked ? std::nullopt : std::optional<size_t>(11));
    out.write("first");
    firstRead.wait_for(kGenerous);
    out.write("second");
    out.finish();
  });
  auto response = defaultHttpClient()->send(get(server.origin() + "/events"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->headers.get("content-type"), "text/event-stream");
  EXPECT_EQ(response->headers.has("Transfer-Encoding"), chunked);
  char buffer[64];
  auto count = response->body->read(buffer, sizeof buffer);
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(std::string(buffer, *count), "first");
  firstRead.raise();
  EXPECT_EQ(readAll(*response->body), "second");
}

INSTANTIATE_TEST_SUITE_P(Framing, HttpClientStreaming, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& framing) {
                           return framing.param ? "Chunked" : "FixedLength";
                         });

TEST(HttpClient, ABodyCutShortIsAnErrorNotAnEnd) {
  struct testCase {
    std::string name;
    std::optional<size_t> declared;  // a Content-Length, else chunks
    std::vector<std::string> pieces;
  };
  const testCase cases[] = {
      {"shorter than its length", 100, {"data: one\n\n"}},
      {"chunks without the last chunk", std::nullopt, {"data: one\n\n", "data: two\n\n"}},
      {"no byte of a declared body", 10, {}},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Wine's WinHTTP ends a chunked body quietly when the connection closes between chunks, and
    // offers no way to tell that from the last chunk (README, Wine notes).
    if (!c.declared && runningUnderWine()) continue;
    loopbackServer server([&](const recordedRequest&, responseWriter& out) {
      out.begin(200, {{"Content-Type", "text/event-stream"}}, c.declared);
      for (const std::string& piece : c.pieces) out.write(piece);
      out.abort();
    });
    auto response = defaultHttpClient()->send(get(server.origin() + "/stream"));
    ASSERT_TRUE(response) << response.error().message;
    auto body = readUpTo(*response->body, 1 << 20);
    ASSERT_FALSE(body) << "read as a whole body: " << *body;
    EXPECT_THAT(body.error().message, StartsWith("Get \"" + server.origin() + "/stream\": "));
  }
  loopbackServer whole([](const recordedRequest&, responseWriter& out) {
    out.begin(200, {}, 4);
    out.write("full");
    out.finish();
  });
  auto response = defaultHttpClient()->send(get(whole.origin() + "/"));
  ASSERT_TRUE(response);
  EXPECT_EQ(readAll(*response->body), "full");
}

TEST(HttpClient, OverallTimeOutCoversHeadersAndBody) {
  stopSignal release;
  loopbackServer server([&](const recordedRequest& request, responseWriter& out) {
    if (request.path == "/slow-body") {
      out.begin(200, {}, 100);
      out.write("a");
    }
    release.wait_for(kGenerous);
    out.respond(200, {}, "late");
  });
  auto request = get(server.origin() + "/slow-headers");
  request.timeout = std::chrono::milliseconds(300);
  auto response = defaultHttpClient()->send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::timeout);
  EXPECT_THAT(response.error().message,
              StartsWith("Get \"" + server.origin() + "/slow-headers\": context deadline exceeded"));

  request.url = server.origin() + "/slow-body";
  response = defaultHttpClient()->send(request);
  ASSERT_TRUE(response) << response.error().message;
  char buffer[64];
  ASSERT_EQ(response->body->read(buffer, sizeof buffer).value_or(0), 1u);
  auto body = readUpTo(*response->body, 100);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, ErrorKind::timeout);
  EXPECT_THAT(body.error().message, StartsWith("Get \"" + server.origin() + "/slow-body\": "));
  release.raise();
}

TEST(HttpClient, CancellingEndsABlockedReadAtOnce) {
  stopSignal release;
  std::atomic<bool> released{false};
  loopbackServer server([&](const recordedRequest&, responseWriter& out) {
    out.begin(200, {}, 100);
    out.write("a");
    release.wait_for(kGenerous);
    released = true;
    out.write("never read");
  });
  std::stop_source cancel;
  auto request = get(server.origin() + "/stream");
  request.cancel = cancel.get_token();
  auto response = defaultHttpClient()->send(request);
  ASSERT_TRUE(response) << response.error().message;
  char buffer[64];
  ASSERT_EQ(response->body->read(buffer, sizeof buffer).value_or(0), 1u);

  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.request_stop();
  });
  auto count = response->body->read(buffer, sizeof buffer);
  EXPECT_FALSE(released) << "the read waited for the server instead of the cancellation";
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind, ErrorKind::cancelled);
  response->body->close();
  release.raise();

  auto again = defaultHttpClient()->send(request);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(again.error().message, "Get \"" + server.origin() + "/stream\": context canceled");
}

TEST(HttpClient, ReadUpToStopsAtTheCallersCap) {
  loopbackServer server([](const recordedRequest&, responseWriter& out) {
    out.respond(200, {}, std::string(200000, 'x'));
  });
  auto response = defaultHttpClient()->send(get(server.origin() + "/big"));
  ASSERT_TRUE(response) << response.error().message;
  auto body = readUpTo(*response->body, 1000);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(body->size(), 1000u);
  response->body->close();
}

TEST(HttpClient, SendsExactlyTheGivenFieldsAndBody) {
  loopbackServer server([](const recordedRequest&, responseWriter& out) { out.respond(200, {}, "ok"); });
  std::string body(3 << 20, 'b');
  body.replace(0, 5, "start");
  httpRequest request;
  request.method = "POST";
  request.url = server.origin() + "/v1/responses?stream=1";
  request.headers = {{"Authorization", "Bearer key"}, {"Content-Type", "application/json"}, {"X-Empty", ""},
                     {"Host", "ignored.example"}, {"Content-Length", "1"}};
  request.body = body;
  auto response = defaultHttpClient()->send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(readAll(*response->body), "ok");

  auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/v1/responses?stream=1");
  EXPECT_TRUE(received[0].body == body);
  EXPECT_THAT(sortedFields(received[0].headers), ElementsAre(Pair("authorization", "Bearer key"),
                                           Pair("content-length", std::to_string(body.size())),
                                           Pair("content-type", "application/json"),
                                           Pair("host", "127.0.0.1:" + std::to_string(server.port())),
                                           Pair("x-empty", "")));
}

TEST(HttpClient, GetWithoutBodySendsNoContentFields) {
  loopbackServer server([](const recordedRequest&, responseWriter& out) {
    out.respond(200, {{"Content-Encoding", "gzip"}}, "not really gzip");
  });
  auto response = defaultHttpClient()->send(get(server.origin() + "/plain"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(readAll(*response->body), "not really gzip");
  auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_THAT(sortedFields(received[0].headers),
              ElementsAre(Pair("host", "127.0.0.1:" + std::to_string(server.port()))));
}

TEST(HttpClient, ReusesTheConnectionForSequentialRequests) {
  loopbackServer server([](const recordedRequest& request, responseWriter& out) {
    out.respond(200, {}, request.path);
  });
  for (const char* path : {"/one", "/two", "/three"}) {
    auto response = defaultHttpClient()->send(get(server.origin() + path));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(readAll(*response->body), path);
    response->body->close();
  }
  auto received = server.requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].connection, 1);
  EXPECT_EQ(received[1].connection, 1);
  EXPECT_EQ(received[2].connection, 1);
}

// Requests of different methods one after another on one client, and so on one kept connection:
// each goes out with its own method and body, whatever the one before it was.
TEST(HttpClient, EachRequestKeepsItsOwnMethodAndBodyOnAReusedConnection) {
  loopbackServer server([](const recordedRequest& request, responseWriter& out) {
    out.respond(200, {}, request.method + " " + request.body);
  });
  struct step {
    std::string method;
    std::string body;
    std::string answer;
  };
  const std::vector<step> steps{
      {"POST", "first", "POST first"}, {"HEAD", "", ""},          {"GET", "", "GET "},
      {"PUT", "second", "PUT second"}, {"DELETE", "", "DELETE "}, {"HEAD", "", ""},
      {"PATCH", "third", "PATCH third"}, {"GET", "", "GET "},
  };
  for (const auto& each : steps) {
    httpRequest request = get(server.origin() + "/echo");
    request.method = each.method;
    request.body = each.body;
    auto response = defaultHttpClient()->send(request);
    ASSERT_TRUE(response) << each.method << ": " << response.error().message;
    EXPECT_EQ(readAll(*response->body), each.answer) << each.method;
    response->body->close();
  }
  auto received = server.requests();
  ASSERT_EQ(received.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(received[i].method, steps[i].method) << i;
    EXPECT_EQ(received[i].body, steps[i].body) << i;
    bool sendsBody = steps[i].method == "POST" || steps[i].method == "PUT" || steps[i].method == "PATCH";
    EXPECT_EQ(received[i].headers.get("Content-Length"),
              sendsBody ? std::optional<std::string>(std::to_string(steps[i].body.size())) : std::nullopt)
        << i;
    // Wine's WinHTTP opens a new connection after an answer to HEAD.
    if (!runningUnderWine()) {
      EXPECT_EQ(received[i].connection, 1) << i;
    }
  }
}

// Proxy variables name a port where nothing listens; a loopback server is reached directly.
TEST(HttpClient, LoopbackHostsNeverGoThroughAProxy) {
  if (runningUnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP takes its proxy from http_proxy when the session opens and keeps it for "
                    "loopback hosts; Windows reads no proxy from the environment";
  }
  loopbackServer server([](const recordedRequest& request, responseWriter& out) { out.respond(200, {}, request.path); });
  const std::vector<std::string> names{"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  std::vector<std::string> before;
  for (const auto& name : names) {
    before.push_back(getEnvironment(name));
    ASSERT_FALSE(setEnvironment(name, "http://127.0.0.1:9"));
  }
  auto response = defaultHttpClient()->send(get(server.origin() + "/direct"));
  for (size_t i = 0; i < names.size(); ++i) (void)setEnvironment(names[i], before[i]);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(readAll(*response->body), "/direct");
}

// The server answers /from/<status> with that redirect to /to, and /to with the method and body.
class HttpClientRedirects : public ::testing::Test {
 protected:
  HttpClientRedirects()
      : server_([](const recordedRequest& request, responseWriter& out) {
          if (request.path.starts_with("/from/")) {
            out.respond(std::stoi(request.path.substr(6)), {{"Location", "/to"}}, "moved");
            return;
          }
          out.respond(200, {}, request.method + " " + request.body);
        }) {}

  httpRequest post(int status) {
    httpRequest request;
    request.method = "POST";
    request.url = server_.origin() + "/from/" + std::to_string(status);
    request.headers = {{"Authorization", "Bearer key"}};
    request.body = "payload";
    return request;
  }

  loopbackServer server_;
};

TEST_F(HttpClientRedirects, FollowsWithGoMethodRules) {
  struct redirectCase {
    int status;
    std::string answer;
  };
  for (const auto& [status, answer] : std::vector<redirectCase>{
           {301, "GET "}, {302, "GET "}, {303, "GET "}, {307, "POST payload"}, {308, "POST payload"}}) {
    SCOPED_TRACE(status);
    auto response = defaultHttpClient()->send(post(status));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->url, server_.origin() + "/to");
    EXPECT_EQ(readAll(*response->body), answer);
    auto received = server_.requests();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received.back().headers.get("Authorization"), "Bearer key");
  }
}

TEST_F(HttpClientRedirects, RuleRefusalIsWrappedWithMethodAndLocation) {
  auto request = post(302);
  std::vector<std::pair<std::string, int>> asked;
  request.redirects = [&](const std::string& nextUrl, int requestsSoFar) -> MaybeError {
    asked.emplace_back(nextUrl, requestsSoFar);
    return Error("不安全的重定向");
  };
  auto response = defaultHttpClient()->send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "Post \"/to\": 不安全的重定向");
  EXPECT_THAT(asked, ElementsAre(Pair(server_.origin() + "/to", 1)));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(HttpClientRedirects, WithoutARuleTheRedirectItselfIsReturned) {
  auto request = post(302);
  request.redirects = kNoRedirects;
  auto response = defaultHttpClient()->send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->headers.get("Location"), "/to");
  EXPECT_EQ(readAll(*response->body), "moved");
}

TEST(HttpClient, DefaultRuleStopsAfterTenRequests) {
  loopbackServer server([](const recordedRequest& request, responseWriter& out) {
    out.respond(302, {{"Location", request.path + "x"}}, "");
  });
  auto response = defaultHttpClient()->send(get(server.origin() + "/"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "Get \"/xxxxxxxxxx\": stopped after 10 redirects");
  EXPECT_EQ(server.requests().size(), 10u);
}

TEST(HttpClient, CredentialsStayBehindWhenARedirectChangesTheHost) {
  loopbackServer target([](const recordedRequest& request, responseWriter& out) {
    out.respond(200, {}, request.headers.get("Authorization").value_or("none"));
  });
  loopbackServer origin([&](const recordedRequest&, responseWriter& out) {
    out.respond(307, {{"Location", "http://localhost:" + std::to_string(target.port()) + "/"}}, "");
  });
  auto request = get(origin.origin() + "/");
  request.headers = {{"Authorization", "Bearer key"}, {"X-Other", "kept"}};
  auto response = defaultHttpClient()->send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(readAll(*response->body), "none");
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0].headers.get("X-Other"), "kept");
}

// Credentials follow a redirect only to the same scheme, host and port.
TEST(HttpClient, CredentialsFollowARedirectOnlyToTheSameOrigin) {
  auto echoCredentials = [](const recordedRequest& request, responseWriter& out) {
    out.respond(200, {}, request.headers.get("Authorization").value_or("none") + " " +
                             request.headers.get("Cookie").value_or("none"));
  };
  loopbackServer otherPort(echoCredentials);
  std::atomic<int> originPort = 0;
  loopbackServer origin([&](const recordedRequest& request, responseWriter& out) {
    if (request.path == "/here") return echoCredentials(request, out);
    int port = request.path == "/same" ? originPort.load() : otherPort.port();
    out.respond(302, {{"Location", "http://127.0.0.1:" + std::to_string(port) + "/here"}}, "");
  });
  originPort = origin.port();
  for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
           {"/same", "Bearer key c=1"}, {"/other-port", "none none"}}) {
    auto request = get(origin.origin() + path);
    request.headers = {{"Authorization", "Bearer key"}, {"Cookie", "c=1"}};
    auto response = defaultHttpClient()->send(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(readAll(*response->body), expected) << path;
  }
}

TEST(HttpClient, OriginsCompareSchemeHostAndPort) {
  struct row {
    const char* a;
    const char* b;
    bool same;
  };
  for (const row& each : {row{"https://api.example/v1", "https://API.example:443/other?x", true},
                          row{"http://api.example/", "http://api.example:80/", true},
                          row{"https://api.example/", "http://api.example/", false},
                          row{"https://api.example/", "http://api.example:443/", false},
                          row{"https://api.example/", "https://api.example:8443/", false},
                          row{"https://api.example/", "https://sub.api.example/", false},
                          row{"http://[::1]:9/", "http://[::1]:9/x", true}, row{"not a url", "not a url", false}}) {
    EXPECT_EQ(isSameOrigin(each.a, each.b), each.same) << each.a << " " << each.b;
  }
}

TEST(HttpClient, SameOriginRuleStopsARedirectElsewhere) {
  loopbackServer elsewhere([](const recordedRequest&, responseWriter& out) { out.respond(200, {}, "elsewhere"); });
  loopbackServer origin([&](const recordedRequest& request, responseWriter& out) {
    if (request.path == "/final") return out.respond(200, {}, "final");
    std::string target = request.path == "/inside" ? "/final" : elsewhere.origin() + "/";
    out.respond(307, {{"Location", target}}, "");
  });
  auto inside = get(origin.origin() + "/inside");
  inside.redirects = sameOriginRedirectRule(inside.url);
  auto followed = defaultHttpClient()->send(inside);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(readAll(*followed->body), "final");

  auto outside = get(origin.origin() + "/outside");
  outside.redirects = sameOriginRedirectRule(outside.url);
  auto stopped = defaultHttpClient()->send(outside);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Get \"" + elsewhere.origin() + "/\": redirect leaves the origin of the request");
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpClient, TrustedRootsDecideWhichHttpsServersAreAccepted) {
  varevo::testing::tlsLoopbackServer server([](const recordedRequest& request, responseWriter& out) {
    out.respond(200, {}, "secure " + request.path);
  });
  ASSERT_FALSE(server.startFailure()) << server.startFailure()->message;
  const std::string port = std::to_string(server.port());
  auto testRoot = makeHttpClient({std::string(varevo::testing::testRootCertificatePem())});
  auto otherRoot = makeHttpClient({std::string(varevo::testing::otherRootCertificatePem())});
  struct trustCase {
    std::shared_ptr<httpClient> client;
    std::string url;
    bool accepted;
  };
  for (const auto& [client, url, accepted] : std::vector<trustCase>{
           {testRoot, "https://127.0.0.1:" + port + "/a", true},
           {testRoot, "https://localhost:" + port + "/b", true},
           {otherRoot, "https://127.0.0.1:" + port + "/c", false},
           {defaultHttpClient(), "https://127.0.0.1:" + port + "/d", false},
       }) {
    SCOPED_TRACE(url);
    auto response = client->send(get(url));
    if (!accepted) {
      ASSERT_FALSE(response);
      EXPECT_THAT(response.error().message, StartsWith("Get \"" + url + "\": "));
      continue;
    }
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(readAll(*response->body), "secure " + url.substr(url.rfind('/')));
  }
  // With trusted roots the WinHTTP build checks the chain as the request goes out and refuses
  // the answer, so a refused server may have seen the request; the system's store refuses first.
  std::vector<std::string> served;
  for (const auto& request : server.plain().requests()) served.push_back(request.path);
  EXPECT_THAT(served, ::testing::IsSupersetOf({"/a", "/b"}));
  EXPECT_THAT(served, ::testing::Not(::testing::Contains("/d")));
}

TEST(HttpClient, FailuresBeforeAnAnswerNameMethodAndUrl) {
  int closedPort = varevo::testing::freeLoopbackPort();
  std::string refusedUrl = "http://user:secret@127.0.0.1:" + std::to_string(closedPort) + "/v1/models";
  auto refused = defaultHttpClient()->send(get(refusedUrl));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message,
              StartsWith("Get \"http://user:***@127.0.0.1:" + std::to_string(closedPort) + "/v1/models\": "));
  EXPECT_EQ(refused.error().kind, ErrorKind::other);

  struct refusalCase {
    std::string method;
    std::string url;
    headerList headers;
    std::string message;
  };
  for (const auto& [method, url, headers, message] : std::vector<refusalCase>{
           {"GET", "ftp://127.0.0.1/file", {}, "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\""},
           {"POST", "http://127.0.0.1:1/", {{"X-Injected", "a\r\nEvil: 1"}},
            "Post \"http://127.0.0.1:1/\": net/http: invalid header field value for \"X-Injected\""},
           {"GET", "http://127.0.0.1:1/", {{"Bad Name", "a"}},
            "Get \"http://127.0.0.1:1/\": net/http: invalid header field name \"Bad Name\""},
           {"GE T", "http://127.0.0.1:1/", {}, "Ge t \"http://127.0.0.1:1/\": net/http: invalid method \"GE T\""},
       }) {
    httpRequest request;
    request.method = method;
    request.url = url;
    request.headers = headers;
    auto response = defaultHttpClient()->send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, message);
  }
}

}  // namespace
}  // namespace varevo::platform
