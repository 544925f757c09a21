#include "common/url.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

TEST(Url, SplitsTheParts) {
  auto url = parseUrl("HTTPS://user@Example.com:8443/v1/x%20y?a=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->hostname, "Example.com");
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->host(), "Example.com:8443");
  EXPECT_EQ(url->path, "/v1/x y");
  EXPECT_EQ(url->rawPath, "/v1/x%20y");
  EXPECT_EQ(url->query, "a=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_EQ(url->userinfo, "user");
}

TEST(Url, HostlessAndInvalid) {
  auto relative = parseUrl("/just/a/path");
  ASSERT_TRUE(relative);
  EXPECT_TRUE(relative->hostname.empty());
  EXPECT_FALSE(parseUrl("http://exa mple.com/"));
  auto ipv6 = parseUrl("http://[::1]:9230/");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->hostname, "::1");
  EXPECT_EQ(ipv6->host(), "[::1]:9230");
  // A client reads the host as what follows "@"; the parse must not stop at the bracket.
  for (const char* text : {"https://[::1]@evil.example/x", "http://[::1]:80@evil.example/", "http://[v1.x]@evil/"}) {
    EXPECT_FALSE(parseUrl(text)) << text;
    EXPECT_FALSE(resolveUrl("https://good.example/", text)) << text;
  }
}

TEST(Url, HostsThatBeginLikeAnAddress) {
  struct hostCase {
    const char* text;
    const char* hostname;
    const char* port;
    const char* rawPath;
  };
  const hostCase cases[] = {
      {"ws://127.0.0.1.example.com:1/x", "127.0.0.1.example.com", "1", "/x"},
      {"http://1.2.3.4.5/", "1.2.3.4.5", "", "/"},
      {"https://u@10.0.0.1.evil?q=1", "10.0.0.1.evil", "", ""},
      {"http://127.0.0.1:9230/v1", "127.0.0.1", "9230", "/v1"},
  };
  for (const auto& c : cases) {
    auto url = parseUrl(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->hostname, c.hostname) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->rawPath, c.rawPath) << c.text;
  }
  EXPECT_EQ(resolveUrl("https://1.2.3.4.evil/a/b", "c").value(), "https://1.2.3.4.evil/a/c");
  EXPECT_EQ(resolveUrl("https://a.example/", "//1.2.3.4.evil/z").value(), "https://1.2.3.4.evil/z");
}

TEST(Url, ResolvesReferences) {
  EXPECT_EQ(resolveUrl("https://a.example/x/y", "/z").value(), "https://a.example/z");
  EXPECT_EQ(resolveUrl("https://a.example/x/y", "w").value(), "https://a.example/x/w");
  EXPECT_EQ(resolveUrl("https://a.example/x", "http://b.example/").value(), "http://b.example/");
}

TEST(Url, LoopbackHostsAreLocalhostOneLoopbackLiteralOrFourDottedParts) {
  struct hostCase {
    const char* host;
    bool loopback;
  } const cases[] = {
      {"localhost", true},         {"LocalHost", true},       {"::1", true},
      {"[::1]", true},             {"127.0.0.1", true},       {"127.255.0.9", true},
      {"127.1", false},            {"127.0.0.256", false},    {"127.0.0.1.example.com", false},
      {"127..0.1", false},         {"128.0.0.1", false},      {"10.0.0.1", false},
      {"example.com", false},      {"", false},               {"0127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace varevo
