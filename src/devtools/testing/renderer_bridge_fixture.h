// Test support for the renderer bridge script (native build only): one headless Chromium per
// test suite, a loopback server for the Codex-like fixture page in testdata/renderer, and a
// stand-in local proxy whose image routes are the proxy's own over a real image store. The script
// is injected through the project's DevTools client exactly as the launch flows inject it.
#pragma once

#ifndef _WIN32

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/url_encoding.h"
#include "devtools/renderer_bridge_script.h"
#include "devtools/renderer_injection.h"
#include "devtools/runtime_evaluate.h"
#include "devtools/testing/peer_process.h"
#include "images/image_routes.h"
#include "images/image_store.h"
#include "platform/files.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo::testing {

inline constexpr std::string_view kBridgeToken = "bridge-token-7f3a";

inline std::string contentTypeOf(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

// The fixture page's files under /renderer/, and POST /echo, which answers its body as JSON so
// that a page can fetch any model-list shape.
class fixturePageServer {
 public:
  fixturePageServer() : server_(serve) {}
  std::string pageURL(std::string_view query) const {
    return server_.origin() + "/renderer/index.html" + (query.empty() ? "" : "?" + std::string(query));
  }
  std::string origin() const { return server_.origin(); }

 private:
  static void serve(const recordedRequest& request, responseWriter& writer) {
    if (request.path == "/echo") {
      writer.respond(200, {{"Content-Type", "application/json"}}, request.body);
      return;
    }
    std::string_view path = request.path;
    if (!path.starts_with("/renderer/") || path.find("..") != std::string_view::npos) {
      writer.respond(404, {}, "not found");
      return;
    }
    auto file = platform::readFile(devtoolsSourceFolder() + "/testdata" + std::string(path), 1 << 20);
    if (!file) {
      writer.respond(404, {}, "not found");
      return;
    }
    writer.respond(200, {{"Content-Type", contentTypeOf(path)}, {"Cache-Control", "no-store"}}, *file);
  }

  loopbackServer server_;
};

// The local proxy as the page sees it: the activity snapshot (set by the test) and the image
// routes over a real store, all behind the access token and with the proxy's CORS headers.
class standInProxy {
 public:
  standInProxy() : server_([this](const recordedRequest& request, responseWriter& writer) { serve(request, writer); }) {
    std::lock_guard lock(mutex_);
    store_ = std::make_shared<imageStore>(folder_.path(), Logger{}, server_.origin(), std::string(kBridgeToken));
  }

  std::string origin() const { return server_.origin(); }
  std::shared_ptr<imageStore> store() const {
    std::lock_guard lock(mutex_);
    return store_;
  }
  // A null snapshot makes the activity route fail.
  void setActivity(Json snapshot) {
    std::lock_guard lock(mutex_);
    activity_ = std::move(snapshot);
  }
  std::vector<recordedRequest> requests() const { return server_.requests(); }

 private:
  static platform::headerList corsHeaders() {
    return {{"Access-Control-Allow-Origin", "*"},
            {"Access-Control-Allow-Headers", "Content-Type"},
            {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"}};
  }

  void serveActivity(const recordedRequest& request, responseWriter& writer) {
    if (queryValue(request.query, "token") != kBridgeToken) {
      writer.respond(403, corsHeaders(), "forbidden");
      return;
    }
    auto headers = corsHeaders();
    std::lock_guard lock(mutex_);
    if (activity_.is_null()) {
      writer.respond(503, headers, "unavailable");
      return;
    }
    headers.set("Content-Type", "application/json");
    writer.respond(200, headers, activity_.dump() + "\n");
  }

  void serve(const recordedRequest& request, responseWriter& writer) {
    if (request.path == "/halcyra/activity") return serveActivity(request, writer);
    auto store = this->store();
    imageRouteRequest routeRequest{request.method, request.query, request.headers, request.body};
    std::string_view path = request.path;
    platform::httpResponse answer;
    if (path == "/halcyra/images") {
      answer = imagesRoute(*store, kBridgeToken, routeRequest);
    } else if (path == "/halcyra/associate") {
      answer = associateRoute(*store, kBridgeToken, routeRequest);
    } else if (path.starts_with("/halcyra/image/")) {
      answer = imageFileRoute(*store, kBridgeToken, routeRequest, path.substr(15), false);
    } else if (path.starts_with("/halcyra/download/")) {
      answer = imageFileRoute(*store, kBridgeToken, routeRequest, path.substr(18), true);
    } else {
      writer.respond(404, corsHeaders(), "not found");
      return;
    }
    auto body = answer.body ? platform::readUpTo(*answer.body, 16 << 20) : Result<std::string>(std::string());
    if (answer.body) answer.body->close();
    writer.respond(answer.status, answer.headers, body ? *body : std::string());
  }

  temporaryFolder folder_;
  mutable std::mutex mutex_;
  Json activity_ = {{"active", false}};
  std::shared_ptr<imageStore> store_;
  loopbackServer server_;  // last, so that its threads end before the members they use
};

// A 2x2 PNG, small enough to read and large enough to lay out.
inline constexpr std::string_view kTinyPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACAQMAAABIeJ9nAAAAA1BMVEUzZswgIiSpAAAADElEQVQI12NgYGAAAAAEAAEn"
    "NCcKAAAAAElFTkSuQmCC";

// Polls until the condition holds; generous, since the machine may be loaded.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return condition();
}

// One fixture page per test in a browser shared by the suite.
class RendererBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { browser_ = new headlessChromium(); }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(browser_->ready()) << browser_->startupLog(); }
  void TearDown() override {
    if (!pageID_.empty()) browser_->closePage(pageID_);
  }

  // Opens the fixture page with the query and waits until it has loaded (a new page shows
  // about:blank first).
  void open(std::string_view query = "") {
    std::string url = pages_.pageURL(query);
    std::string escaped;  // /json/new takes the address as its whole, percent-decoded query
    for (char c : url) escaped += c == '&' ? std::string("%26") : std::string(1, c);
    pageID_ = browser_->openPage(escaped);
    ASSERT_FALSE(pageID_.empty());
    ASSERT_TRUE(eventually([&] {
      socket_ = browser_->pageSocketUrl(pageID_);
      return !socket_.empty() &&
             value("location.href === " + Json(url).dump() + " && document.readyState === 'complete'") == true;
    }));
  }

  // The test inputs: the stand-in proxy's origin and the waits, shortened where `timings` says.
  std::string testInputs(const Json& timings) const {
    return "window.__HALCYRA_PROXY_ORIGIN__=" + Json(proxy_.origin()).dump() + ";window.__HALCYRA_TIMINGS__=" +
           timings.dump() + ";\n";
  }

  relayInjection injection(std::vector<std::string> models = {"gpt-5.6-kemo", "halcyra-auto"},
                           std::string defaultModel = "halcyra-auto") const {
    return {.models = std::move(models), .defaultModel = std::move(defaultModel),
            .proxyToken = std::string(kBridgeToken), .script = std::string(embedded::rendererBridgeScript())};
  }

  void injectRelay(const relayInjection& relay, const Json& timings = Json::object()) {
    auto error = evaluateTarget(socket_, testInputs(timings) + rendererExpression(relay));
    ASSERT_FALSE(error) << error->message;
  }
  void injectRelay(const Json& timings = Json::object()) { injectRelay(injection(), timings); }

  void injectLocalizationOnly(const Json& timings = Json::object()) {
    auto error = evaluateTarget(socket_, testInputs(timings) + localizationOnlyExpression(embedded::rendererBridgeScript()));
    ASSERT_FALSE(error) << error->message;
  }

  // Reloads the page, as a restart of Codex gives a new document, and waits for it.
  void reload() {
    value("window.__beforeReload = true");
    value("location.reload()");
    ASSERT_TRUE(eventually([&] { return value("!window.__beforeReload && document.readyState === 'complete'") == true; }));
  }

  Json value(const std::string& expression) {
    auto result = evaluateOnce(socket_, evaluateParams(expression));
    if (!result) return Json("evaluation failed: " + result.error().message);
    if (auto details = exceptionDetailsText(*result)) return Json("exception: " + *details);
    return evaluatedValue(*result);
  }
  // The value of a promise, with the page's JSON encoding in between.
  Json awaited(const std::string& expression) {
    auto result = evaluateOnce(socket_, evaluateParams("Promise.resolve(" + expression + ").then(JSON.stringify)", true));
    if (!result) return Json("evaluation failed: " + result.error().message);
    if (auto details = exceptionDetailsText(*result)) return Json("exception: " + *details);
    const Json& text = evaluatedValue(*result);
    auto parsed = text.is_string() ? parseJson(text.get<std::string>()) : Result<Json>(Json());
    return parsed ? *parsed : Json();
  }
  bool becomes(const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return eventually([&] { return value(expression) == true; }, limit);
  }
  // Waits for `count` more relay refreshes to finish.
  bool refreshesPass(int count) {
    Json start = value("window.__halcyraCodexVarevoStatus ? window.__halcyraCodexVarevoStatus.heartbeat : 0");
    if (!start.is_number()) return false;
    for (int i = 0; i < count; ++i) {
      std::string since = std::to_string(start.get<int64_t>());
      if (!becomes("window.__halcyraCodexVarevoStatus.heartbeat > " + since)) return false;
      start = value("window.__halcyraCodexVarevoStatus.heartbeat");
      if (!start.is_number()) return false;
    }
    return true;
  }

  static inline headlessChromium* browser_ = nullptr;
  fixturePageServer pages_;
  standInProxy proxy_;
  std::string pageID_;
  std::string socket_;
};

}  // namespace varevo::testing

#endif  // _WIN32
