// Generated images through the real proxy: taken out of a native event stream and out of JSON
// answers from a loopback upstream, then listed, associated, served and downloaded over the
// proxy's token-guarded image routes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "common/base64.h"
#include "common/format.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "proxy/api_proxy.h"
#include "proxy/test_http_client.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kStandInText = "图片已生成，并显示在当前对话中。";

// Bytes standing in for an image: every byte value, and longer than the event-stream reader's
// first buffer once encoded, so that one event line arrives over many reads.
std::string imageBytes(int seed, size_t size = 96 * 1024) {
  std::string bytes = "\x89PNG\r\n\x1a\n" + std::to_string(seed);
  for (size_t i = bytes.size(); i < size; ++i) bytes += static_cast<char>((i * 7 + seed) & 0xff);
  return bytes;
}

std::string imageID(std::string_view source) { return hexEncode(platform::sha256(source)).substr(0, 24); }

std::string sseEvent(std::string_view type, Json data) {
  data["type"] = type;
  return "event: " + std::string(type) + "\ndata: " + data.dump() + "\n\n";
}

Json upstreamResponse(std::string_view status, Json output) {
  return {{"id", "resp_img"}, {"object", "response"},    {"created_at", 1700000000},
          {"status", status}, {"model", "gpt-5.6-kemo"}, {"output", std::move(output)}};
}

Json imageItem(std::string_view status, std::string_view base64 = "") {
  Json item = {{"type", "image_generation_call"}, {"id", "ig_1"}, {"status", status}};
  if (!base64.empty()) item["result"] = base64;
  return item;
}

const Json kMessageItem = {
    {"type", "message"},
    {"id", "msg_up"},
    {"role", "assistant"},
    {"status", "completed"},
    {"content", Json::array({{{"type", "output_text"}, {"text", "一只猫"}, {"annotations", Json::array()}}})}};

// A Responses stream in which the image generation tool makes one image, with or without a text
// message of the model's own after it.
std::string imageStream(std::string_view base64, bool withText) {
  std::string stream =
      sseEvent("response.created", {{"response", upstreamResponse("in_progress", Json::array())}}) +
      sseEvent("response.in_progress", {{"response", upstreamResponse("in_progress", Json::array())}}) +
      sseEvent("response.output_item.added", {{"output_index", 0}, {"item", imageItem("in_progress")}}) +
      sseEvent("response.image_generation_call.generating", {{"output_index", 0}, {"item_id", "ig_1"}}) +
      sseEvent("response.output_item.done", {{"output_index", 0}, {"item", imageItem("completed", base64)}});
  Json output = Json::array({imageItem("completed", base64)});
  if (withText) {
    stream += sseEvent("response.output_item.added", {{"output_index", 1}, {"item", kMessageItem}}) +
              sseEvent("response.output_text.delta",
                       {{"item_id", "msg_up"}, {"output_index", 1}, {"content_index", 0}, {"delta", "一只猫"}}) +
              sseEvent("response.output_item.done", {{"output_index", 1}, {"item", kMessageItem}});
    output.push_back(kMessageItem);
  }
  Json completed = upstreamResponse("completed", output);
  completed["usage"] = {{"input_tokens", 3}, {"output_tokens", 4}, {"total_tokens", 7}};
  return stream + sseEvent("response.completed", {{"response", completed}});
}

struct streamEvent {
  std::string name;
  Json data;
};

std::vector<streamEvent> parseStream(std::string_view body) {
  std::vector<streamEvent> events;
  for (const std::string& line : splitString(body, '\n')) {
    if (line.starts_with("event: ")) events.push_back({line.substr(7), nullptr});
    if (line.starts_with("data: ") && !events.empty()) events.back().data = Json::parse(line.substr(6), nullptr, false);
  }
  return events;
}

std::vector<std::string> namesOf(const std::vector<streamEvent>& events) {
  std::vector<std::string> names;
  for (const streamEvent& event : events) names.push_back(event.name);
  return names;
}

// A proxy on a free port with its image folder in a temporary folder, in front of a loopback
// upstream.
class ImageTraffic : public ::testing::Test {
 protected:
  void SetUp() override {
    upstream_ = std::make_unique<testing::loopbackServer>(
        [](const testing::recordedRequest&, testing::responseWriter& out) { out.respond(500, {}, "no answer set"); });
    proxy_ = startProxy();
    ASSERT_TRUE(proxy_);
  }

  std::shared_ptr<apiProxy> startProxy() {
    auto started = startAPIProxy(upstream_->origin() + "/v1", "sk-test", log_.logger(),
                                 {.port = 0,
                                  .imageFolder = folder_.file("images"),
                                  .distributionOrigin = "http://127.0.0.1:1",
                                  .policyCachePath = folder_.file("routing-policy.json")});
    EXPECT_TRUE(started) << started.error().message;
    return started ? *started : nullptr;
  }

  // The upstream answers every request with `body` in one piece, its length declared.
  void upstreamAnswers(std::string contentType, std::string body) {
    upstream_->setHandler([contentType, body](const testing::recordedRequest&, testing::responseWriter& out) {
      out.respond(200, {{"Content-Type", contentType}}, body);
    });
  }

  testing::rawAnswer send(std::string_view method, std::string_view target, const platform::headerList& headers = {},
                          std::string_view body = "") {
    return testing::exchange(proxy_->port(), method, target, headers, body);
  }

  testing::rawAnswer postResponses(bool stream) {
    Json request = {{"model", "gpt-5.6-kemo"}, {"input", "画一只猫"}, {"stream", stream}};
    return send("POST", "/v1/responses", {{"Content-Type", "application/json"}}, request.dump());
  }

  // Streams an answer with one image and no text; the image's source as the store knows it.
  std::string streamOneImage(int seed) {
    std::string base64 = base64Encode(imageBytes(seed));
    upstreamAnswers("text/event-stream", imageStream(base64, false));
    EXPECT_EQ(postResponses(true).status, 200);
    return "data:image/png;base64," + base64;
  }

  // The store's records once it holds `count` of them. An answer with a declared length reaches
  // the client with its last write, a moment before the proxy reads the end of the upstream body
  // and the capture runs.
  std::vector<proxyImage> storedImages(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto images = proxy_->store()->listForConversation("");
    while (images.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      images = proxy_->store()->listForConversation("");
    }
    return images;
  }

  Json listImages(std::string_view conversationKey) {
    auto answer = send("GET", "/halcyra/images?conversation_key=" + std::string(conversationKey),
                       {{"X-Halcyra-Token", proxy_->token()}});
    EXPECT_EQ(answer.status, 200);
    return Json::parse(answer.body, nullptr, false)["images"];
  }

  // The path and query of one of the proxy's own URLs.
  std::string targetOf(std::string_view url) {
    EXPECT_TRUE(url.starts_with(proxy_->origin())) << url;
    return std::string(url.substr(proxy_->origin().size()));
  }

  testing::temporaryFolder folder_;
  testing::logRecorder log_;
  std::unique_ptr<testing::loopbackServer> upstream_;
  std::shared_ptr<apiProxy> proxy_;
};

TEST_F(ImageTraffic, AStreamLosesItsImageEventsAndGetsAMessageOnlyWhenItHasNoText) {
  struct testCase {
    bool withText;
    std::vector<std::string> events;
    std::string messageID;  // of the one message, which the third event adds
    int messageIndex;
    std::string finalText;
  };
  const testCase cases[] = {
      {false,
       {"response.created", "response.in_progress", "response.output_item.added", "response.content_part.added",
        "response.output_text.delta", "response.output_text.done", "response.content_part.done",
        "response.output_item.done", "response.completed"},
       "msg_resp_img",
       0,
       kStandInText},
      {true,
       {"response.created", "response.in_progress", "response.output_item.added", "response.output_text.delta",
        "response.output_item.done", "response.completed"},
       "msg_up",
       0,
       "一只猫"},
  };
  int seed = 0;
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.withText ? "with text" : "image only");
    std::string base64 = base64Encode(imageBytes(++seed));
    upstreamAnswers("text/event-stream", imageStream(base64, c.withText));

    auto answer = postResponses(true);

    ASSERT_EQ(answer.status, 200) << answer.error;
    EXPECT_EQ(answer.headers.get("Content-Type"), "text/event-stream");
    EXPECT_FALSE(answer.headers.has("Content-Length")) << "the upstream's length no longer fits the rewritten stream";
    EXPECT_THAT(answer.body, Not(HasSubstr("image_generation")));
    EXPECT_THAT(answer.body, Not(HasSubstr(base64.substr(0, 64))));
    auto events = parseStream(answer.body);
    ASSERT_EQ(namesOf(events), c.events);
    EXPECT_EQ(events[2].data["item"]["id"], c.messageID);
    EXPECT_EQ(events[2].data["output_index"], c.messageIndex);
    Json completed = events.back().data["response"];
    EXPECT_EQ(completed["id"], "resp_img");
    EXPECT_EQ(completed["status"], "completed");
    EXPECT_EQ(completed["usage"]["total_tokens"], 7);
    ASSERT_EQ(completed["output"].size(), 1u);
    EXPECT_EQ(completed["output"][0]["type"], "message");
    EXPECT_EQ(completed["output"][0]["content"][0]["text"], c.finalText);

    auto stored = proxy_->store()->listForConversation("");
    ASSERT_EQ(stored.size(), static_cast<size_t>(seed));
    EXPECT_EQ(stored.back().ID, imageID("data:image/png;base64," + base64));
  }
  EXPECT_EQ(log_.details("image.stream_transformed"),
            std::vector<std::string>(std::size(cases), "events=4 response_id=resp_img"));
}

TEST_F(ImageTraffic, AStreamedImageIsListedForItsConversationAndServedWithRanges) {
  std::string source = streamOneImage(1);
  std::string id = imageID(source);
  std::string bytes = imageBytes(1);
  std::string tokenQuery = "?token=" + proxy_->token();

  EXPECT_EQ(listImages("conv-a"), Json::array()) << "not yet bound to a conversation";
  auto associated = send("POST", "/halcyra/associate" + tokenQuery, {{"Content-Type", "application/json"}},
                         Json{{"image_ids", Json::array({" " + id + " "})}, {"conversation_key", "conv-a"}}.dump());
  EXPECT_EQ(associated.status, 200);
  EXPECT_EQ(associated.body, "{\"ok\":true}\n");
  Json listed = listImages("conv-a");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["source"], proxy_->origin() + "/halcyra/image/" + id + tokenQuery);
  EXPECT_EQ(listed[0]["download_url"], proxy_->origin() + "/halcyra/download/" + id + tokenQuery);
  EXPECT_EQ(listed[0]["file_name"], "halcyra-" + id + ".png");
  EXPECT_EQ(listed[0]["mime_type"], "image/png");
  EXPECT_EQ(listed[0]["conversation_key"], "conv-a");
  EXPECT_EQ(listImages("conv-b"), Json::array());

  std::string imageTarget = targetOf(listed[0]["source"].get<std::string>());
  auto whole = send("GET", imageTarget);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes);
  EXPECT_EQ(whole.headers.get("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(whole.headers.get("Content-Type"), "image/png");
  EXPECT_EQ(whole.headers.get("Cache-Control"), "private, max-age=31536000, immutable");
  EXPECT_EQ(whole.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(whole.headers.has("Content-Disposition"));
  std::string lastModified = whole.headers.get("Last-Modified").value_or("");
  ASSERT_FALSE(lastModified.empty());

  const std::string size = std::to_string(bytes.size());
  const std::string longAgo = "Mon, 01 Jan 2001 00:00:00 GMT";
  struct testCase {
    platform::headerList headers;
    int status;
    std::string body;
    std::optional<std::string> contentRange;
  };
  const testCase cases[] = {
      {{{"Range", "bytes=0-7"}}, 206, bytes.substr(0, 8), "bytes 0-7/" + size},
      {{{"Range", "bytes=-5"}},
       206,
       bytes.substr(bytes.size() - 5),
       formatText("bytes %zu-%zu/%zu", bytes.size() - 5, bytes.size() - 1, bytes.size())},
      {{{"Range", "bytes=" + size + "-"}}, 416, "invalid range: failed to overlap\n", "bytes */" + size},
      {{{"Range", "bytes=0-7"}, {"If-Range", longAgo}}, 200, bytes, std::nullopt},
      {{{"If-Modified-Since", lastModified}}, 304, "", std::nullopt},
      {{{"If-Unmodified-Since", longAgo}}, 412, "", std::nullopt},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.headers.fields().front().first + ": " + c.headers.fields().front().second);
    auto answer = send("GET", imageTarget, c.headers);
    EXPECT_EQ(answer.status, c.status) << answer.error;
    EXPECT_TRUE(answer.body == c.body) << answer.body.size() << " bytes";
    EXPECT_EQ(answer.headers.get("Content-Range"), c.contentRange);
  }

  auto download = send("GET", targetOf(listed[0]["download_url"].get<std::string>()));
  ASSERT_EQ(download.status, 200);
  EXPECT_TRUE(download.body == bytes);
  EXPECT_EQ(download.headers.get("Content-Disposition"), "attachment; filename=\"halcyra-" + id + ".png\"");
  EXPECT_EQ(download.headers.get("Content-Type"), "image/png");
}

TEST_F(ImageTraffic, TheImageRoutesRefuseRequestsWithoutTheToken) {
  std::string id = imageID(streamOneImage(1));
  std::string wrong = std::string(proxy_->token().size(), '0');
  struct route {
    const char* method;
    std::string path;
    std::string body;
  };
  const route routes[] = {
      {"GET", "/halcyra/images", ""},
      {"GET", "/halcyra/image/" + id, ""},
      {"GET", "/halcyra/download/" + id, ""},
      {"POST", "/halcyra/associate", Json{{"image_ids", Json::array({id})}, {"conversation_key", "conv-a"}}.dump()},
  };
  struct credential {
    std::string query;
    platform::headerList headers;
  };
  const credential refused[] = {{"", {}}, {"?token=" + wrong, {}}, {"", {{"X-Halcyra-Token", wrong}}}};
  for (const route& r : routes) {
    for (const credential& given : refused) {
      auto answer = send(r.method, r.path + given.query, given.headers, r.body);
      EXPECT_EQ(answer.status, 403) << r.method << " " << r.path << given.query;
      EXPECT_THAT(answer.body, Not(HasSubstr(id))) << r.path;
    }
  }
  EXPECT_EQ(proxy_->store()->listForConversation("conv-a").size(), 0u) << "a refused association changed nothing";
  EXPECT_EQ(upstream_->requests().size(), 1u) << "refused requests are not forwarded either";
  EXPECT_EQ(send("GET", "/halcyra/image/" + id, {{"X-Halcyra-Token", proxy_->token()}}).status, 200);
}

TEST_F(ImageTraffic, JSONAnswersWithBase64ImagesAreCapturedAndPassedOnUnchanged) {
  std::string png = imageBytes(1);
  std::string jpeg = "\xff\xd8\xff\xe0" + imageBytes(2, 4096);
  struct testCase {
    std::string name;
    std::string path;
    std::string answer;
    std::string mediaType;
    std::string fileExtension;
    std::string bytes;
  };
  const testCase cases[] = {
      {"a Responses answer", "/v1/responses",
       Json{{"id", "resp_2"},
            {"object", "response"},
            {"status", "completed"},
            {"output", Json::array({imageItem("completed", base64Encode(png)), kMessageItem})}}
           .dump(),
       "image/png", ".png", png},
      {"an image API answer", "/v1/images/generations",
       Json{{"created", 1700000000},
            {"data", Json::array({{{"b64_json", base64Encode(jpeg)}, {"mime_type", "image/jpeg"}}})}}
           .dump(),
       "image/jpeg", ".jpg", jpeg},
  };
  size_t count = 0;
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    upstreamAnswers("application/json", c.answer);

    auto answer = send("POST", c.path, {{"Content-Type", "application/json"}},
                       R"({"model":"gpt-5.6-kemo","prompt":"画一只猫","stream":false})");

    ASSERT_EQ(answer.status, 200) << answer.error;
    EXPECT_TRUE(answer.body == c.answer) << "the answer reaches Codex as the upstream sent it";
    EXPECT_EQ(answer.headers.get("Content-Type"), "application/json");
    auto stored = storedImages(++count);
    ASSERT_EQ(stored.size(), count);
    const proxyImage& image = stored.back();
    EXPECT_EQ(image.ID, imageID("data:" + c.mediaType + ";base64," + base64Encode(c.bytes)));
    EXPECT_EQ(image.MimeType, c.mediaType);
    EXPECT_EQ(image.FileName, "halcyra-" + image.ID + c.fileExtension);
    auto served = send("GET", targetOf(image.Source));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.headers.get("Content-Type"), c.mediaType);
    EXPECT_TRUE(served.body == c.bytes);
  }
  EXPECT_EQ(proxy_->store()->listForConversation("").size(), std::size(cases));
}

TEST_F(ImageTraffic, TheNextProxyServesEarlierImagesUnderItsOwnToken) {
  std::string id = imageID(streamOneImage(1));
  ASSERT_EQ(send("POST", "/halcyra/associate?token=" + proxy_->token(), {},
                 Json{{"image_ids", Json::array({id})}, {"conversation_key", "conv-a"}}.dump())
                .status,
            200);
  std::string oldToken = proxy_->token();
  proxy_->close();

  proxy_ = startProxy();
  ASSERT_TRUE(proxy_);
  ASSERT_NE(proxy_->token(), oldToken);
  Json listed = listImages("conv-a");
  ASSERT_EQ(listed.size(), 1u) << "the binding survives the restart";
  EXPECT_EQ(listed[0]["source"], proxy_->origin() + "/halcyra/image/" + id + "?token=" + proxy_->token());
  EXPECT_EQ(send("GET", "/halcyra/image/" + id + "?token=" + oldToken).status, 403);
  auto served = send("GET", targetOf(listed[0]["source"].get<std::string>()));
  EXPECT_EQ(served.status, 200);
  EXPECT_TRUE(served.body == imageBytes(1));
}

}  // namespace
}  // namespace varevo
