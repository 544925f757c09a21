// One long-lived DevTools session per renderer page. It enables the Page domain, registers the
// bridge for every new document of the page (running it in the current document at once), and
// keeps reading, because Chromium keeps a registration only while the session that made it stays
// open. A connection that drops while the page exists is opened and registered again.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/logger.h"
#include "devtools/cdp_targets.h"

namespace varevo {

// What a page gets: the expression registered and run in it, and an expression that is true in a
// document where exactly that bridge already runs.
struct bridgeScript {
  std::string expression;
  std::string inPlace;
  std::string health;  // the upkeep's check of a live, correctly configured bridge
};

struct pageSessionTiming {
  std::chrono::milliseconds reconnect{250};  // first wait after a lost connection, doubled up to
  std::chrono::milliseconds reconnectLimit{2000};
};

// What a session has done so far.
struct pageSessionState {
  int attempts = 0;    // connections on which the registration was tried
  int registered = 0;  // connections on which the bridge was registered and in place
  bool open = false;   // a registered connection is open now
  std::optional<Error> lastError;
};

class pageSession {
 public:
  // Starts the session's thread at once. Logs "varevo.session_reopened" when a lost connection
  // is registered again (the first time and every tenth).
  pageSession(cdpTarget target, const bridgeScript& script, Logger logger, pageSessionTiming timing = {});
  // Ends the session: the connection is closed and the thread joined.
  ~pageSession() = default;
  pageSession(const pageSession&) = delete;
  pageSession& operator=(const pageSession&) = delete;

  pageSessionState state() const;

 private:
  void run(std::stop_token stop);
  // Page.enable, the new-document registration and, where the page does not have the bridge
  // yet, an evaluation.
  MaybeError registerBridge(class websocketClient& client);
  void update(const std::function<void(pageSessionState&)>& change);

  const cdpTarget target_;
  const bridgeScript& script_;
  Logger logger_;
  pageSessionTiming timing_;
  mutable std::mutex mutex_;
  pageSessionState state_;  // guarded by mutex_
  std::jthread thread_;     // last: it uses the members above
};

}  // namespace varevo
