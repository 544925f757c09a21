// The renderer bridge of one launch: it finds Codex's renderer pages as they appear, gives each
// its own long-lived page session and releases the sessions of pages that have closed. It lives
// until it is ended, or until the stop token it was started with fires (the relay launch's
// proxy).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/logger.h"
#include "common/stop_signal.h"
#include "devtools/page_session.h"

namespace varevo {

struct bridgeTiming {
  // How often the target list is read when the browser endpoint reports no target changes.
  std::chrono::milliseconds listInterval{1000};
  // With the browser endpoint's target events, the list is still read this often.
  std::chrono::milliseconds eventedListInterval{5000};
  // While the endpoint does not answer or lists no renderer page (Codex is starting).
  std::chrono::milliseconds listRetry{300};
  pageSessionTiming session;
};

struct bridgePage {
  std::string ID;
  pageSessionState state;
};

class rendererBridge {
 public:
  rendererBridge(int port, bridgeScript script, Logger logger, bridgeTiming timing = {},
                 std::stop_token endsWith = {});
  ~rendererBridge();  // ends it
  rendererBridge(const rendererBridge&) = delete;
  rendererBridge& operator=(const rendererBridge&) = delete;

  // Closes every session and waits until the bridge's threads have finished.
  void end();
  const stopSignal& ended() const { return ended_; }
  int port() const { return port_; }
  const bridgeScript& script() const { return script_; }

  // The pages that have a session now.
  std::vector<bridgePage> pages() const;
  // Why the last reading of the target list failed; none after a success.
  std::optional<Error> listError() const;

 private:
  void discover();
  void watchBrowser();
  // Gives whether any renderer page is listed.
  bool reconcile(const std::vector<cdpTarget>& targets);
  void releaseAll();
  void waitForChange(bool starting);
  void notifyChange();
  void setBrowserEvents(bool available);

  const int port_;
  const bridgeScript script_;
  Logger logger_;
  bridgeTiming timing_;
  stopSignal ended_;  // its token stops every wait of the bridge's own threads

  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<pageSession>> sessions_;  // guarded by mutex_
  std::optional<Error> listError_;                                 // guarded by mutex_
  bool changed_ = false;                                           // guarded by mutex_
  bool browserEvents_ = false;                                     // guarded by mutex_
  std::condition_variable_any changes_;

  std::stop_callback<std::function<void()>> endsWith_;
  std::mutex endMutex_;  // one end at a time
  std::jthread browser_;
  std::jthread discovery_;  // last: its thread uses the members above
};

}  // namespace varevo
