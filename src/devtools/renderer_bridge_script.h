// The renderer bridge script (the sections of scripts/renderer-bridge/ joined at build time),
// compiled into the program. The relay and localization-only expressions carry it into Codex's
// renderer pages.
#pragma once

#include <string_view>

namespace varevo::embedded {
std::string_view rendererBridgeScript();
}
