// Keeps the renderer bridge alive: a background task checks every page for a fresh, correctly
// configured bridge and injects it again where it is missing or stale.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/logger.h"
#include "common/stop_signal.h"
#include "devtools/renderer_injection.h"

namespace varevo {

struct upkeepTiming {
  std::chrono::milliseconds interval{5000};  // the first check comes one interval after the start
};

// True in a page whose bridge reports this version, model count and default model, and whose
// bridge and locale heartbeats are younger than 15 seconds.
std::string rendererHealthExpression(size_t modelCount, std::string_view defaultModel);

Result<bool> targetVarevoHealthy(std::string_view wsURL, std::string_view healthExpression);

// Runs until the stop signal is raised. Logs "varevo.reinjected" and, sparsely,
// "varevo.reinject_failed".
void maintainCodexInjection(int port, const relayInjection& injection, const stopSignal& stop, const Logger& logger,
                            upkeepTiming timing = {});

}  // namespace varevo
