#include "platform/processes.h"

#include <algorithm>

#include "common/text.h"
#include "platform/environment_block.h"

namespace varevo::platform {

namespace {

std::string_view variableName(std::string_view entry) {
  size_t equals = entry.find('=', 1);
  return entry.substr(0, equals);
}

bool needsQuotes(std::string_view argument) {
  return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// The quoting that CommandLineToArgvW and the C runtime undo: backslashes are literal except
// before a quote, where each pair gives one backslash and an odd one escapes the quote.
void appendQuoted(std::string& out, std::string_view argument) {
  if (!needsQuotes(argument)) {
    out += argument;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

std::vector<std::string> mergedEnvironment(std::vector<std::string> current,
                                           const std::vector<std::pair<std::string, std::string>>& changes,
                                           bool namesIgnoreCase) {
  auto sameName = [namesIgnoreCase](std::string_view a, std::string_view b) {
    return namesIgnoreCase ? equalsIgnoreCaseAscii(a, b) : a == b;
  };
  for (const auto& [name, value] : changes) {
    std::erase_if(current, [&](const std::string& entry) { return sameName(variableName(entry), name); });
    if (!value.empty()) current.push_back(name + "=" + value);
  }
  return current;
}

std::string windowsCommandLine(const std::string& executable, const std::vector<std::string>& arguments) {
  // The program name ends at the next quote with no escapes, and a path never holds a quote.
  std::string out;
  if (executable.empty() || executable.find_first_of(" \t") != std::string::npos) {
    out = "\"" + executable + "\"";
  } else {
    out = executable;
  }
  for (const auto& argument : arguments) {
    out += ' ';
    appendQuoted(out, argument);
  }
  return out;
}

}  // namespace varevo::platform
