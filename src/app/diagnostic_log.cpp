#include "app/diagnostic_log.h"

#include "app/application_directory.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace varevo {

std::string diagnosticLine(std::string_view time, std::string_view event, std::string_view detail) {
  std::string line;
  line.reserve(time.size() + event.size() + detail.size() + 5);
  line.append(time).append(" [").append(event).append("] ");
  for (char c : detail) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += '\n';
  return line;
}

void appendDiagnosticLine(const std::string& path, std::string_view event, std::string_view detail) {
  std::string line = diagnosticLine(platform::localTimeRFC3339(), event, detail);
  // The folder exists for nearly every line; it is created only when the first append misses it.
  auto failure = platform::appendFile(path, line);
  if (failure && failure->kind == ErrorKind::notFound) {
    platform::createDirectories(platform::parentPath(path));
    platform::appendFile(path, line);
  }
}

void diagnosticLog(std::string_view event, std::string_view detail) {
  appendDiagnosticLine(diagnosticLogPath(), event, detail);
}

}  // namespace varevo
