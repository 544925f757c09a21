// The diagnostic log varevo.log: one "time [event] detail" line per event. The program's lines
// go through one background writer (diagnostic_log_writer.h), so logging never waits for the disk.
#pragma once

#include <string>
#include <string_view>

namespace varevo {

// The logger of the program. Never fails or waits as seen by the caller. The log's path is taken
// from the application directory at the first line.
void diagnosticLog(std::string_view event, std::string_view detail);

// Writes every line logged so far and ends the program's writer; later lines are written by their
// callers directly. The process entry calls it before the process ends, since ending a process
// with ExitProcess would cut the writer off; a normal exit calls it too.
void closeDiagnosticLog();

// "%s [%s] %s\n" with every carriage return and line feed of the detail replaced by a space.
std::string diagnosticLine(std::string_view time, std::string_view event, std::string_view detail);
// The same, appended to `out`.
void appendDiagnosticLine(std::string& out, std::string_view time, std::string_view event, std::string_view detail);

}  // namespace varevo
