// A renderer endpoint without a browser: /json/list on a loopback HTTP server, and pages on a
// scripted WebSocket server that record the commands each page receives and answer them.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "devtools/testing/scripted_websocket_server.h"
#include "testing/loopback_server.h"

namespace varevo::testing {

// The result a page gives to Runtime.evaluate, by page id.
using evaluateAnswer = std::function<Json(const std::string& page)>;

Json undefinedEvaluation(const std::string& page);

// One entry of /json/list; no webSocketDebuggerUrl when `socket` is empty.
Json rendererTarget(const std::string& id, const std::string& type, const std::string& url, const std::string& socket);

class fakeRendererEndpoint {
 public:
  explicit fakeRendererEndpoint(evaluateAnswer answer = undefinedEvaluation);

  int port() const { return list_.port(); }
  // The WebSocket address of page `id`.
  std::string pageSocket(const std::string& id) const { return pages_.url("/devtools/page/" + id); }
  void setTargets(Json targets, int status = 200);
  // "page method" for every command received so far, once the connections have ended.
  std::vector<std::string> commands();
  std::vector<Json> params();
  // The same while connections may still be open.
  std::vector<std::string> commandsSoFar();
  // How many times /json/list was asked for.
  size_t listRequests() const { return list_.requests().size(); }

 private:
  void servePage(websocketPeer& peer);

  evaluateAnswer answer_;
  std::mutex mutex_;
  Json targets_ = Json::array();       // guarded by mutex_
  int listStatus_ = 200;               // guarded by mutex_
  std::vector<std::string> commands_;  // guarded by mutex_
  std::vector<Json> params_;           // guarded by mutex_
  scriptedWebSocketServer pages_;
  loopbackServer list_;
};

}  // namespace varevo::testing
