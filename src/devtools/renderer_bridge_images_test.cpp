// The renderer bridge script's generated images and request progress in a real headless
// Chromium, against a stand-in proxy whose image routes and store are the proxy's own
// (native build only).
#ifndef _WIN32

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/stop_signal.h"
#include "devtools/image_delivery.h"
#include "devtools/testing/renderer_bridge_fixture.h"

namespace varevo {
namespace {

class RendererBridgeImages : public testing::RendererBridgeTest {
 protected:
  // Adds the image to the proxy's store and gives its record.
  proxyImage storedImage(std::string_view source = testing::kTinyPng) {
    auto store = proxy_.store();
    if (!store->add(source)) {
      ADD_FAILURE() << "the store did not take the image";
      return {};
    }
    return store->listForConversation("").back();
  }

  // Hands the records to the page as the delivery task does; gives the page's answer.
  Json push(const std::vector<proxyImage>& images) { return value(imageDeliveryExpression(images)); }

  std::vector<std::string> idsBoundTo(std::string_view conversationKey) {
    std::vector<std::string> ids;
    for (const auto& image : proxy_.store()->listForConversation(conversationKey)) ids.push_back(image.ID);
    return ids;
  }

  static constexpr const char* kVisibleCards =
      "Array.from(document.querySelectorAll('[data-halcyra-image-key]')).filter((c) => c.style.display !== 'none').length";
};

TEST_F(RendererBridgeImages, ImagesPushedTwiceAreHeldAndShownOnceInTheirConversation) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay({{"refreshInterval", 100}}));
  proxyImage image = storedImage();
  EXPECT_EQ(push({image}), 1);
  EXPECT_EQ(push({image}), 1);
  ASSERT_TRUE(becomes(std::string(kVisibleCards) + " === 1"));
  EXPECT_TRUE(testing::eventually([&] { return idsBoundTo("thread:t-1") == std::vector<std::string>{image.ID}; }));
  EXPECT_EQ(value("document.querySelector('[data-halcyra-image-key]').closest(\"[data-message-author-role='assistant']\") !== null"),
            true);
  EXPECT_TRUE(becomes("document.querySelector('[data-halcyra-image-key] img').naturalWidth === 2"))
      << "the image route answers with the token";
  EXPECT_EQ(value("window.__halcyraGeneratedImages.map((r) => [r.id, r.conversationKey, r.fileName])"),
            Json({{image.ID, "thread:t-1", image.FileName}}));

  // The poll keeps finding the bound image; its own answers are not taken for new images.
  ASSERT_TRUE(refreshesPass(3));
  EXPECT_EQ(value("window.__halcyraGeneratedImages.length"), 1);
  EXPECT_EQ(value("document.querySelectorAll('[data-halcyra-image-key]').length"), 1);
}

TEST_F(RendererBridgeImages, PushedImagesOfOtherConversationsOrUnsafeSourcesAreNotHeld) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay());
  proxyImage elsewhere = storedImage();
  elsewhere.ConversationKey = "thread:t-2";
  proxyImage script{.ID = "0123456789abcdef01234567", .Source = "javascript:window.__pwned=1"};
  proxyImage markup{.ID = "abcdef0123456789abcdef01",
                    .Source = "data:image/png;base64,AAAA\"><img src=x onerror=\"window.__pwned=1\">",
                    .DownloadURL = "javascript:window.__pwned=1",
                    .FileName = "<b>x</b>.png"};
  EXPECT_EQ(push({elsewhere, script, markup}), 1);
  EXPECT_EQ(value("window.__halcyraGeneratedImages.map((r) => [r.id, r.downloadURL === r.source])"),
            Json::array({Json::array({markup.ID, true})}));
  ASSERT_TRUE(becomes("document.querySelectorAll('[data-halcyra-image-key]').length === 1"));
  EXPECT_EQ(value("document.querySelectorAll('[data-halcyra-image-key] img').length"), 1);
  EXPECT_EQ(value("window.__pwned === undefined"), true);
}

TEST_F(RendererBridgeImages, CardsAreHiddenInOtherConversationsAndShownOnReturn) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay({{"refreshInterval", 100}}));
  proxyImage image = storedImage();
  value("window.fixture.openBare('t-1')");
  push({image});
  ASSERT_TRUE(becomes(std::string(kVisibleCards) + " === 1"));
  ASSERT_TRUE(testing::eventually([&] { return !idsBoundTo("thread:t-1").empty(); }));

  // Placed before the composer, the card outlives the conversation area's re-rendering.
  value("window.fixture.open('t-2')");
  EXPECT_TRUE(becomes("document.querySelectorAll('[data-halcyra-image-key]').length === 1 && " +
                      std::string(kVisibleCards) + " === 0"));
  value("window.fixture.open('t-1')");
  EXPECT_TRUE(becomes(std::string(kVisibleCards) + " === 1"));

  // Inside an answer, the card goes with the answer and is mounted again on return.
  value("document.querySelectorAll('[data-halcyra-image-key]').forEach((c) => c.remove()); true");
  EXPECT_TRUE(becomes("document.querySelector(\"[data-message-author-role='assistant'] [data-halcyra-image-key]\") !== null"));
  value("window.fixture.open('t-2')");
  ASSERT_TRUE(refreshesPass(2));
  EXPECT_EQ(value(kVisibleCards), 0);
  value("window.fixture.open('t-1')");
  EXPECT_TRUE(becomes("document.querySelector(\"[data-message-author-role='assistant'] [data-halcyra-image-key]\") !== null"));
  EXPECT_EQ(value(kVisibleCards), 1);
}

TEST_F(RendererBridgeImages, ADraftsImagesAreBoundToTheThreadTheDraftBecomes) {
  ASSERT_NO_FATAL_FAILURE(open());
  value("window.fixture.open('')");
  ASSERT_NO_FATAL_FAILURE(injectRelay({{"refreshInterval", 100}}));
  ASSERT_TRUE(refreshesPass(1));
  Json draft = value("sessionStorage.getItem('halcyra.conversation.draft')");
  ASSERT_TRUE(draft.is_string() && draft.get<std::string>().starts_with("draft-")) << draft.dump();
  std::string draftKey = "draft:" + draft.get<std::string>();

  proxyImage image = storedImage();
  push({image});
  ASSERT_TRUE(testing::eventually([&] { return idsBoundTo(draftKey) == std::vector<std::string>{image.ID}; }));
  value("window.fixture.open('t-2')");
  EXPECT_TRUE(testing::eventually([&] { return idsBoundTo("thread:t-2") == std::vector<std::string>{image.ID}; }));
  EXPECT_TRUE(becomes("window.__halcyraGeneratedImages[0].conversationKey === 'thread:t-2'"));
  EXPECT_TRUE(becomes(std::string(kVisibleCards) + " === 1"));
}

TEST_F(RendererBridgeImages, CardGoesIntoTheAnswerElseBeforeTheComposerElseIntoATray) {
  struct placement {
    const char* page;
    const char* check;
  };
  const placement placements[] = {
      {"true", "card.parentElement.matches(\"[data-message-author-role='assistant']\")"},
      {"window.fixture.openBare('t-1')", "card.nextElementSibling && card.nextElementSibling.matches('.composer-footer')"},
      {"window.fixture.openBare('t-1'); window.fixture.removeComposer()",
       "card.parentElement.hasAttribute('data-halcyra-image-tray') && "
       "getComputedStyle(card.parentElement).position === 'fixed' && card.parentElement.style.zIndex === '2147483640'"},
  };
  proxyImage image = storedImage();
  for (const auto& place : placements) {
    SCOPED_TRACE(place.page);
    ASSERT_NO_FATAL_FAILURE(open());
    value(place.page);
    ASSERT_NO_FATAL_FAILURE(injectRelay());
    push({image});
    ASSERT_TRUE(becomes("document.querySelector('[data-halcyra-image-key]') !== null"));
    EXPECT_EQ(value(std::string("(() => { const card = document.querySelector('[data-halcyra-image-key]'); return ") +
                    place.check + "; })()"),
              true);
    browser_->closePage(pageID_);
    pageID_.clear();
  }
}

TEST_F(RendererBridgeImages, APageWithoutImagesRecoversTheNewestUnclaimedDraftImageOnce) {
  proxyImage older = storedImage(std::string(testing::kTinyPng) + "AA");
  proxyImage claimed = storedImage(std::string(testing::kTinyPng) + "BBBB");
  proxyImage newest = storedImage();
  auto store = proxy_.store();
  store->associate({older.ID}, "draft:draft-1-aa");
  store->associate({claimed.ID}, "thread:t-7");
  store->associate({newest.ID}, "draft:draft-2-bb");

  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay({{"refreshInterval", 100}}));
  EXPECT_TRUE(testing::eventually([&] { return idsBoundTo("thread:t-1") == std::vector<std::string>{newest.ID}; }));
  EXPECT_TRUE(becomes(std::string(kVisibleCards) + " === 1"));
  ASSERT_TRUE(refreshesPass(3));
  EXPECT_EQ(idsBoundTo("draft:draft-1-aa"), std::vector<std::string>{older.ID}) << "recovery runs once per page";
}

TEST_F(RendererBridgeImages, CapturesImagesFromThePagesOwnDataOnly) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay());
  std::string base64(300, 'A');
  std::string data = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
  auto nested = [&](int depth) {
    Json value = data;
    for (int i = 0; i < depth; ++i) value = Json::array({value});
    return value;
  };
  struct capture {
    const char* name;
    Json answer;
    std::vector<std::string> captured;
  };
  const capture captures[] = {
      {"image generation result", {{"output", {{{"type", "image_generation_call"}, {"result", base64}}}}},
       {"data:image/png;base64," + base64}},
      {"Base64 with line breaks and its media type",
       {{"inline_data", {{"mime_type", "image/webp"}, {"data", base64.substr(0, 150) + "\r\n" + base64.substr(150)}}}},
       {"data:image/webp;base64," + base64}},
      {"short Base64 is text", {{"b64_json", "AAAA"}}, {}},
      {"links of image members", {{"type", "output_image"}, {"image_url", "https://images.test/a?sig=1"}},
       {"https://images.test/a?sig=1"}},
      {"picture addresses", {{"url", "https://images.test/b.PNG?x=1"}, {"src", "https://images.test/page.html"}},
       {"https://images.test/b.PNG?x=1"}},
      {"other schemes", {{"image_url", "javascript:alert(1)"}, {"text", "data:text/html,<b>x</b>"}}, {}},
      {"nine levels deep", nested(9), {data}},
  };
  for (const auto& item : captures) {
    value("window.__halcyraGeneratedImages.length = 0; true");
    awaited("fetch('/echo', {method: 'POST', body: " + Json(item.answer.dump()).dump() + "}).then((r) => r.json())");
    EXPECT_EQ(value("window.__halcyraGeneratedImages.map((r) => r.source)"), Json(item.captured)) << item.name;
  }
  value("window.__halcyraGeneratedImages.length = 0; window.postMessage({type: 'image', url: 'https://images.test/c'}, '*'); true");
  EXPECT_TRUE(becomes("window.__halcyraGeneratedImages.length === 1"));
}

TEST_F(RendererBridgeImages, CaptureStopsDeeperThanNineLevels) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay());
  Json deep = "data:image/gif;base64,R0lGODlhAQABAIAAAAUEBAAAACwAAAAAAQABAAACAkQBADs=";
  for (int i = 0; i < 10; ++i) deep = Json::array({deep});
  awaited("fetch('/echo', {method: 'POST', body: " + Json(deep.dump()).dump() + "}).then((r) => r.json())");
  EXPECT_EQ(value("window.__halcyraGeneratedImages.length"), 0);
}

struct pillCase {
  Json activity;
  const char* text;  // nullptr: no pill
};

TEST_F(RendererBridgeImages, ProgressPillShowsTheModelTheStageAndTheSeconds) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay({{"refreshInterval", 100}}));
  const pillCase cases[] = {
      {{{"active", true}, {"model", "gpt-5.6-kemo"}, {"elapsed_ms", 44999}}, "gpt-5.6-kemo 正在分析 · 44秒"},
      {{{"active", true}, {"model", "gpt-5.6-kemo"}, {"elapsed_ms", 45000}}, "gpt-5.6-kemo 仍在处理，正在等待首次响应 · 45秒"},
      {{{"active", true}, {"model", "GROK-4.6"}, {"stage", "streaming"}, {"elapsed_ms", 3200}}, "Grok 正在返回结果 · 3秒"},
      {{{"active", true}, {"model", "x-grok"}, {"stage", "tool"}, {"elapsed_ms", 61000}}, "Grok 正在执行文件工具 · 61秒"},
      {{{"active", true}, {"elapsed_ms", -5}}, "模型 正在分析 · 0秒"},
      {{{"active", false}, {"model", "gpt-5.6-kemo"}}, nullptr},
      {{{"active", true}, {"model", "gpt-5.6-kemo"}, {"stage", "streaming"}, {"elapsed_ms", 1000}}, "gpt-5.6-kemo 正在返回结果 · 1秒"},
      {Json(), nullptr},
  };
  for (const auto& item : cases) {
    proxy_.setActivity(item.activity);
    if (item.text) {
      EXPECT_TRUE(becomes("(document.querySelector('[data-halcyra-request-activity]') || {}).textContent === " +
                          Json(item.text).dump()))
          << item.activity.dump();
    } else {
      EXPECT_TRUE(becomes("document.querySelector('[data-halcyra-request-activity]') === null")) << item.activity.dump();
    }
  }
  proxy_.setActivity({{"active", true}, {"model", "m"}, {"elapsed_ms", 0}});
  ASSERT_TRUE(becomes("document.querySelector('[data-halcyra-request-activity]') !== null"));
  EXPECT_EQ(value("(() => { const pill = document.querySelector('[data-halcyra-request-activity]'); const style = getComputedStyle(pill);"
                  "return [pill.parentElement === document.body, pill.getAttribute('role'), pill.getAttribute('aria-live'),"
                  " style.position, style.zIndex, style.pointerEvents, style.bottom, style.whiteSpace]; })()"),
            Json({true, "status", "polite", "fixed", "2147483642", "none", "92px", "nowrap"}));
  EXPECT_EQ(value("document.querySelectorAll('[data-halcyra-request-activity]').length"), 1);
}

TEST_F(RendererBridgeImages, DownloadFetchesTheOriginalAndReportsFailures) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay({{"downloadLabel", 400}}));
  proxyImage image = storedImage();
  proxyImage missing = image;
  missing.ID = "fedcba9876543210fedcba98";
  missing.Source = std::string(testing::kTinyPng) + "CC";
  missing.DownloadURL = proxy_.origin() + "/halcyra/download/" + missing.ID + "?token=" + std::string(testing::kBridgeToken);
  push({image, missing});
  ASSERT_TRUE(becomes("document.querySelectorAll('[data-halcyra-image-key]').length === 2"));

  const char* click =
      "(() => { const buttons = Array.from(document.querySelectorAll('[data-halcyra-image-key] button'))"
      ".filter((b) => b.textContent === '下载原图'); buttons.forEach((b) => b.click()); return buttons.length; })()";
  EXPECT_EQ(value(click), 2);
  const char* labels =
      "Array.from(document.querySelectorAll('[data-halcyra-image-key]'), (card) => card.querySelectorAll('button')[1].textContent)";
  EXPECT_TRUE(becomes(std::string(labels) + ".join('|') === '已开始下载|下载失败，请重试'"));
  EXPECT_TRUE(becomes(std::string(labels) + ".join('|') === '下载原图|下载原图'"));
  bool fetched = false;
  for (const auto& request : proxy_.requests()) {
    if (request.path == "/halcyra/download/" + image.ID) fetched = request.query == "token=" + std::string(testing::kBridgeToken);
  }
  EXPECT_TRUE(fetched);
}

TEST_F(RendererBridgeImages, CardButtonsCollapseTheImageAndReturnToTheComposer) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay(Json{{"focusDelay", 0}}));
  push({storedImage()});
  ASSERT_TRUE(becomes("document.querySelector('[data-halcyra-image-key]') !== null"));
  value("window.__card = document.querySelector('[data-halcyra-image-key]');"
        "window.__buttons = window.__card.querySelectorAll('button');"
        "window.__picture = window.__card.querySelector('img'); true");
  EXPECT_EQ(value("[window.__buttons.length, window.__buttons[0].textContent, window.__buttons[1].textContent,"
                  " window.__buttons[2].textContent, window.__picture.alt, window.__picture.getAttribute('loading')]"),
            Json({3, "折叠图片", "下载原图", "继续对话", "生成的图片", "eager"}));

  EXPECT_EQ(value("window.__buttons[0].click();"
                  "[window.__buttons[0].textContent, window.__picture.offsetHeight, document.activeElement.id]"),
            Json({"展开图片", 0, "prompt"}));
  EXPECT_EQ(value("document.getElementById('send').focus(); window.__buttons[0].click();"
                  "[window.__buttons[0].textContent, window.__picture.offsetHeight > 0, document.activeElement.id]"),
            Json({"折叠图片", true, "send"}));
  value("window.__buttons[2].click(); true");
  EXPECT_TRUE(becomes("document.activeElement.id === 'prompt'"));
}

TEST_F(RendererBridgeImages, TheDeliveryTaskHandsNewImagesToThePage) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay());
  int64_t startedAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  stopSignal stop;
  std::thread delivery([&, store = proxy_.store()] {
    syncProxyImagesToCodex(browser_->port(), store, stop, startedAt, Logger{}, {.tick = std::chrono::milliseconds(100)});
  });
  proxyImage image = storedImage();
  EXPECT_TRUE(becomes(std::string(kVisibleCards) + " === 1"));
  EXPECT_TRUE(testing::eventually([&] { return idsBoundTo("thread:t-1") == std::vector<std::string>{image.ID}; }));
  stop.raise();
  delivery.join();
}

}  // namespace
}  // namespace varevo

#endif  // _WIN32
