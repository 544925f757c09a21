#include "platform/http_fetch.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "testing/loopback_server.h"

namespace varevo::platform {
namespace {

using varevo::testing::loopbackServer;
using varevo::testing::recordedRequest;
using varevo::testing::responseWriter;

fetchWording wording(bool readFirst) {
  return {.sendFailure = "send: %w",
          .readFailure = "read: %w",
          .statusFailure =
              [](int status, const std::string& body) { return Error(formatText("HTTP %d [", status) + body + "]"); },
          .readFirst = readFirst};
}

TEST(FetchCapped, ReadsUpToTheCapAndAcceptsOnly2xx) {
  struct fetchCase {
    int status;
    bool readFirst;
    const char* expected;  // the body, or the error
    bool ok;
  } const cases[] = {
      {200, false, "abcd", true},
      {204, true, "", true},
      {503, false, "HTTP 503 []", false},
      {503, true, "HTTP 503 [abcd]", false},
      {302, true, "HTTP 302 [abcd]", false},
  };
  for (const auto& c : cases) {
    loopbackServer server([&](const recordedRequest&, responseWriter& out) {
      out.respond(c.status, {}, c.status == 204 ? "" : "abcdefgh");
    });
    httpRequest request;
    request.url = server.origin() + "/x";
    request.redirects = nullptr;
    auto body = fetchCapped(*defaultHttpClient(), std::move(request), 4, wording(c.readFirst));
    ASSERT_EQ(body.has_value(), c.ok) << c.status;
    EXPECT_EQ(c.ok ? *body : body.error().message, c.expected) << c.status;
  }
}

TEST(FetchCapped, WrapsAFailureToSend) {
  httpRequest request;
  request.url = "http://127.0.0.1:1/x";
  auto body = fetchCapped(*defaultHttpClient(), std::move(request), 4, wording(false));
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().message.starts_with("send: ")) << body.error().message;
}

}  // namespace
}  // namespace varevo::platform
