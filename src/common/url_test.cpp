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
}

TEST(Url, ResolvesReferences) {
  EXPECT_EQ(resolveUrl("https://a.example/x/y", "/z").value(), "https://a.example/z");
  EXPECT_EQ(resolveUrl("https://a.example/x/y", "w").value(), "https://a.example/x/w");
  EXPECT_EQ(resolveUrl("https://a.example/x", "http://b.example/").value(), "http://b.example/");
}

}  // namespace
}  // namespace varevo
