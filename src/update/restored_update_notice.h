// The note the update helper leaves when an update did not take (the staged file failed its
// check, a step of the install failed, or the new build failed to start and the backup was put
// back), and the message the old build shows on its next start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace varevo {

inline constexpr std::string_view kRestoredNoticeFileName = "update-restored.txt";

// Writes the reason, one line, to update-restored.txt in the updates folder.
MaybeError writeRestoredUpdateNotice(std::string_view updatesDirectory, std::string_view reason);

// The message for the user when a notice is there, which is then removed; nothing otherwise.
std::optional<std::string> takeRestoredUpdateNotice(std::string_view updatesDirectory);

}  // namespace varevo
