// The page sessions with the real renderer bridge in the Codex-like fixture page (native build
// only): the bridge is in place before the page's first script on every reload and navigation,
// in both modes, and a page that opens later gets its session too.
#ifndef _WIN32

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "devtools/renderer_bridge.h"
#include "devtools/testing/renderer_bridge_fixture.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;

constexpr bridgeTiming kQuickBridge{.listInterval = 200ms, .eventedListInterval = 1000ms};

class RendererPageSessions : public testing::RendererBridgeTest {
 protected:
  void TearDown() override {
    bridge_.reset();
    RendererBridgeTest::TearDown();
  }

  void startBridge(bridgeScript script, bridgeTiming timing = kQuickBridge) {
    script.expression = testInputs(Json::object()) + script.expression;
    bridge_ = std::make_unique<rendererBridge>(browser_->port(), std::move(script), nullptr, timing);
  }
  void startRelayBridge() { startBridge(*relayBridgeScript(injection())); }
  void startLocalizationBridge() { startBridge(localizationBridgeScript(embedded::rendererBridgeScript())); }

  bool sessionRegistered() {
    return testing::eventually([&] {
      for (const auto& page : bridge_->pages()) {
        if (page.ID == pageID_ && page.state.registered > 0) return true;
      }
      return false;
    });
  }

  // What the page's first script found, after the current document has loaded.
  Json firstScript() {
    Json text = value("JSON.stringify(window.__fixtureFirstScript)");
    auto parsed = text.is_string() ? parseJson(text.get<std::string>()) : Result<Json>(Json());
    return parsed ? *parsed : Json();
  }

  void navigate(const std::string& url) {
    value("window.__beforeReload = true; location.href = " + Json(url).dump());
    ASSERT_TRUE(becomes("!window.__beforeReload && location.href === " + Json(url).dump() +
                        " && document.readyState === 'complete'"));
  }

  // Reloads, then navigates within the site and to another site (a new renderer process).
  void expectBridgeAtEveryDocumentStart(const std::string& mode) {
    std::string otherSite = pages_.pageURL("statsig=manual");
    otherSite.replace(otherSite.find("127.0.0.1"), 9, "localhost");
    for (int step = 0; step < 4; ++step) {
      if (step < 2) {
        ASSERT_NO_FATAL_FAILURE(reload());
      } else {
        ASSERT_NO_FATAL_FAILURE(navigate(step == 2 ? pages_.pageURL("app-server=none") : otherSite));
        // The session may have been moved to the new process: the address stays that of the target.
        socket_ = browser_->pageSocketUrl(pageID_);
      }
      Json first = firstScript();
      EXPECT_EQ(first["version"], "1.5.1") << step << " " << first.dump();
      EXPECT_EQ(first["mode"], mode) << step;
      EXPECT_EQ(first["locale"], true) << step;
      EXPECT_EQ(first["language"], "zh-CN") << step;
      EXPECT_EQ(first["jsonHooked"], mode == "relay") << step;
      EXPECT_TRUE(becomes("window.__halcyraChineseLocaleStatus.active === true")) << step;
    }
  }

  std::unique_ptr<rendererBridge> bridge_;
};

TEST_F(RendererPageSessions, RelayBridgeIsInPlaceBeforeThePagesFirstScript) {
  ASSERT_NO_FATAL_FAILURE(open());
  startRelayBridge();
  ASSERT_TRUE(sessionRegistered());
  EXPECT_TRUE(becomes("window.__halcyraCodexVarevoMode === 'relay'"));
  ASSERT_NO_FATAL_FAILURE(expectBridgeAtEveryDocumentStart("relay"));
  EXPECT_TRUE(becomes("window.__halcyraCodexVarevoStatus.models === 2"));
}

TEST_F(RendererPageSessions, LocalizationOnlyBridgeIsInPlaceBeforeThePagesFirstScript) {
  ASSERT_NO_FATAL_FAILURE(open());
  startLocalizationBridge();
  ASSERT_TRUE(sessionRegistered());
  EXPECT_TRUE(becomes("window.__halcyraCodexVarevoMode === 'localization'"));
  ASSERT_NO_FATAL_FAILURE(expectBridgeAtEveryDocumentStart("localization"));
  EXPECT_EQ(value("window.__halcyraCodexVarevoStatus === undefined"), true);
}

TEST_F(RendererPageSessions, TheFirstModelListFetchOfAFreshDocumentIsPatched) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(awaited("window.__fixtureFirstModels"), Json({"gpt-5.5"}));
  startRelayBridge();
  ASSERT_TRUE(sessionRegistered());
  ASSERT_NO_FATAL_FAILURE(reload());
  EXPECT_EQ(awaited("window.__fixtureFirstModels"), Json({"gpt-5.5", "gpt-5.6-kemo", "halcyra-auto"}));
}

TEST_F(RendererPageSessions, APageThatOpensLaterGetsItsSession) {
  startRelayBridge();
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(sessionRegistered());
  EXPECT_TRUE(becomes("window.__halcyraCodexVarevoInstalled === '1.5.1'"));
  ASSERT_NO_FATAL_FAILURE(reload());
  EXPECT_EQ(firstScript()["version"], "1.5.1");
  // Its session ends with the page.
  browser_->closePage(pageID_);
  std::string closed = std::exchange(pageID_, "");
  EXPECT_TRUE(testing::eventually([&] {
    for (const auto& page : bridge_->pages()) {
      if (page.ID == closed) return false;
    }
    return true;
  }));
}

// With the list read only once a minute, only the browser endpoint's target events can bring the
// new page its session in time.
TEST_F(RendererPageSessions, ThePageThatOpensLaterIsFoundThroughTheBrowsersTargetEvents) {
  startBridge(*relayBridgeScript(injection()), {.listInterval = 60s, .eventedListInterval = 60s});
  std::this_thread::sleep_for(500ms);
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(sessionRegistered());
  EXPECT_TRUE(becomes("window.__halcyraCodexVarevoInstalled === '1.5.1'"));
}

}  // namespace
}  // namespace varevo

#endif  // _WIN32
