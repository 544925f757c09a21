#include "devtools/renderer_bridge.h"

#include <set>

#include "devtools/cdp_targets.h"
#include "devtools/websocket_client.h"
#include "platform/http_client.h"

namespace varevo {

namespace {

bool isTargetEvent(const Json& message) {
  const Json* method = findMember(message, "method");
  return method && method->is_string() && method->get_ref<const std::string&>().starts_with("Target.target");
}

}  // namespace

rendererBridge::rendererBridge(int port, bridgeScript script, Logger logger, bridgeTiming timing,
                               std::stop_token endsWith)
    : port_(port),
      script_(std::move(script)),
      logger_(std::move(logger)),
      timing_(timing),
      endsWith_(std::move(endsWith), [this] { ended_.raise(); }),
      browser_([this] { watchBrowser(); }),
      discovery_([this] { discover(); }) {}

rendererBridge::~rendererBridge() { end(); }

void rendererBridge::end() {
  std::lock_guard lock(endMutex_);
  ended_.raise();
  for (auto* thread : {&browser_, &discovery_}) {
    if (thread->joinable() && thread->get_id() != std::this_thread::get_id()) thread->join();
  }
  releaseAll();
}

std::vector<bridgePage> rendererBridge::pages() const {
  std::lock_guard lock(mutex_);
  std::vector<bridgePage> pages;
  for (const auto& [id, session] : sessions_) pages.push_back({id, session->state()});
  return pages;
}

std::optional<Error> rendererBridge::listError() const {
  std::lock_guard lock(mutex_);
  return listError_;
}

void rendererBridge::discover() {
  auto client = platform::defaultHttpClient();
  while (!ended_.raised()) {
    auto targets = listCDPTargets(*client, port_, kDevToolsListTimeout, ended_.token());
    bool pagesListed = targets && reconcile(*targets);
    {
      std::lock_guard lock(mutex_);
      listError_ = targets ? std::nullopt : std::optional<Error>(targets.error());
    }
    waitForChange(!pagesListed);
  }
  releaseAll();
}

bool rendererBridge::reconcile(const std::vector<cdpTarget>& targets) {
  std::vector<std::unique_ptr<pageSession>> released;
  std::set<std::string> listed;
  {
    std::lock_guard lock(mutex_);
    if (ended_.raised()) return false;
    for (const auto& target : targets) {
      if (!isRendererTarget(target)) continue;
      listed.insert(target.ID);
      if (!sessions_.contains(target.ID)) {
        sessions_.emplace(target.ID, std::make_unique<pageSession>(target, script_, logger_, timing_.session));
      }
    }
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (listed.contains(it->first)) {
        ++it;
        continue;
      }
      released.push_back(std::move(it->second));
      it = sessions_.erase(it);
    }
  }
  // Sessions are ended outside the lock: ending one waits for its thread.
  return !listed.empty();
}

void rendererBridge::releaseAll() {
  std::map<std::string, std::unique_ptr<pageSession>> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(sessions_);
  }
}

void rendererBridge::waitForChange(bool starting) {
  std::unique_lock lock(mutex_);
  auto interval = starting ? timing_.listRetry : browserEvents_ ? timing_.eventedListInterval : timing_.listInterval;
  changes_.wait_for(lock, ended_.token(), interval, [this] { return changed_; });
  changed_ = false;
}

void rendererBridge::notifyChange() {
  {
    std::lock_guard lock(mutex_);
    changed_ = true;
  }
  changes_.notify_all();
}

void rendererBridge::setBrowserEvents(bool available) {
  std::lock_guard lock(mutex_);
  browserEvents_ = available;
}

// Target.setDiscoverTargets on the browser endpoint reports pages as they open and close; every
// report makes the discovery read the list at once. Without it the list is read every second.
void rendererBridge::watchBrowser() {
  auto client = platform::defaultHttpClient();
  while (!ended_.raised()) {
    auto url = browserSocketURL(*client, port_, ended_.token());
    if (url && !url->empty()) {
      auto browser = dialWebSocket(*url, {}, ended_.token());
      if (browser && browser->command("Target.setDiscoverTargets", {{"discover", true}})) {
        setBrowserEvents(true);
        (void)browser->readUntilEnd([this](const Json& message) {
          if (isTargetEvent(message)) notifyChange();
        });
        setBrowserEvents(false);
      }
      if (browser) browser->Close();
    }
    if (ended_.wait_for(timing_.eventedListInterval)) break;
  }
}

}  // namespace varevo
