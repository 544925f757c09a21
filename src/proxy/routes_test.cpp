#include "proxy/routes.h"

#include <gtest/gtest.h>

#include "proxy/health_route.h"

namespace varevo {
namespace {

constexpr int kPort = 9230;
constexpr std::string_view kToken = "0123456789abcdef";

// Keeps what a route answered.
class recordingSink : public responseSink {
 public:
  bool begin(int code, const platform::headerList& fields) override {
    status = code;
    headers = fields;
    started_ = true;
    return true;
  }
  bool write(std::string_view data) override {
    body += data;
    return true;
  }
  bool finish() override { return true; }
  void abort() override {}
  bool started() const override { return started_; }

  int status = 0;
  platform::headerList headers;
  std::string body;

 private:
  bool started_ = false;
};

requestHandler naming(std::string name) {
  return [name](incomingRequest&, responseSink& sink) { respond(sink, 200, {}, name); };
}

routeTable sampleRoutes() {
  routeTable routes(kPort, std::string(kToken));
  routes.add("/halcyra/health", routeAccess::open, naming("health"));
  routes.add("/halcyra/activity", routeAccess::withToken, naming("activity"));
  routes.add("/halcyra/image/", routeAccess::withToken, naming("image"));
  routes.add("/", routeAccess::withoutOrigin, naming("forward"));
  return routes;
}

recordingSink serve(const routeTable& routes, std::string target, platform::headerList headers = {}) {
  incomingRequest request;
  request.method = "GET";
  request.target = target;
  request.path = target.substr(0, target.find('?'));
  if (auto question = target.find('?'); question != std::string::npos) request.rawQuery = target.substr(question + 1);
  request.headers = std::move(headers);
  if (!request.headers.has("Host")) request.headers.set("Host", "127.0.0.1:9230");
  recordingSink sink;
  routes.serve(request, sink);
  return sink;
}

struct routingCase {
  const char* target;
  int status;
  const char* answer;  // the route's name, or the Location of a redirect
};

class RouteMatching : public ::testing::TestWithParam<routingCase> {};

TEST_P(RouteMatching, PicksTheLongestPatternAndRedirectsUncleanPaths) {
  const auto& row = GetParam();
  auto answer = serve(sampleRoutes(), row.target);
  EXPECT_EQ(answer.status, row.status);
  if (row.status == 301) {
    EXPECT_EQ(answer.headers.get("Location"), row.answer);
  } else {
    EXPECT_EQ(answer.body, row.answer);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RouteMatching,
    ::testing::Values(routingCase{"/halcyra/health", 200, "health"},
                      routingCase{"/halcyra/health/", 200, "forward"},
                      routingCase{"/halcyra/healthz", 200, "forward"},
                      routingCase{"/halcyra/unknown", 200, "forward"},
                      routingCase{"/v1/responses", 200, "forward"},
                      routingCase{"/halcyra/image/abc?token=0123456789abcdef", 200, "image"},
                      routingCase{"/halcyra/image?token=t", 301, "/halcyra/image/?token=t"},
                      routingCase{"/v1//responses?a=1", 301, "/v1/responses?a=1"},
                      routingCase{"/v1/./x/../responses", 301, "/v1/responses"},
                      routingCase{"/a/b/", 200, "forward"}));

TEST(RouteChecks, RefuseHostsOtherThanTheProxysOwn) {
  auto routes = sampleRoutes();
  for (const char* host : {"127.0.0.1:9230", "localhost:9230", "LocalHost:9230"}) {
    EXPECT_EQ(serve(routes, "/halcyra/health", {{"Host", host}}).status, 200) << host;
  }
  for (const char* host : {"attacker.example:9230", "127.0.0.1", "127.0.0.1:9231", "127.0.0.1:09230x", "",
                           "localhost.attacker.example:9230", "[::1]:9230"}) {
    auto answer = serve(routes, "/halcyra/health", {{"Host", host}});
    EXPECT_EQ(answer.status, 403) << host;
    EXPECT_EQ(answer.body, "host not allowed\n");
  }
}

TEST(RouteChecks, DataRoutesRequireTheTokenInTheQueryOrTheHeader) {
  auto routes = sampleRoutes();
  EXPECT_EQ(serve(routes, "/halcyra/activity?token=0123456789abcdef").body, "activity");
  EXPECT_EQ(serve(routes, "/halcyra/activity", {{"X-Halcyra-Token", "0123456789abcdef"}}).body, "activity");
  for (const char* target : {"/halcyra/activity", "/halcyra/activity?token=0123456789abcdeX",
                             "/halcyra/activity?token=", "/halcyra/image/abc"}) {
    auto answer = serve(routes, target);
    EXPECT_EQ(answer.status, 403) << target;
    EXPECT_EQ(answer.headers.get("Access-Control-Allow-Origin"), "*") << target;
  }
}

TEST(RouteChecks, TheForwardingRouteRefusesWebPagesButTheHealthRouteDoesNot) {
  auto routes = sampleRoutes();
  EXPECT_EQ(serve(routes, "/v1/responses", {{"Origin", "https://attacker.example"}}).status, 403);
  EXPECT_EQ(serve(routes, "/halcyra/health", {{"Origin", "https://attacker.example"}}).body, "health");
}

TEST(HealthRoute, AnswersEveryMethodWithTheVersionAndPolicy) {
  auto health = healthRoute([] { return std::string("policy-<7>"); });
  for (const char* method : {"GET", "POST", "OPTIONS", "DELETE"}) {
    incomingRequest request;
    request.method = method;
    recordingSink sink;
    health(request, sink);
    EXPECT_EQ(sink.status, 200);
    EXPECT_EQ(sink.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(sink.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(sink.body, "{\"routing_policy\":\"policy-\\u003c7\\u003e\",\"status\":\"ok\",\"version\":\"1.5.1\"}\n");
  }
}

TEST(CleanRequestPath, ResolvesDotsAndDoubleSlashesAndKeepsATrailingSlash) {
  const std::pair<const char*, const char*> table[] = {
      {"/", "/"},         {"//", "/"},          {"/a//b", "/a/b"},   {"/a/./b/", "/a/b/"},
      {"/a/b/..", "/a"},  {"/../../x", "/x"},   {"/a/b/../", "/a/"}, {"/v1/responses", "/v1/responses"},
  };
  for (auto [path, clean] : table) EXPECT_EQ(cleanRequestPath(path), clean) << path;
}

TEST(LocalCORS, SetsTheThreeFields) {
  platform::headerList headers{{"Access-Control-Allow-Origin", "https://x"}};
  setLocalCORS(headers);
  EXPECT_EQ(headers.fields(), (std::vector<std::pair<std::string, std::string>>{
                                  {"Access-Control-Allow-Origin", "*"},
                                  {"Access-Control-Allow-Headers", "Content-Type"},
                                  {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"}}));
}

}  // namespace
}  // namespace varevo
