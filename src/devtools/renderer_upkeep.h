// The safety net behind the page sessions: a background task checks every page for a fresh,
// correctly configured bridge and injects it again where it is missing or stale.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/logger.h"
#include "common/stop_signal.h"
#include "devtools/page_session.h"

namespace varevo {

struct upkeepTiming {
  std::chrono::milliseconds interval{5000};  // the first check comes one interval after the start
};

// True in a page whose relay bridge reports this version, the model count and default model, and
// whose bridge and locale heartbeats are younger than 15 seconds. Whether Chinese text is visible
// is not asked: a page may have none to show.
std::string rendererHealthExpression(size_t modelCount, std::string_view defaultModel);
// The same for the localization-only bridge: version, mode, a live locale installer.
std::string localizationHealthExpression();

Result<bool> targetVarevoHealthy(std::string_view wsURL, std::string_view healthExpression);

// Runs the expression in the page's current document; true when that changed the bridge there
// (installed it, or changed its version, mode, models or default model).
Result<bool> reinjectTarget(std::string_view wsURL, std::string_view expression);

// Runs until the stop signal is raised. Logs "varevo.reinjected" when a re-injection changed a
// page and, sparsely, "varevo.reinject_failed".
void maintainCodexInjection(int port, const bridgeScript& script, const stopSignal& stop, const Logger& logger,
                            upkeepTiming timing = {});

}  // namespace varevo
