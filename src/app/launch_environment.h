// What the two launch flows talk to and how long they wait: ports, folders, the logger, the
// renderer bridge script and the timings of each step. The program uses its own fixed values;
// tests point every member at loopback peers and temporary folders.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "codexhost/codex_config.h"
#include "codexhost/codex_launch.h"
#include "common/build_constants.h"
#include "common/logger.h"
#include "devtools/chinese_locale.h"
#include "devtools/image_delivery.h"
#include "devtools/native_menu.h"
#include "devtools/renderer_bridge.h"
#include "devtools/renderer_injection.h"
#include "devtools/renderer_upkeep.h"
#include "platform/http_client.h"
#include "proxy/api_proxy.h"

namespace varevo {

// Runs a piece of work beside the caller; it may outlive the caller.
using taskStarter = std::function<void(std::function<void()>)>;

// Starts the work on a thread of its own that nobody joins.
void startDetachedTask(std::function<void()> work);

struct launchEnvironment {
  int devToolsPort = kRendererDevToolsPort;
  int inspectorPort = kMainInspectorPort;
  std::chrono::milliseconds localeLimit = kChineseLocalizationLimit;

  std::string applicationDirectory;  // holds config.json
  std::string logPath;               // named in the statuses that send the user to the log
  Logger logger;

  std::shared_ptr<platform::httpClient> client = platform::defaultHttpClient();  // the models list
  apiProxyOptions proxy;
  codexConfigFolders codexConfig;
  codexDiscoveryOptions discovery;
  codexLaunchOptions launch;

  std::string rendererScript;  // the renderer bridge script
  injectionTiming injection;
  bridgeTiming bridge;
  localeTiming locale;
  menuTiming menu;
  upkeepTiming upkeep;
  deliveryTiming delivery;

  // The menu task and the tasks that outlive a launch (image delivery, upkeep).
  taskStarter startTask = startDetachedTask;
};

// The program's environment: the application folder, the diagnostic log, the fixed ports, the
// embedded renderer bridge script, and the distribution index the proxy's routing policy uses.
launchEnvironment programLaunchEnvironment(std::string_view distributionOrigin = kDistributionOrigin);

}  // namespace varevo
