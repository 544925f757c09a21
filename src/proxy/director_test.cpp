#include "proxy/director.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

struct pathCase {
  const char* basePath;
  const char* incoming;
  adaptedRoute adapted;
  const char* outgoing;
};

class OutgoingPath : public ::testing::TestWithParam<pathCase> {};

TEST_P(OutgoingPath, JoinsTheBasePathAndTheRequestPath) {
  const auto& row = GetParam();
  EXPECT_EQ(outgoingPath(row.basePath, row.incoming, row.adapted), row.outgoing);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutgoingPath,
    ::testing::Values(pathCase{"/v1", "/v1/responses", {}, "/v1/responses"},
                      pathCase{"/v1", "/v1/models", {}, "/v1/models"},
                      pathCase{"", "/v1/responses", {}, "/v1/responses"},
                      pathCase{"/api", "/v1/responses", {}, "/api/v1/responses"},
                      pathCase{"/v1", "/responses", {}, "/v1/responses"},
                      pathCase{"/v1", "/v1/responses", {"/v1/chat/completions", "chat"}, "/v1/chat/completions"},
                      pathCase{"/v1", "/v1/responses",
                               {"/v1beta/models/M:generateContent", "gemini-image"},
                               "/v1beta/models/M:generateContent"},
                      // The "/v1" both carry is compared without regard to case and counted once.
                      pathCase{"/API/V1", "/v1/Responses", {}, "/API/V1/Responses"},
                      pathCase{"/v1", "/v1", {}, "/v1/"},
                      pathCase{"/v1", "/v1beta/x", {}, "/v1/v1beta/x"},
                      pathCase{"/v1", "//halcyra/other", {}, "/v1/halcyra/other"}));

TEST(UpstreamBaseURL, TrimsBlanksAndTrailingSlashes) {
  auto parsed = parseUpstreamBaseURL(" \thttps://relay.example:8443/api/v1/// \n");
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parsed->host, "relay.example:8443");
  EXPECT_EQ(parsed->basePath, "/api/v1");
  EXPECT_EQ(parsed->path, "/api/v1");
}

TEST(UpstreamBaseURL, RefusesWhatIsNotAnHttpURLWithAHost) {
  for (const char* text : {"ftp://relay.example/v1", "relay.example/v1", "http://", "https:///v1", "", "http://[::1"}) {
    auto parsed = parseUpstreamBaseURL(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, "中转 API 地址无效") << text;
  }
}

TEST(Director, RunsTheStagesInOrderAndPointsTheRequestUpstream) {
  std::vector<std::string> calls;
  proxyStages stages;
  stages.beginActivity = [&](const proxyRequest&) {
    calls.push_back("begin");
    return std::string("id-1");
  };
  stages.adaptRequest = [&](proxyRequest& request) {
    calls.push_back("adapt " + request.path);
    request.headers.set("X-Halcyra-Model", "gemini-2.5-pro");
    return adaptedRoute{"/v1/chat/completions", "chat"};
  };
  stages.nameActivityModel = [&](std::string_view id, std::string_view model) {
    calls.push_back("name " + std::string(id) + " " + std::string(model));
  };
  proxyRequest request;
  request.method = "POST";
  request.path = "/v1/responses";
  request.rawQuery = "a=1";
  request.headers.set("Authorization", "Bearer codex-own");
  auto upstream = parseUpstreamBaseURL("http://127.0.0.1:9/v1?ignored=1");
  ASSERT_TRUE(upstream);

  direct(request, *upstream, "  sk-test \n", stages);

  EXPECT_EQ(calls, (std::vector<std::string>{"begin", "adapt /v1/responses", "name id-1 gemini-2.5-pro"}));
  EXPECT_EQ(request.activityId, "id-1");
  EXPECT_EQ(request.url(), "http://127.0.0.1:9/v1/chat/completions?a=1");
  EXPECT_EQ(request.headers.get("Authorization"), "Bearer sk-test");
  EXPECT_EQ(request.headers.get("Accept-Encoding"), "identity");
  EXPECT_EQ(request.headers.get("X-Halcyra-Protocol"), "chat");
  EXPECT_EQ(request.headers.get("X-Halcyra-Varevo"), "1.5.1");
}

TEST(Director, LeavesTheProtocolHeaderOffNativeRequests) {
  proxyRequest request;
  request.method = "GET";
  request.path = "/v1/models";
  auto upstream = parseUpstreamBaseURL("https://relay.example/v1");
  ASSERT_TRUE(upstream);
  direct(request, *upstream, "k", {});
  EXPECT_EQ(request.url(), "https://relay.example/v1/models");
  EXPECT_FALSE(request.headers.has("X-Halcyra-Protocol"));
}

TEST(ForwardedCopy, DropsConnectionFieldsAndExtendsForwardedFor) {
  incomingRequest incoming;
  incoming.method = "POST";
  incoming.path = "/v1/responses";
  incoming.headers = {{"Host", "127.0.0.1:9230"},     {"Connection", "keep-alive, X-Private"},
                      {"X-Private", "1"},             {"Keep-Alive", "timeout=5"},
                      {"Proxy-Connection", "close"},  {"Proxy-Authorization", "Basic x"},
                      {"TE", "trailers"},             {"Transfer-Encoding", "chunked"},
                      {"Upgrade", "websocket"},       {"Content-Length", "2"},
                      {"Expect", "100-continue"},     {"X-Forwarded-For", "10.0.0.1"},
                      {"X-Forwarded-For", "10.0.0.2"}, {"Content-Type", "application/json"}};
  incoming.body = "{}";
  incoming.remoteAddress = "127.0.0.1";

  proxyRequest copy = forwardedCopy(incoming);

  EXPECT_EQ(copy.headers.fields(),
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"},
                                                              {"X-Forwarded-For", "10.0.0.1, 10.0.0.2, 127.0.0.1"}}));
  EXPECT_EQ(copy.body, "{}");
  EXPECT_EQ(copy.path, "/v1/responses");
}

}  // namespace
}  // namespace varevo
