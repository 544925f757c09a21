#include "images/image_sse.h"

#include <deque>
#include <random>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/text.h"
#include "images/image_test_support.h"

namespace varevo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::imageBytes;

const std::string kImage = base64Encode(imageBytes(1, 400));
const std::string kImageSource = "data:image/png;base64," + kImage;

struct sseEvent {
  std::string name;
  Json data;  // null when the data is not JSON
  std::string raw;
};

std::vector<sseEvent> parseEvents(std::string_view stream) {
  std::vector<sseEvent> events;
  for (size_t at = 0; at < stream.size();) {
    size_t end = stream.find("\n\n", at);
    if (end == std::string_view::npos) end = stream.size();
    sseEvent event{"", nullptr, std::string(stream.substr(at, end - at))};
    for (const std::string& line : splitString(event.raw, '\n')) {
      if (line.starts_with("event: ")) event.name = line.substr(7);
      if (line.starts_with("data: ")) event.data = Json::parse(line.substr(6), nullptr, false);
      if (event.data.is_discarded()) event.data = nullptr;
    }
    events.push_back(std::move(event));
    at = end + 2;
  }
  return events;
}

std::vector<std::string> namesOf(const std::vector<sseEvent>& events) {
  std::vector<std::string> names;
  for (const sseEvent& event : events) names.push_back(event.name.empty() ? event.raw : event.name);
  return names;
}

std::string event(std::string_view name, std::string_view data) {
  return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

const std::string kCreated = event("response.created",
    R"({"type":"response.created","response":{"id":"resp_1","model":"gpt-5.6","created_at":1700000000,"status":"in_progress","output":[]}})");
const std::string kInProgress = event("response.in_progress",
    R"({"type":"response.in_progress","response":{"id":"resp_1","model":"gpt-5.6","created_at":1700000000,"status":"in_progress","output":[]}})");
const std::string kImageAdded = event("response.output_item.added",
    R"({"type":"response.output_item.added","output_index":0,"item":{"type":"image_generation_call","id":"ig_1","status":"in_progress"}})");
const std::string kImageDone = event("response.output_item.done",
    R"({"type":"response.output_item.done","output_index":0,"item":{"type":"image_generation_call","id":"ig_1","status":"completed","result":")" +
    kImage + R"("}})");
const std::string kImageItem = R"({"type":"image_generation_call","id":"ig_1","status":"completed","result":")" + kImage + R"("})";
const std::string kMessageItem =
    R"({"type":"message","id":"msg_up","role":"assistant","status":"completed","content":[{"type":"output_text","text":"Here it is","annotations":[]}]})";
const std::string kMessageDelta = event("response.output_text.delta",
    R"({"type":"response.output_text.delta","item_id":"msg_up","output_index":1,"content_index":0,"delta":"Here it is"})");

std::string completedWith(const std::string& output) {
  return event("response.completed", R"({"type":"response.completed","response":{"id":"resp_1","model":"gpt-5.6","created_at":1700000000,"status":"in_progress","output":[)" +
                                         output + R"(],"usage":{"input_tokens":3,"output_tokens":4,"total_tokens":7}}})");
}

const std::vector<std::string> kMessageEvents = {
    "response.output_item.added", "response.content_part.added", "response.output_text.delta",
    "response.output_text.done",  "response.content_part.done",  "response.output_item.done"};

class imageSSETest : public ::testing::Test {
 protected:
  std::string rewrite(std::string_view stream) {
    std::string out;
    auto source = platform::stringBodyReader(std::string(stream));
    MaybeError failure = transformImageSSE(
        *source,
        [&](std::string_view piece) {
          out += piece;
          return MaybeError();
        },
        store.get(), log.logger());
    EXPECT_FALSE(failure) << failure->message;
    return out;
  }

  std::shared_ptr<imageStore> store = std::make_shared<imageStore>("", nullptr);
  testing::logRecorder log;
};

TEST_F(imageSSETest, aStreamWithoutImagesKeepsItsEvents) {
  std::string stream =
      "event: response.created\r\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"r\"}}\r\n\r\n\r\n\r\n"
      ": keep-alive\n\n"
      "event: ping\n\n\n"
      "data: {\"type\":\"response.output_text.delta\",\n"
      "data:  \"delta\":\"a\"}\n\n"
      "id: 7\r\r\ndata: not json\n\n"
      "data: {\"type\":\"response.output_text.delta\",\"delta\":\"tail\"}";
  std::string expected =
      "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"r\"}}\n\n"
      ": keep-alive\n\n"
      "event: ping\n\n"
      "data: {\"type\":\"response.output_text.delta\",\n"
      "data:  \"delta\":\"a\"}\n\n"
      "id: 7\ndata: not json\n\n"
      "data: {\"type\":\"response.output_text.delta\",\"delta\":\"tail\"}\n\n";
  EXPECT_EQ(rewrite(stream), expected);
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(imageSSETest, anImageBesideATextMessageOnlyLeavesTheStream) {
  std::string stream = kCreated + kInProgress + kImageAdded + kImageDone + kMessageDelta +
                       completedWith(kImageItem + "," + kMessageItem) + "data: [DONE]\n\n";
  std::string out = rewrite(stream);
  EXPECT_THAT(out, Not(HasSubstr("image_generation")));
  EXPECT_THAT(out, Not(HasSubstr(std::string(kImageGeneratedText))));
  auto events = parseEvents(out);
  EXPECT_THAT(namesOf(events), ElementsAre("response.created", "response.in_progress", "response.output_text.delta",
                                           "response.completed", "data: [DONE]"));
  const Json& response = events[3].data["response"];
  EXPECT_EQ(response["status"], "completed");
  EXPECT_EQ(response["output"], Json::array({Json::parse(kMessageItem)}));
  EXPECT_EQ(response["usage"]["total_tokens"], 7);
  EXPECT_EQ(store->listForConversation("").size(), 1u);
  EXPECT_EQ(store->listForConversation("")[0].Source, kImageSource);
  EXPECT_THAT(log.entries(), ElementsAre(std::pair<std::string, std::string>("image.stream_transformed", "events=3 response_id=resp_1")));
}

TEST_F(imageSSETest, anImageAloneEndsWithTheStandInMessage) {
  std::string out = rewrite(kCreated + kInProgress + kImageAdded + kImageDone + completedWith(kImageItem) + "data: [DONE]\n\n");
  auto events = parseEvents(out);
  std::vector<std::string> expected = {"response.created", "response.in_progress"};
  expected.insert(expected.end(), kMessageEvents.begin(), kMessageEvents.end());
  expected.insert(expected.end(), {"response.completed", "data: [DONE]"});
  ASSERT_THAT(namesOf(events), ElementsAreArray(expected));

  for (size_t i = 2; i < 8; ++i) {
    EXPECT_EQ(events[i].data["type"], events[i].name);
    EXPECT_EQ(events[i].data["output_index"], 0) << events[i].name;
  }
  EXPECT_EQ(events[2].data["item"]["id"], "msg_resp_1");
  EXPECT_EQ(events[3].data["item_id"], "msg_resp_1");
  EXPECT_EQ(events[3].data["content_index"], 0);
  EXPECT_EQ(events[4].data["delta"], kImageGeneratedText);
  EXPECT_EQ(events[5].data["text"], kImageGeneratedText);
  Json message = events[7].data["item"];
  EXPECT_EQ(message, Json::parse(R"({"id":"msg_resp_1","type":"message","status":"completed","role":"assistant",
      "content":[{"type":"output_text","text":"图片已生成，并显示在当前对话中。","annotations":[]}]})"));
  const Json& response = events[8].data["response"];
  EXPECT_EQ(response["output"], Json::array({message}));
  EXPECT_EQ(response["status"], "completed");
  EXPECT_EQ(response["id"], "resp_1");
}

TEST_F(imageSSETest, aStreamEndingWithoutCompletionGetsTheWholeSequence) {
  std::string out = rewrite(kImageDone + "data: [DONE]\n\n");
  auto events = parseEvents(out);
  std::vector<std::string> expected = {"response.created", "response.in_progress"};
  expected.insert(expected.end(), kMessageEvents.begin(), kMessageEvents.end());
  expected.insert(expected.end(), {"response.completed", "data: [DONE]"});
  ASSERT_THAT(namesOf(events), ElementsAreArray(expected));

  const Json& created = events[0].data["response"];
  std::string responseID = created["id"];
  std::smatch digits;
  ASSERT_TRUE(std::regex_match(responseID, digits, std::regex("resp_halcyra_(\\d+)"))) << responseID;
  EXPECT_EQ(events[2].data["item"]["id"], "msg_" + responseID);
  EXPECT_EQ(created["status"], "in_progress");
  EXPECT_EQ(created["output"], Json::array());
  EXPECT_EQ(created["model"], "halcyra-image");
  EXPECT_EQ(created["object"], "response");
  EXPECT_EQ(created["usage"], Json::parse(R"({"input_tokens":0,"output_tokens":0,"total_tokens":0})"));
  EXPECT_EQ(events[8].data["response"]["status"], "completed");
  EXPECT_EQ(events[8].data["response"]["output"].size(), 1u);
}

TEST_F(imageSSETest, aStreamThatStopsWithoutItsOwnEndGetsNoCompletion) {
  for (const std::string& stream : {kCreated + kImageDone, kCreated + kImageAdded + kImageDone + kMessageDelta}) {
    std::string out;
    auto source = platform::stringBodyReader(stream);
    MaybeError failure = transformImageSSE(
        *source, [&](std::string_view piece) { return out += piece, MaybeError(); }, store.get(), nullptr);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "上游事件流在完成之前结束");
    EXPECT_THAT(out, Not(HasSubstr("response.completed")));
    EXPECT_THAT(out, Not(HasSubstr("[DONE]")));
  }
}

TEST_F(imageSSETest, AnUpstreamFailureAfterAnImageStaysAFailure) {
  std::string failed = event("response.failed",
      R"({"type":"response.failed","response":{"id":"resp_1","status":"failed","output":[)" + kImageItem +
      R"(],"error":{"code":"server_error","message":"boom"}}})");
  auto events = parseEvents(rewrite(kCreated + kImageAdded + kImageDone + failed + "data: [DONE]\n\n"));
  EXPECT_THAT(namesOf(events), ElementsAre("response.created", "response.failed", "data: [DONE]"));
  EXPECT_EQ(events[1].data["response"]["output"], Json::array());
  EXPECT_EQ(events[1].data["response"]["error"]["message"], "boom");
}

TEST_F(imageSSETest, ItemsAfterARemovedImageAreRenumberedWithoutGaps) {
  std::string messageAdded = event("response.output_item.added",
      R"({"type":"response.output_item.added","output_index":1,"item":{"type":"message","id":"msg_up","role":"assistant","status":"in_progress","content":[]}})");
  std::string messageDone = event("response.output_item.done",
      R"({"type":"response.output_item.done","output_index":1,"item":)" + kMessageItem + "}");
  auto events = parseEvents(rewrite(kCreated + kImageAdded + kImageDone + messageAdded + kMessageDelta + messageDone +
                                    completedWith(kImageItem + "," + kMessageItem) + "data: [DONE]\n\n"));
  EXPECT_THAT(namesOf(events), ElementsAre("response.created", "response.output_item.added", "response.output_text.delta",
                                           "response.output_item.done", "response.completed", "data: [DONE]"));
  for (size_t i = 1; i <= 3; ++i) EXPECT_EQ(events[i].data["output_index"], 0) << events[i].name;
  EXPECT_EQ(events[2].data["delta"], "Here it is");
  EXPECT_EQ(events[4].data["response"]["output"], Json::array({Json::parse(kMessageItem)}));
}

TEST_F(imageSSETest, anImageTheStoreAlreadyHoldsAddsNoMessage) {
  ASSERT_TRUE(store->add(kImageSource));
  std::string out = rewrite(kCreated + kImageDone + completedWith(kImageItem) + "data: [DONE]\n\n");
  auto events = parseEvents(out);
  EXPECT_THAT(namesOf(events), ElementsAre("response.created", "response.completed", "data: [DONE]"));
  EXPECT_EQ(events[1].data["response"]["output"], Json::array());
}

TEST_F(imageSSETest, doneIsAlwaysOneLine) {
  EXPECT_EQ(rewrite("event: done\nid: 9\ndata:  [DONE] \n\n"), "data: [DONE]\n\n");
  auto events = parseEvents(rewrite(kImageDone + "event: done\ndata: [DONE]\n\n"));
  EXPECT_EQ(events.back().raw, "data: [DONE]");
  EXPECT_EQ(namesOf(events)[events.size() - 2], "response.completed");
  EXPECT_EQ(std::ranges::count(namesOf(events), "data: [DONE]"), 1);
}

TEST_F(imageSSETest, anImageToolInResponseCreatedIsDroppedButStartsTheAnswer) {
  std::string created = event("response.created",
      R"({"type":"response.created","response":{"id":"resp_9","model":"gpt-5.6","tools":[{"type":"image_generation"}],"output":[]}})");
  auto events = parseEvents(rewrite(created + kImageDone + "data: [DONE]\n\n"));
  std::vector<std::string> expected = kMessageEvents;
  expected.insert(expected.end(), {"response.completed", "data: [DONE]"});
  EXPECT_THAT(namesOf(events), ElementsAreArray(expected));
  EXPECT_EQ(events[0].data["item"]["id"], "msg_resp_9");
  EXPECT_EQ(events[6].data["response"]["model"], "gpt-5.6");
  EXPECT_EQ(events[6].data["response"]["id"], "resp_9");
}

TEST_F(imageSSETest, markersAreFoundHoweverTheJSONSpellsThem) {
  const std::string spellings[] = {
      R"({"type":"response.output_item.done","item":{"type":"IMAGE_GENERATION_CALL","result":")" + kImage + R"("}})",
      R"({"type":"response.output_item.done","item":{"type":"image\u005fgeneration_call","result":")" + kImage + R"("}})",
      R"({"type":"response.output_item.done","item":{"\u0074ype":"image_generation_call","result":")" + kImage + R"("}})",
  };
  for (const std::string& data : spellings) {
    store = std::make_shared<imageStore>("", nullptr);
    auto events = parseEvents(rewrite("data: " + data + "\n\ndata: [DONE]\n\n"));
    EXPECT_EQ(events.size(), 10u) << data.substr(0, 90);
    EXPECT_EQ(store->listForConversation("").size(), 1u) << data.substr(0, 90);
  }
  store = std::make_shared<imageStore>("", nullptr);
  std::string escapedCreated = R"(data: {"type":"response\u002ecreated","\u0072esponse":{"id":"resp_e","created_at":42}})";
  auto events = parseEvents(rewrite(escapedCreated + "\n\n" + kImageDone + "data: [DONE]\n\n"));
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events[1].data["item"]["id"], "msg_resp_e");
  EXPECT_EQ(events[7].data["response"]["created_at"], 42);
}

// Events of a megabyte and more are parsed with their long strings left in the input; what comes
// out and what is stored is the same as for a small image, long texts beside the image included.
TEST(imageSSERewrite, aLargeImageEventGivesWhatASmallOneGives) {
  const std::string large = base64Encode(imageBytes(9, 3 << 20));
  const std::string longMessage = std::string(kMessageItem).replace(kMessageItem.find("Here it is"), 10, std::string(100 << 10, 'w'));
  auto withImage = [&](const std::string& image) {
    std::string item = R"({"type":"image_generation_call","id":"ig_1","status":"completed","result":")" + image + R"("})";
    std::string done = event("response.output_item.done",
                             R"({"type":"response.output_item.done","output_index":0,"item":)" + item + "}");
    return std::vector<std::string>{
        kCreated + kImageAdded + done + kMessageDelta + completedWith(item + "," + kMessageItem) + "data: [DONE]\n\n",
        kCreated + done + completedWith(item) + "data: [DONE]\n\n",
        kCreated + completedWith(item) + "data: [DONE]\n\n",
        kCreated + done + "data: [DONE]",
        kCreated + done + completedWith(item).substr(0, completedWith(item).size() - 2),
        kCreated + done + completedWith(longMessage + "," + item) + "data: [DONE]\n\n",
    };
  };
  auto rewritten = [](const std::string& stream, std::vector<std::string>& sources) {
    auto store = std::make_shared<imageStore>("", nullptr);
    std::string out;
    auto source = platform::stringBodyReader(stream);
    MaybeError failure = transformImageSSE(
        *source, [&](std::string_view piece) { return out += piece, MaybeError(); }, store.get(), nullptr);
    EXPECT_FALSE(failure);
    for (const proxyImage& image : store->listForConversation("")) sources.push_back(image.Source);
    return out;
  };
  std::vector<std::string> small = withImage(kImage);
  std::vector<std::string> big = withImage(large);
  for (size_t i = 0; i < small.size(); ++i) {
    std::vector<std::string> smallSources, bigSources;
    EXPECT_EQ(rewritten(big[i], bigSources), rewritten(small[i], smallSources)) << "stream " << i;
    EXPECT_EQ(smallSources, std::vector<std::string>{kImageSource}) << "stream " << i;
    EXPECT_EQ(bigSources, std::vector<std::string>{"data:image/png;base64," + large}) << "stream " << i;
  }
}

TEST(containsImageGeneration, searchesEightLevelsBelowTheTop) {
  auto nestedMarker = [](int levels) {
    std::string text = R"({"kind":"Image_Generation_call"})";
    for (int i = 0; i < levels; ++i) text = "[" + text + "]";
    return Json::parse(R"({"a":)" + text + "}");
  };
  EXPECT_TRUE(containsImageGeneration(Json::parse(R"({"type":"image_generation_call"})")));
  EXPECT_TRUE(containsImageGeneration(nestedMarker(7)));
  EXPECT_FALSE(containsImageGeneration(nestedMarker(8)));
  EXPECT_FALSE(containsImageGeneration(Json::parse(R"({"type":"message","text":"image_generation"})")));
  EXPECT_FALSE(containsImageGeneration(Json::parse(R"({"type":["image_generation"]})")));
}

// Hands out scripted pieces, one per read (split when the reader's buffer is smaller), and
// counts the reads.
class scriptedBody : public platform::bodyReader {
 public:
  explicit scriptedBody(std::deque<Result<std::string>> pieces, int* reads, bool* closed)
      : pieces_(std::move(pieces)), reads_(reads), closed_(closed) {}
  Result<size_t> read(char* data, size_t size) override {
    ++*reads_;
    if (pieces_.empty()) return 0;
    Result<std::string>& piece = pieces_.front();
    if (!piece) return std::unexpected(piece.error());
    size_t count = piece->copy(data, size);
    piece->erase(0, count);
    if (piece->empty()) pieces_.pop_front();
    return count;
  }
  void close() override { *closed_ = true; }

 private:
  std::deque<Result<std::string>> pieces_;
  int* reads_;
  bool* closed_;
};

Result<std::string> readOnce(platform::bodyReader& body) {
  std::string buffer(1 << 16, '\0');
  auto count = body.read(buffer.data(), buffer.size());
  if (!count) return std::unexpected(count.error());
  return buffer.substr(0, *count);
}

TEST(imageCompatibleSSEBody, forwardsEachEventWhenItsBlankLineArrives) {
  int reads = 0;
  bool closed = false;
  auto body = newImageCompatibleSSEBody(
      std::make_unique<scriptedBody>(std::deque<Result<std::string>>{"event: a\ndata: {\"n\":1}\n", "\n", "data: {\"n\":2}\n\n"},
                                     &reads, &closed),
      nullptr, nullptr);
  EXPECT_EQ(readOnce(*body).value_or(""), "event: a\ndata: {\"n\":1}\n\n");
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(readOnce(*body).value_or(""), "data: {\"n\":2}\n\n");
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(readOnce(*body).value_or("?"), "");
  EXPECT_TRUE(closed);
}

TEST(imageCompatibleSSEBody, anUpstreamFailureFollowsTheEventsBeforeIt) {
  int reads = 0;
  bool closed = false;
  auto body = newImageCompatibleSSEBody(
      std::make_unique<scriptedBody>(std::deque<Result<std::string>>{"data: {\"n\":1}\n\ndata: {\"n\"", fail("reset")},
                                     &reads, &closed),
      nullptr, nullptr);
  EXPECT_EQ(readOnce(*body).value_or(""), "data: {\"n\":1}\n\n");
  auto failed = readOnce(*body);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "reset");
  EXPECT_TRUE(closed);
  EXPECT_FALSE(readOnce(*body));
}

TEST(imageCompatibleSSEBody, closingCutsTheStreamOnce) {
  int reads = 0;
  bool closed = false;
  testing::logRecorder log;
  auto store = std::make_shared<imageStore>("", nullptr);
  auto body = newImageCompatibleSSEBody(
      std::make_unique<scriptedBody>(std::deque<Result<std::string>>{kImageDone, "data: {}\n\n", "data: {}\n\n"}, &reads,
                                     &closed),
      store, log.logger());
  EXPECT_EQ(readOnce(*body).value_or("?"), "data: {}\n\n");
  body->close();
  body->close();
  EXPECT_TRUE(closed);
  auto afterClose = readOnce(*body);
  ASSERT_FALSE(afterClose);
  EXPECT_EQ(afterClose.error().kind, ErrorKind::closed);
  EXPECT_EQ(store->listForConversation("").size(), 1u);
  EXPECT_EQ(log.entries().size(), 1u);
}

TEST(imageCompatibleSSEBody, aLineOverTheLimitEndsTheStream) {
  int reads = 0;
  bool closed = false;
  std::deque<Result<std::string>> pieces{"data: {}\n\n"};
  for (size_t sent = 0; sent <= kMaxSSELineBytes; sent += 1 << 20) pieces.push_back(std::string(1 << 20, 'x'));
  auto body = newImageCompatibleSSEBody(std::make_unique<scriptedBody>(std::move(pieces), &reads, &closed), nullptr, nullptr);
  EXPECT_EQ(readOnce(*body).value_or(""), "data: {}\n\n");
  EXPECT_FALSE(readOnce(*body));
  EXPECT_TRUE(closed);
}

// Streams without images, as the framing rules say they come out: line ends without their
// carriage returns (two at most), runs of blank lines as one, "[DONE]" events as one line, and
// every other event unchanged, the last one too when the stream stops inside it.
std::string framedWithoutImages(std::string_view stream) {
  std::string out;
  std::vector<std::string> lines;
  auto endEvent = [&] {
    if (lines.empty()) return;
    if (std::ranges::count(lines, "data: [DONE]")) {
      out += "data: [DONE]\n\n";
    } else {
      for (const std::string& line : lines) out += line + "\n";
      out += "\n";
    }
    lines.clear();
  };
  for (std::string line : splitString(stream, '\n')) {
    for (int i = 0; i < 2 && line.ends_with('\r'); ++i) line.pop_back();
    if (line.empty()) {
      endEvent();
    } else {
      lines.push_back(line);
    }
  }
  endEvent();
  return out;
}

// Events of every kind the rewrite tells apart, none of them an image event.
std::string randomStream(std::mt19937& random) {
  const std::string kinds[] = {
      "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":\"token %\"}",
      "event: response.in_progress\ndata: {\"type\":\"response.in_progress\",\"response\":{\"id\":\"resp_%\"}}",
      "data: {\"type\":\"note\",\"text\":\"caf\\u00e9 %\"}",
      ": keep-alive %",
      "data: {\"a\":\ndata: %}",
      "data: not json, .c and se\" %",
      "data: a\rb %",
      "event: done\ndata: [DONE]",
      "data: " + std::string(5000, 'L') + " %",
  };
  std::string stream;
  if (random() % 8 == 0) stream += "\n";
  int events = 20 + static_cast<int>(random() % 60);
  for (int n = 0; n < events; ++n) {
    std::string text = replaceAll(kinds[random() % std::size(kinds)], "%", std::to_string(n));
    std::string lineEnd = random() % 4 == 0 ? "\r\n" : "\n";
    stream += replaceAll(text, "\n", lineEnd) + lineEnd;
    if (n + 1 < events || random() % 2) {
      for (int blank = 1 + static_cast<int>(random() % 6 == 0); blank > 0; --blank) stream += lineEnd;
    }
  }
  return stream;
}

std::deque<Result<std::string>> randomPieces(std::string_view stream, std::mt19937& random) {
  std::deque<Result<std::string>> pieces;
  const size_t kSizes[] = {1, 7, 64, 300, 4096, 9000, 70000};
  for (size_t at = 0; at < stream.size();) {
    size_t size = 1 + random() % kSizes[random() % std::size(kSizes)];
    pieces.push_back(std::string(stream.substr(at, size)));
    at += size;
  }
  return pieces;
}

TEST(imageCompatibleSSEBody, streamsWithoutImagesComeOutFramedWhateverTheReads) {
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    std::string stream = randomStream(random);
    std::string expected = framedWithoutImages(stream);
    for (size_t bufferBytes : {5, 100, 4096, 32768}) {
      int reads = 0;
      bool closed = false;
      auto body = newImageCompatibleSSEBody(
          std::make_unique<scriptedBody>(randomPieces(stream, random), &reads, &closed), nullptr, nullptr);
      std::string out;
      std::string buffer(bufferBytes, '\0');
      for (auto count = body->read(buffer.data(), buffer.size()); count && *count > 0;
           count = body->read(buffer.data(), buffer.size())) {
        out.append(buffer, 0, *count);
      }
      ASSERT_EQ(out, expected) << "round " << round << ", buffer " << bufferBytes;
    }
    std::string written;
    auto source = platform::stringBodyReader(stream);
    ASSERT_FALSE(transformImageSSE(
        *source,
        [&](std::string_view piece) {
          written += piece;
          return MaybeError();
        },
        nullptr, nullptr));
    ASSERT_EQ(written, expected) << "round " << round;
  }
}

// Each upstream piece below ends where an event does; the body hands out every event of a piece
// before it reads the next one.
TEST(imageCompatibleSSEBody, eventsLeaveWithThePieceThatEndsThem) {
  const std::string kLongEvent = "data: " + std::string(6000, 'L') + "\n\n";
  const std::string pieces[] = {
      "data: {\"n\":1}\n\ndata: {\"n\":2}\n\n",
      kLongEvent.substr(0, 3000),
      kLongEvent.substr(3000) + "data: {\"n\":3}\n\n",
      "data: {\"n\":4}\n\ndata: {\"response\":{\"id\":\"r\"}}\n\ndata: {\"n\":5}\n\n",
      "data: {\"n\":6}\r\n\r\n",
      "data: {\"n\":7}\n\n\n\ndata: {\"n\":8}\n\n",
  };
  std::deque<Result<std::string>> script(std::begin(pieces), std::end(pieces));
  int reads = 0;
  bool closed = false;
  auto body = newImageCompatibleSSEBody(std::make_unique<scriptedBody>(script, &reads, &closed), nullptr, nullptr);
  std::string buffer(32768, '\0');
  for (int piece = 0; piece < static_cast<int>(std::size(pieces)); ++piece) {
    std::string expected = framedWithoutImages(pieces[piece]);
    if (piece == 1) continue;
    if (piece == 2) expected = framedWithoutImages(kLongEvent + "data: {\"n\":3}\n\n");
    std::string out;
    while (out.size() < expected.size()) {
      auto count = body->read(buffer.data(), buffer.size());
      ASSERT_TRUE(count && *count > 0) << "piece " << piece;
      out.append(buffer, 0, *count);
      ASSERT_LE(reads, piece + 1) << "piece " << piece;
    }
    EXPECT_EQ(out, expected) << "piece " << piece;
  }
}

}  // namespace
}  // namespace varevo
