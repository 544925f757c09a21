#include "app/native_launch.h"

#include "app/launch_environment.h"
#include "app/native_launch_task.h"
#include "app/window_state_win32.h"

namespace varevo {

void startNativeLaunch() {
  setBusy(true, "正在恢复官方 Codex 登录配置…");
  startDetachedTask([environment = programLaunchEnvironment(windowState().origins.distribution)] {
    runNativeLaunch(environment, postUpdate);
  });
}

}  // namespace varevo
