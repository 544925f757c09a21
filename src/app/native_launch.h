// Launch with the official account: the "原生账号启动" button.
#pragma once

namespace varevo {

// Window thread, command 113.
void startNativeLaunch();

}  // namespace varevo
