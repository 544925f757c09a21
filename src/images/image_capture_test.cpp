#include "images/image_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base64.h"
#include "images/image_test_support.h"

namespace varevo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::imageBytes;

// Base64 of an image, long enough to be taken for image data.
const std::string kImage = base64Encode(imageBytes(1, 400));
const std::string kShort = base64Encode(imageBytes(2, 150));

std::vector<std::string> sourcesIn(const imageStore& store) {
  std::vector<std::string> sources;
  for (const proxyImage& image : store.listForConversation("")) sources.push_back(image.Source);
  return sources;
}

std::vector<std::string> captured(std::string_view body, std::string_view contentType = "application/json") {
  imageStore store("", nullptr);
  captureResponseImages(body, contentType, &store);
  return sourcesIn(store);
}

std::string nested(int levels, const std::string& inner) {
  std::string text = inner;
  for (int i = 0; i < levels; ++i) text = R"({"wrap":)" + text + "}";
  return text;
}

TEST(looksLikeImageBase64, needsLongStandardBase64) {
  std::string letters(256, 'A');
  EXPECT_TRUE(looksLikeImageBase64(letters));
  EXPECT_TRUE(looksLikeImageBase64(" " + letters + "\n"));
  EXPECT_TRUE(looksLikeImageBase64(letters.substr(0, 128) + "\r\n" + letters.substr(128)));
  EXPECT_TRUE(looksLikeImageBase64(std::string(258, 'A') + "=="));
  EXPECT_TRUE(looksLikeImageBase64(std::string(258, 'A')));
  EXPECT_TRUE(looksLikeImageBase64(kImage));
  EXPECT_FALSE(looksLikeImageBase64(std::string(255, 'A')));
  EXPECT_FALSE(looksLikeImageBase64(std::string(257, 'A')));
  EXPECT_FALSE(looksLikeImageBase64(std::string(255, 'A') + "-"));
  EXPECT_FALSE(looksLikeImageBase64(std::string(128, 'A') + " " + std::string(128, 'A')));
}

TEST(looksLikeImageURL, needsAnHttpLinkMentioningAnImageExtension) {
  EXPECT_TRUE(looksLikeImageURL("https://cdn.example.com/a.PNG"));
  EXPECT_TRUE(looksLikeImageURL("HTTP://cdn.example.com/a.jpeg?x=1"));
  EXPECT_TRUE(looksLikeImageURL("https://cdn.example.com/a.gif.html"));
  EXPECT_FALSE(looksLikeImageURL("https://example.com/page"));
  EXPECT_FALSE(looksLikeImageURL("ftp://example.com/a.png"));
  EXPECT_FALSE(looksLikeImageURL(" https://example.com/a.png"));
}

struct answerShape {
  const char* name;
  std::string body;
  std::vector<std::string> sources;
};

std::vector<answerShape> answerShapes() {
  std::string png = "data:image/png;base64," + kImage;
  return {
      {"image API b64_json", R"({"created":1,"data":[{"b64_json":")" + kImage + R"("}]})", {png}},
      {"short b64_json", R"({"data":[{"b64_json":")" + kShort + R"("}]})", {}},
      {"image API link", R"({"data":[{"url":"https://cdn.example.com/x.webp"}]})", {"https://cdn.example.com/x.webp"}},
      {"Responses image generation result",
       R"({"output":[{"type":"image_generation_call","id":"ig_1","result":")" + kImage + R"("}]})", {png}},
      {"Gemini inline data in camel case",
       R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/jpeg","data":")" + kImage +
           R"("}}]}}]})",
       {"data:image/jpeg;base64," + kImage}},
      {"Gemini inline data in snake case",
       R"({"parts":[{"inline_data":{"mime_type":" IMAGE/WEBP ","data":")" + kImage + R"("}}]})",
       {"data:image/webp;base64," + kImage}},
      {"chat answer with image parts",
       R"({"choices":[{"message":{"images":[{"type":"image_url","image_url":{"url":")" + png + R"("}}]}}]})", {png}},
      {"message with an image link", R"({"type":"message","url":"https://cdn.example.com/cat.png"})",
       {"https://cdn.example.com/cat.png"}},
      {"message with a page link", R"({"type":"message","url":"https://example.com/page"})", {}},
      {"image_url without an extension", R"({"image_url":"https://cdn.example.com/render?id=7"})",
       {"https://cdn.example.com/render?id=7"}},
      {"data outside an image object", R"({"type":"message","data":")" + kImage + R"("})", {}},
      {"the same data URL twice", R"({"a":")" + png + R"(","b":[")" + png + R"("],"c":{"d":")" + png + R"("}})",
       {png}},
      {"Base64 with line breaks", R"({"b64_json":")" + kImage.substr(0, 100) + R"(\r\n)" + kImage.substr(100) + R"("})",
       {png}},
      {"ten levels deep", nested(10, R"({"b64_json":")" + kImage + R"("})"), {png}},
      {"eleven levels deep", nested(11, R"({"b64_json":")" + kImage + R"("})"), {}},
      {"event-stream lines",
       "event: x\ndata: {\"b64_json\":\"" + kImage + "\"}\n\n: comment\ndata: not json\n"
       "data: {\"image_url\":\"https://cdn.example.com/a\"}\n\ndata: [DONE]\n\n",
       {png, "https://cdn.example.com/a"}},
      {"not JSON at all", "plain text with data:image/png;base64," + kImage, {}},
      {"a member name spelt with an escape", R"({"\u006264_json":")" + kImage + R"("})", {png}},
      {"a kind spelt with escapes", R"({"type":"\u0069mage","result":")" + kImage + R"("})", {png}},
      {"inline data without a media type", R"({"INLINE_DATA":{"data":")" + kImage + R"("}})", {png}},
      {"white space and a byte-order mark before JSON", "\n \t\xEF\xBB\xBF{\"b64_json\":\"" + kImage + "\"}", {png}},
      {"JSON lines after text", "note: not json\n  {\"b64_json\":\"" + kImage + "\"}\r\n[{\"url\":\"https://c.example/b.GIF\"}]",
       {png, "https://c.example/b.GIF"}},
      {"event data after white space", "\r\n\r\ndata:   {\"b64_json\":\"" + kImage + "\"}\n\n", {png}},
      {"lines that only look like data", "dat\nda: {\"b64_json\":\"" + kImage + "\"}\n", {}},
      {"JSON without an image marker", R"({"type":"message","content":[{"type":"output_text","text":"pong"}]})", {}},
  };
}

TEST(captureResponseImages, findsImagesInTheUsualAnswerShapes) {
  for (const answerShape& c : answerShapes()) EXPECT_EQ(captured(c.body), c.sources) << c.name;
}

TEST(mayContainImageSource, looksForTheMarkersOfEverySource) {
  for (std::string_view text : {"IMAGE", "x.Png", "b64_JSON", "inlineData", "a.jpeg", "\\u0041"}) {
    EXPECT_TRUE(mayContainImageSource(text)) << text;
  }
  for (std::string_view text : {"", "imag", "b64json", "png", "https://example.com/page", "\\n"}) {
    EXPECT_FALSE(mayContainImageSource(text)) << text;
  }
}

TEST(captureResponseImages, anImageBodyIsStoredAsADataURL) {
  std::string bytes = imageBytes(3);
  EXPECT_THAT(captured(bytes, "image/png; charset=binary"), ElementsAre("data:image/png;base64," + base64Encode(bytes)));
  EXPECT_THAT(captured(bytes, "IMAGE/JPEG"), ElementsAre("data:IMAGE/JPEG;base64," + base64Encode(bytes)));
  EXPECT_THAT(captured("", "image/png"), IsEmpty());
  captureResponseImages(bytes, "image/png", nullptr);
}

TEST(extractImageSources, listsDistinctSourcesInOrder) {
  Json value = Json::parse(R"([{"image_url":"https://a.example/1"},{"image_url":"https://a.example/2"},)"
                           R"({"image_url":"https://a.example/1"}])");
  EXPECT_THAT(extractImageSources(value), ElementsAre("https://a.example/1", "https://a.example/2"));
  EXPECT_THAT(extractImageSources(Json(nullptr)), IsEmpty());
}

// Reads a body through in pieces of `piece` bytes.
std::string readAll(platform::bodyReader& body, size_t piece) {
  std::string out;
  std::string buffer(piece, '\0');
  while (true) {
    auto count = body.read(buffer.data(), buffer.size());
    if (!count || *count == 0) return out;
    out.append(buffer, 0, *count);
  }
}

TEST(captureReadCloser, passesTheBodyThroughAndCapturesAtItsEnd) {
  std::string body = R"({"data":[{"b64_json":")" + kImage + R"("}]})";
  auto store = std::make_shared<imageStore>("", nullptr);
  captureReadCloser reader(platform::stringBodyReader(body), "application/json", store);
  std::string buffer(7, '\0');
  std::string seen;
  while (true) {
    auto count = reader.read(buffer.data(), buffer.size());
    ASSERT_TRUE(count);
    if (*count == 0) break;
    EXPECT_TRUE(sourcesIn(*store).empty());
    seen.append(buffer, 0, *count);
  }
  EXPECT_EQ(seen, body);
  EXPECT_THAT(sourcesIn(*store), ElementsAre("data:image/png;base64," + kImage));
  reader.close();
  reader.close();
  EXPECT_EQ(sourcesIn(*store).size(), 1u);
}

TEST(captureReadCloser, readInPiecesCapturesWhatTheWholeAnswerHas) {
  for (const answerShape& c : answerShapes()) {
    for (size_t piece : {1, 5, 300, 1 << 16}) {
      auto store = std::make_shared<imageStore>("", nullptr);
      captureReadCloser reader(platform::stringBodyReader(c.body), "application/json", store);
      EXPECT_EQ(readAll(reader, piece), c.body);
      EXPECT_EQ(sourcesIn(*store), c.sources) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(captureReadCloser, closingEarlyCapturesWhatWasRead) {
  std::string bytes = imageBytes(4, 1000);
  auto store = std::make_shared<imageStore>("", nullptr);
  {
    captureReadCloser reader(platform::stringBodyReader(bytes), "image/png", store);
    std::string buffer(100, '\0');
    ASSERT_EQ(reader.read(buffer.data(), buffer.size()).value_or(0), 100u);
  }
  EXPECT_THAT(sourcesIn(*store), ElementsAre("data:image/png;base64," + base64Encode(bytes.substr(0, 100))));

  std::string json = R"({"data":[{"b64_json":")" + kImage + R"("}]})";
  captureReadCloser truncated(platform::stringBodyReader(json), "application/json", store);
  std::string buffer(json.size() / 2, '\0');
  ASSERT_TRUE(truncated.read(buffer.data(), buffer.size()));
  truncated.close();
  EXPECT_EQ(sourcesIn(*store).size(), 1u);
}

TEST(captureReadCloser, anAnswerOverTheCapIsNotCaptured) {
  std::string body = R"({"data":[{"b64_json":")" + kImage + R"("}],"padding":")";
  body.append(70u << 20, 'x');
  body += "\"}";
  auto store = std::make_shared<imageStore>("", nullptr);
  captureReadCloser reader(platform::stringBodyReader(body), "application/json", store);
  EXPECT_EQ(readAll(reader, 1 << 20).size(), body.size());
  EXPECT_TRUE(sourcesIn(*store).empty());

  std::string lines = "data: {\"b64_json\":\"" + kImage + "\"}\n\n";
  lines.append(70u << 20, 'x');
  captureReadCloser linesReader(platform::stringBodyReader(lines), "text/plain", store);
  EXPECT_EQ(readAll(linesReader, 1 << 20).size(), lines.size());
  EXPECT_TRUE(sourcesIn(*store).empty());

  captureReadCloser withoutStore(platform::stringBodyReader(R"({"b64_json":")" + kImage + "\"}"), "application/json",
                                 nullptr);
  EXPECT_GT(readAll(withoutStore, 64).size(), 0u);
}

}  // namespace
}  // namespace varevo
