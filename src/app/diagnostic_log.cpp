#include "app/diagnostic_log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "app/application_directory.h"
#include "app/diagnostic_log_writer.h"

namespace varevo {

namespace {

std::atomic<diagnosticLogWriter*> startedWriter{nullptr};

// Never destroyed: threads that outlive main may still log, and then write their lines themselves.
diagnosticLogWriter& programWriter() {
  static diagnosticLogWriter* writer = [] {
    auto* created = new diagnosticLogWriter(diagnosticLogPath());
    startedWriter.store(created);
    std::atexit(closeDiagnosticLog);
    return created;
  }();
  return *writer;
}

}  // namespace

void appendDiagnosticLine(std::string& out, std::string_view time, std::string_view event, std::string_view detail) {
  out.append(time).append(" [").append(event).append("] ");
  size_t detailAt = out.size();
  out.append(detail);
  std::replace_if(out.begin() + static_cast<std::ptrdiff_t>(detailAt), out.end(),
                  [](char c) { return c == '\r' || c == '\n'; }, ' ');
  out += '\n';
}

std::string diagnosticLine(std::string_view time, std::string_view event, std::string_view detail) {
  std::string line;
  line.reserve(time.size() + event.size() + detail.size() + 5);
  appendDiagnosticLine(line, time, event, detail);
  return line;
}

void diagnosticLog(std::string_view event, std::string_view detail) { programWriter().log(event, detail); }

void closeDiagnosticLog() {
  if (auto* writer = startedWriter.load()) writer->close();
}

}  // namespace varevo
