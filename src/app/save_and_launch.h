// Save and launch through the proxy: the "保存并启动 Codex" button.
#pragma once

namespace varevo {

// Window thread, command 102.
void startSaveAndLaunch();

}  // namespace varevo
