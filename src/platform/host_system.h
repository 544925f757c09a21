// Facts about the system the program runs on that only tests care about.
#pragma once

namespace varevo::platform {

// Whether this Windows program runs under Wine, whose WinHTTP has known gaps that tests note.
bool runningUnderWine();

}  // namespace varevo::platform
