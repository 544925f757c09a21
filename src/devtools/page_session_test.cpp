#include "devtools/page_session.h"

#include <atomic>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devtools/testing/scripted_websocket_server.h"
#include "devtools/websocket_client.h"
#include "testing/log_recorder.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const bridgeScript kScript{"run();", "inPlace();", "healthy();"};

Json command(const testing::receivedFrame& frame) { return Json::parse(frame.payload); }

void reply(testing::websocketPeer& peer, const Json& command, Json result) {
  peer.sendFrame(kOpText, Json{{"id", command["id"]}, {"result", std::move(result)}}.dump());
}

// Answers the session's setup, the bridge already in place.
bool answerSetup(testing::websocketPeer& peer) {
  for (int step = 0; step < 3; ++step) {
    auto frame = peer.readFrame();
    if (!frame) return false;
    Json sent = command(*frame);
    reply(peer, sent, sent["method"] == "Runtime.evaluate" ? Json{{"result", {{"type", "boolean"}, {"value", true}}}}
                                                           : Json::object());
  }
  return true;
}

// The first connection opens a dialog that only the session can answer, then one the browser
// shows itself, then drops; the second connection is kept.
TEST(PageSession, AnswersDialogsThePageWouldStallOnAndReopensADroppedConnection) {
  std::atomic<int> connections = 0;
  std::vector<Json> answers;
  std::mutex mutex;
  testing::scriptedWebSocketServer server([&](testing::websocketPeer& peer) {
    int connection = ++connections;
    if (!answerSetup(peer)) return;
    if (connection > 1) return peer.waitForClose();
    for (bool browserShowsIt : {false, true}) {
      peer.sendFrame(kOpText, Json{{"method", "Page.javascriptDialogOpening"},
                                   {"params", {{"type", "confirm"}, {"hasBrowserHandler", browserShowsIt}}}}
                                  .dump());
    }
    peer.sendFrame(kOpText, Json{{"method", "Page.javascriptDialogOpening"},
                                 {"params", {{"type", "alert"}, {"hasBrowserHandler", false}}}}
                                .dump());
    for (int i = 0; i < 2; ++i) {
      auto frame = peer.readFrame();
      if (!frame) return;
      std::lock_guard lock(mutex);
      answers.push_back(command(*frame)["params"]);
    }
  });
  testing::logRecorder events;
  {
    pageSession session({.ID = "PAGE-1", .Type = "page", .WebSocketDebuggerURL = server.url()}, kScript, events.logger(),
                        {.reconnect = 20ms, .reconnectLimit = 40ms});
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(session.state().registered == 2 && session.state().open) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(session.state().registered, 2);
    EXPECT_EQ(session.state().attempts, 2);
  }
  server.waitForScripts();
  EXPECT_EQ(connections, 2);
  std::lock_guard lock(mutex);
  EXPECT_THAT(answers, ElementsAre(Json{{"accept", false}}, Json{{"accept", true}}));
  EXPECT_THAT(events.details("varevo.session_reopened"), ElementsAre("target=PAGE-1 count=1"));
}

}  // namespace
}  // namespace varevo
