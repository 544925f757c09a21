// The diagnostic log varevo.log: one "time [event] detail" line per event, appended with one
// write so that lines from different threads never interleave.
#pragma once

#include <string>
#include <string_view>

namespace varevo {

// The logger of the program. Never fails as seen by the caller: a line that cannot be written
// is lost.
void diagnosticLog(std::string_view event, std::string_view detail);

// The same, into the log file at `path` (its folder is created when missing).
void appendDiagnosticLine(const std::string& path, std::string_view event, std::string_view detail);

// "%s [%s] %s\n" with every carriage return and line feed of the detail replaced by a space.
std::string diagnosticLine(std::string_view time, std::string_view event, std::string_view detail);

}  // namespace varevo
