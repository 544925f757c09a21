// The self-update's two entry points in the window program: the helper check at start and the
// "检查Halcyra更新" button.
#pragma once

namespace varevo {

// True when the process was started as the update helper and has done its work; the program
// then ends without a window.
bool runUpdateHelperIfRequested();

// Window thread, command 103.
void startVarevoUpdate();

// Window thread, once the window shows: tells the user when the last update did not take and
// the previous build runs again (the update helper's notice), with the reason.
void showRestoredUpdateNotice();

}  // namespace varevo
