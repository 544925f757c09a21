#include "images/image_routes.h"

#include <gtest/gtest.h>

#include "images/image_test_support.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using platform::headerList;
using platform::httpResponse;
using testing::pngDataURL;

constexpr std::string_view kToken = "0123abcd";

std::string bodyOf(httpResponse& response) { return platform::readUpTo(*response.body, 1 << 20).value_or("<failed>"); }

void expectLocalCORS(const httpResponse& response) {
  EXPECT_EQ(response.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(response.headers.get("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(response.headers.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
}

class imageRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.add(pngDataURL(1)));
    ASSERT_TRUE(store.add(pngDataURL(2)));
    auto images = store.listForConversation("");
    first = images[0].ID;
    second = images[1].ID;
  }

  httpResponse images(std::string_view query, std::string_view method = "GET") {
    return imagesRoute(store, kToken, {method, query, noHeaders, ""});
  }
  httpResponse associate(std::string_view method, std::string_view body) {
    return associateRoute(store, kToken, {method, "token=0123abcd", noHeaders, body});
  }

  testing::temporaryFolder folder;
  imageStore store{folder.file("images"), nullptr, "http://127.0.0.1:9230", std::string(kToken)};
  headerList noHeaders;
  std::string first, second;
};

TEST_F(imageRoutesTest, everyRouteWantsTheToken) {
  headerList wrongHeader{{"X-Halcyra-Token", "0123abce"}};
  headerList rightHeader{{"X-Halcyra-Token", std::string(kToken)}};
  struct testCase {
    std::string_view query;
    const headerList& headers;
    int status;
  };
  const testCase cases[] = {
      {"", noHeaders, 403},           {"token=", noHeaders, 403},          {"token=0123abc", noHeaders, 403},
      {"", wrongHeader, 403},         {"token=0123abcd", noHeaders, 200},  {"", rightHeader, 200},
      {"token=x&token=0123abcd", noHeaders, 403},
  };
  for (const testCase& c : cases) {
    imageRouteRequest request{"GET", c.query, c.headers, ""};
    EXPECT_EQ(imagesRoute(store, kToken, request).status, c.status) << c.query;
    EXPECT_EQ(imageFileRoute(store, kToken, request, first, false).status, c.status) << c.query;
    EXPECT_EQ(imageFileRoute(store, kToken, request, first, true).status, c.status) << c.query;
    imageRouteRequest post{"POST", c.query, c.headers, "{}"};
    EXPECT_EQ(associateRoute(store, kToken, post).status, c.status) << c.query;
  }
  auto refused = images("", "OPTIONS");
  EXPECT_EQ(refused.status, 403);
  expectLocalCORS(refused);
  EXPECT_EQ(bodyOf(refused), "forbidden\n");
  EXPECT_EQ(imagesRoute(store, "", {"GET", "token=", noHeaders, ""}).status, 403);
}

TEST_F(imageRoutesTest, listsImagesOfAConversation) {
  store.associate({second}, "thread:a b");
  auto all = images("token=0123abcd");
  EXPECT_EQ(all.status, 200);
  expectLocalCORS(all);
  EXPECT_EQ(all.headers.get("Cache-Control"), "no-store");
  EXPECT_EQ(all.headers.get("Content-Type"), "application/json");
  std::string text = bodyOf(all);
  ASSERT_TRUE(text.ends_with("}\n"));
  Json list = Json::parse(text);
  ASSERT_EQ(list["images"].size(), 2u);
  EXPECT_EQ(list["images"][0]["source"], "http://127.0.0.1:9230/halcyra/image/" + first + "?token=0123abcd");

  auto bound = images("conversation_key=+thread%3Aa%20b+&token=0123abcd");
  Json boundList = Json::parse(bodyOf(bound));
  ASSERT_EQ(boundList["images"].size(), 1u);
  EXPECT_EQ(boundList["images"][0]["id"], second);
  EXPECT_EQ(boundList["images"][0]["conversation_key"], "thread:a b");

  auto none = images("conversation_key=none&token=0123abcd");
  EXPECT_EQ(Json::parse(bodyOf(none))["images"], Json::array());
  auto options = images("token=0123abcd", "OPTIONS");
  EXPECT_EQ(options.status, 204);
  expectLocalCORS(options);
  EXPECT_EQ(bodyOf(options), "");
}

TEST_F(imageRoutesTest, associatesImagesWithAConversation) {
  auto answer = associate("POST", R"({"image_ids":[")" + first + R"(", "unknown"],"conversation_key":"thread:1"})");
  EXPECT_EQ(answer.status, 200);
  expectLocalCORS(answer);
  EXPECT_EQ(answer.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(bodyOf(answer), "{\"ok\":true}\n");
  ASSERT_EQ(store.listForConversation("thread:1").size(), 1u);
  EXPECT_EQ(store.listForConversation("thread:1")[0].ID, first);

  struct testCase {
    std::string_view method;
    std::string body;
    int status;
    std::string text;
  };
  const testCase cases[] = {
      {"OPTIONS", "", 204, ""},
      {"GET", "", 405, "method not allowed\n"},
      {"POST", "not json", 400, "invalid json\n"},
      {"POST", R"({"image_ids":"x"})", 400, "invalid json\n"},
      {"POST", R"({"image_ids":[1]})", 400, "invalid json\n"},
      {"POST", R"({"conversation_key":7})", 400, "invalid json\n"},
      {"POST", R"([])", 400, "invalid json\n"},
      {"POST", R"({"image_ids":[")" + second + R"("],"conversation_key":"thread:2"} trailing)", 200, "{\"ok\":true}\n"},
      {"POST", R"({"image_ids":[")" + first + R"("],"conversation_key":")" + std::string(kMaxAssociateBodyBytes, 'k') + "\"}",
       400, "invalid json\n"},
  };
  for (const testCase& c : cases) {
    auto response = associate(c.method, c.body);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.body.substr(0, 60);
    EXPECT_EQ(bodyOf(response), c.text) << c.method << " " << c.body.substr(0, 60);
    expectLocalCORS(response);
  }
  EXPECT_EQ(store.listForConversation("thread:2").size(), 1u);
  EXPECT_EQ(store.listForConversation("thread:1").size(), 1u);
}

TEST_F(imageRoutesTest, servesImagesInlineAndAsDownloads) {
  imageRouteRequest request{"GET", "token=0123abcd", noHeaders, ""};
  auto shown = imageFileRoute(store, kToken, request, first, false);
  EXPECT_EQ(shown.status, 200);
  expectLocalCORS(shown);
  EXPECT_FALSE(shown.headers.has("Content-Disposition"));
  EXPECT_EQ(bodyOf(shown), testing::imageBytes(1));

  auto downloaded = imageFileRoute(store, kToken, request, second, true);
  EXPECT_EQ(downloaded.headers.get("Content-Disposition"), "attachment; filename=\"halcyra-" + second + ".png\"");

  headerList ranged{{"Range", "bytes=1-3"}};
  auto part = imageFileRoute(store, kToken, {"GET", "token=0123abcd", ranged, ""}, first, false);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(bodyOf(part), testing::imageBytes(1).substr(1, 3));

  auto missing = imageFileRoute(store, kToken, request, "../index.json", false);
  EXPECT_EQ(missing.status, 404);
  expectLocalCORS(missing);
}

}  // namespace
}  // namespace varevo
