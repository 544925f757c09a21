#include "app/update_hooks.h"

#include "app/window_state_win32.h"

namespace varevo {

bool runUpdateHelperIfRequested() { return false; }

void startVarevoUpdate() { setStatus("检查更新功能尚未提供。"); }

}  // namespace varevo
