// The self-update's two entry points in the window program: the helper check at start and the
// "检查Halcyra更新" button.
#pragma once

namespace varevo {

// True when the process was started as the update helper and has done its work; the program
// then ends without a window.
bool runUpdateHelperIfRequested();

// Window thread, command 103.
void startVarevoUpdate();

}  // namespace varevo
