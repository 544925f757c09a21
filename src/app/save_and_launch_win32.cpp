#include "app/save_and_launch.h"

#include "app/window_state_win32.h"

namespace varevo {

void startSaveAndLaunch() { setStatus("保存并启动 Codex 功能尚未提供。"); }

}  // namespace varevo
