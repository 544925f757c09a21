// Translation of Codex's native application menu, run in the Electron main process through its
// Node inspector.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "devtools/cdp_targets.h"

namespace varevo {

namespace embedded {
std::string_view nativeMenuScript();  // scripts/native-menu.js
}

// The status the menu script returns.
struct nativeMenuState {
  std::string Status;  // "ok" or "pending"
  std::string Reason;  // for "pending": "electron-menu-unavailable" or "application-menu-unavailable"
  int64_t Changed = 0;
  std::vector<std::string> TopLabels;
};

struct menuTiming {
  std::chrono::milliseconds deadline{30000};
  std::chrono::milliseconds retry{400};
};

Result<nativeMenuState> decodeNativeMenuState(std::string_view text);

// The main process: the first "node" target with a WebSocket address, else the first target
// with any WebSocket address.
const cdpTarget* chooseInspectorTarget(const std::vector<cdpTarget>& targets);

// Runs the menu script until it reports "ok" or the deadline passes.
MaybeError localizeNativeMenu(int port, menuTiming timing = {});

}  // namespace varevo
