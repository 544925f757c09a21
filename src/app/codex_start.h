// The part both launch flows share: find Codex, start it, translate its menu beside the flow,
// inject into its pages, confirm the Chinese interface, and restart it once when the language
// setting only takes effect after a restart.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/launch_environment.h"
#include "app/ui_update.h"
#include "common/error.h"
#include "devtools/chinese_locale.h"

namespace varevo {

// Holds the one result of a menu localization: put once by its task, taken once by the flow.
class menuLocalizationQueue {
 public:
  void put(MaybeError result);
  // Waits until the result is there.
  MaybeError take();

 private:
  std::mutex mutex_;
  std::condition_variable filled_;
  std::optional<MaybeError> result_;  // guarded by mutex_
};

// Starts localizeNativeMenu on the inspector port as a task of its own; returns at once.
std::shared_ptr<menuLocalizationQueue> startNativeMenuLocalization(const launchEnvironment& environment);

// How one flow injects into Codex, and its own words for it.
struct codexStartSteps {
  std::string_view mode;  // "relay" or "official", for the restart's log line
  std::function<MaybeError()> inject;
  // After the first successful injection; the flows start their lasting tasks here.
  std::function<void()> afterFirstInjection;
  std::string_view reinjectFailure;  // wraps an injection failure after the restart ("%w")
  // Given by the locale wait to a page that reports no status.
  std::string_view localeReinjection;
};

struct codexStartOutcome {
  MaybeError localeError;  // the Chinese interface was not confirmed
  chineseLocaleState locale;
  std::shared_ptr<menuLocalizationQueue> menu;  // the queue of the last start
};

// Fails with the error of discovery, launch or injection, as the steps give it.
Result<codexStartOutcome> startLocalizedCodex(const codexStartSteps& steps, const launchEnvironment& environment,
                                              const updatePoster& post);

// "mode=%s official=%t fallback=%t translated=%d visible_zh=%d visible_en=%d" from the state.
std::string localeReadyDetail(const chineseLocaleState& state);

}  // namespace varevo
