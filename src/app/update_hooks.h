// The self-update's check at start: the process may be the update helper. The window's update
// button and the restored-update notice are the main window's.
#pragma once

namespace varevo {

// True when the process was started as the update helper and has done its work; the program
// then ends without a window.
bool runUpdateHelperIfRequested();

}  // namespace varevo
