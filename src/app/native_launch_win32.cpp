#include "app/native_launch.h"

#include "app/window_state_win32.h"

namespace varevo {

void startNativeLaunch() { setStatus("原生账号启动功能尚未提供。"); }

}  // namespace varevo
