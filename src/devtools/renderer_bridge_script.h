// The renderer bridge script (scripts/renderer-bridge.js), compiled into the program. The relay
// and localization-only expressions carry it into Codex's renderer pages.
#pragma once

#include <string_view>

namespace varevo::embedded {
std::string_view rendererBridgeScript();
}
