// Launch with the official account: the "原生账号启动" button.
#include "app/launch_environment.h"
#include "app/main_window_win32.h"
#include "app/native_launch_task.h"

namespace varevo {

void mainWindow::startNativeLaunch() {
  setBusy(true, "正在恢复官方 Codex 登录配置…");
  startDetachedTask([environment = programLaunchEnvironment(origins_.distribution), post = poster()] {
    runNativeLaunch(environment, post);
  });
}

}  // namespace varevo
