// Starting a packaged application through the Windows application activation manager (COM).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace varevo {

// Activates the application `aumid` with the argument string; the process id it got. Fails with
// "创建应用激活器失败：0x%08X" or "激活官方 Codex 失败：0x%08X"; always fails on other systems.
Result<uint32_t> activateApplication(std::string_view aumid, std::string_view arguments);

}  // namespace varevo
