#include <vector>

#include "codexhost/codex_config.h"
#include "common/text.h"

namespace varevo {

namespace {

constexpr std::string_view kOwnHeader = "[model_providers.halcyra_varevo]";
constexpr std::string_view kOwnSubTablePrefix = "[model_providers.halcyra_varevo.";

bool isTableHeader(std::string_view line) { return line.size() >= 2 && line.front() == '[' && line.back() == ']'; }

bool isOwnTableHeader(std::string_view line) { return line == kOwnHeader || line.starts_with(kOwnSubTablePrefix); }

// Whether the text before "=" names `key`, bare or quoted ("model", 'model'): TOML reads all three
// as the same key, and a second definition would make the whole file unreadable.
bool namesKey(std::string_view written, std::string_view key) {
  written = trimSpace(written);
  if (written.size() == key.size() + 2 && (written.front() == '"' || written.front() == '\'') &&
      written.back() == written.front()) {
    written = written.substr(1, key.size());
  }
  return written == key;
}

// The value of an assignment of `key` ("key = value"), or nothing when the line assigns another key.
std::optional<std::string_view> assignedValue(std::string_view line, std::string_view key) {
  size_t equals = line.find('=');
  if (equals == std::string_view::npos || !namesKey(line.substr(0, equals), key)) return std::nullopt;
  return line.substr(equals + 1);
}

bool assignsSelection(std::string_view line) {
  return assignedValue(line, "model") || assignedValue(line, "model_provider");
}

std::vector<std::string_view> splitLines(const std::string& text) {
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (true) {
    size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) return lines;
    rest.remove_prefix(end + 1);
  }
}

// Whether a top-level line (managed blocks included) selects our provider, however it is quoted.
bool selectsOwnProvider(const std::vector<std::string_view>& lines) {
  for (auto raw : lines) {
    std::string_view line = trimSpace(raw);
    if (isTableHeader(line)) return false;
    auto value = assignedValue(line, "model_provider");
    if (!value) continue;
    std::string_view bare = trimSpace(*value);
    while (!bare.empty() && (bare.front() == '"' || bare.front() == '\'')) bare.remove_prefix(1);
    while (!bare.empty() && (bare.back() == '"' || bare.back() == '\'')) bare.remove_suffix(1);
    if (bare == kCodexProviderID) return true;
  }
  return false;
}

// The user's lines: managed blocks and our provider table dropped, and the top-level `model` and
// `model_provider` assignments too when `dropSelection`. Joined with LF and trimmed.
std::string userPart(const std::vector<std::string_view>& lines, bool dropSelection) {
  std::vector<std::string> kept;
  bool inBlock = false;
  bool inOwnTable = false;
  bool topLevel = true;
  for (auto raw : lines) {
    std::string_view line = trimSpace(raw);
    if (inBlock) {
      inBlock = line != kManagedEnd;
      continue;
    }
    if (line == kManagedBegin) {
      inBlock = true;
      continue;
    }
    if (isTableHeader(line)) {
      topLevel = false;
      inOwnTable = isOwnTableHeader(line);
      if (!inOwnTable) kept.emplace_back(raw);
      continue;
    }
    if (inOwnTable || (topLevel && dropSelection && assignsSelection(line))) continue;
    kept.emplace_back(raw);
  }
  return std::string(trimSpace(joinStrings(kept, "\n")));
}

std::string withLF(std::string_view text) { return replaceAll(text, "\r\n", "\n"); }

}  // namespace

std::string quoteTomlString(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  size_t at = 0;
  while (at < text.size()) {
    char32_t c = decodeUtf8(text, at);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          appendUtf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string updateCodexConfig(std::string_view text, std::string_view baseURL, std::string_view model) {
  std::string normalized = withLF(text);
  std::string user = userPart(splitLines(normalized), true);
  std::string top = joinStrings({std::string(kManagedBegin), "model = " + quoteTomlString(model),
                                 "model_provider = " + quoteTomlString(kCodexProviderID), std::string(kManagedEnd)},
                                "\n");
  std::string provider = joinStrings({std::string(kManagedBegin), std::string(kOwnHeader), R"(name = "Halcyra API")",
                                      "base_url = " + quoteTomlString(trimRight(baseURL, '/')),
                                      R"(wire_api = "responses")", "requires_openai_auth = false",
                                      std::string(kManagedEnd)},
                                     "\n");
  std::string out = top + "\n\n";
  if (!user.empty()) out += user + "\n\n";
  return out + provider + "\n";
}

std::string removeHalcyraCodexConfig(std::string_view text) {
  std::string normalized = withLF(text);
  auto lines = splitLines(normalized);
  std::string user = userPart(lines, selectsOwnProvider(lines));
  return user.empty() ? user : user + "\n";
}

}  // namespace varevo
