#include <algorithm>
#include <vector>

#include "codexhost/codex_config.h"
#include "codexhost/toml_statements.h"
#include "common/text.h"

namespace varevo {

namespace {

constexpr std::string_view kOwnHeader = "[model_providers.halcyra_varevo]";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

using keyPath = std::vector<std::string>;

const keyPath kModelKey = {"model"};
const keyPath kProviderKey = {"model_provider"};
const keyPath kProvidersKey = {"model_providers"};
const keyPath kOwnProviderPath = {"model_providers", std::string(kCodexProviderID)};

bool startsWith(const keyPath& path, const keyPath& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

keyPath joined(const keyPath& table, const keyPath& key) {
  keyPath path = table;
  path.insert(path.end(), key.begin(), key.end());
  return path;
}

bool isHeader(const tomlStatement& statement) {
  return statement.kind == tomlStatementKind::tableHeader || statement.kind == tomlStatementKind::arrayTableHeader;
}

bool isComment(const tomlStatement& statement, std::string_view text) {
  return statement.kind == tomlStatementKind::comment && trimSpace(statement.text) == text;
}

bool assignsOneOf(const tomlStatement& statement, std::initializer_list<std::string_view> keys) {
  if (statement.kind != tomlStatementKind::assignment || statement.key.size() != 1) return false;
  return std::find(keys.begin(), keys.end(), statement.key[0]) != keys.end();
}

// Whether a statement is one of the lines the managed blocks consist of: the selection before
// our provider's header, the provider's own keys after it.
bool isManagedLine(const tomlStatement& statement, bool afterHeader) {
  if (statement.kind == tomlStatementKind::tableHeader && statement.key == kOwnProviderPath) return true;
  if (afterHeader) return assignsOneOf(statement, {"name", "base_url", "wire_api", "requires_openai_auth"});
  return assignsOneOf(statement, {"model", "model_provider"});
}

// The value of a hand-written selection names our provider, quoted in any way.
bool namesOwnProvider(std::string_view value) {
  if (leadingTomlString(value) == kCodexProviderID) return true;
  std::string_view bare = trimSpace(value);
  while (!bare.empty() && (bare.front() == '"' || bare.front() == '\'')) bare.remove_prefix(1);
  while (!bare.empty() && (bare.back() == '"' || bare.back() == '\'')) bare.remove_suffix(1);
  return bare == kCodexProviderID;
}

// A key the managed blocks cannot sit beside: `model_providers` as anything but a plain table
// (an inline table, an array of tables, a value), or a table under `model` or `model_provider`.
std::optional<Error> conflictOf(const keyPath& path, tomlStatementKind kind) {
  if (path == kProvidersKey && kind != tomlStatementKind::tableHeader) {
    return Error("Codex 配置中的 model_providers 不是普通的表（例如写成了行内表），无法加入 Halcyra 供应商，"
                 "config.toml 未作修改。请改写为 [model_providers.名称] 形式的表后重试。");
  }
  bool header = kind != tomlStatementKind::assignment;
  if ((startsWith(path, kModelKey) || startsWith(path, kProviderKey)) && (header || path.size() > 1)) {
    return Error("Codex 配置中的 model 或 model_provider 被写成了表，无法设置默认模型，config.toml 未作修改。"
                 "请改为字符串值后重试。");
  }
  return std::nullopt;
}

struct userPartResult {
  std::string text;
  std::optional<Error> conflict;
};

// The user's statements: managed blocks and everything of our provider dropped, and the
// top-level `model` and `model_provider` too when `dropSelection`. Joined with LF and trimmed.
// A begin marker whose end marker was lost closes at the first statement that is not a managed
// line, so the user's text after it stays.
userPartResult userPart(const std::vector<tomlStatement>& statements, bool dropSelection) {
  userPartResult result;
  std::vector<std::string_view> kept;
  bool inBlock = false;
  bool blockPastHeader = false;
  bool inOwnTable = false;
  keyPath table;
  auto note = [&result](std::optional<Error> conflict) {
    if (conflict && !result.conflict) result.conflict = std::move(conflict);
  };
  for (const auto& statement : statements) {
    if (inBlock) {
      if (isComment(statement, kManagedEnd)) {
        inBlock = false;
        continue;
      }
      if (isManagedLine(statement, blockPastHeader)) {
        if (isHeader(statement)) {
          blockPastHeader = true;
          table = statement.key;
          inOwnTable = true;
        }
        continue;
      }
      inBlock = false;
    }
    if (isComment(statement, kManagedBegin)) {
      inBlock = true;
      blockPastHeader = false;
      continue;
    }
    if (isComment(statement, kManagedEnd)) continue;
    if (isHeader(statement)) {
      table = statement.key;
      inOwnTable = startsWith(table, kOwnProviderPath);
      if (inOwnTable) continue;
      note(conflictOf(table, statement.kind));
      kept.push_back(statement.text);
      continue;
    }
    if (inOwnTable) continue;
    if (statement.kind == tomlStatementKind::assignment) {
      keyPath path = joined(table, statement.key);
      if (startsWith(path, kOwnProviderPath)) continue;
      if (dropSelection && (path == kModelKey || path == kProviderKey)) continue;
      note(conflictOf(path, statement.kind));
    }
    kept.push_back(statement.text);
  }
  std::string joinedText;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joinedText += '\n';
    joinedText += kept[i];
  }
  size_t first = joinedText.find_first_not_of(" \t\n");
  size_t last = joinedText.find_last_not_of(" \t\n");
  if (first != std::string::npos) result.text = joinedText.substr(first, last - first + 1);
  return result;
}

// Whether a top-level assignment (managed blocks included) selects our provider.
bool selectsOwnProvider(const std::vector<tomlStatement>& statements) {
  for (const auto& statement : statements) {
    if (isHeader(statement)) return false;
    if (statement.kind == tomlStatementKind::assignment && statement.key == kProviderKey &&
        namesOwnProvider(statement.value)) {
      return true;
    }
  }
  return false;
}

// The text with LF line endings, its byte-order mark taken off into `mark`.
std::string normalized(std::string_view text, std::string& mark) {
  if (text.starts_with(kByteOrderMark)) {
    mark = kByteOrderMark;
    text.remove_prefix(kByteOrderMark.size());
  }
  return replaceAll(text, "\r\n", "\n");
}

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

Result<std::string> updateCodexConfig(std::string_view text, std::string_view baseURL, std::string_view model) {
  std::string mark;
  std::string lines = normalized(text, mark);
  auto user = userPart(splitTomlStatements(lines), true);
  if (user.conflict) return std::unexpected(*user.conflict);
  std::string top = joinStrings({std::string(kManagedBegin), "model = " + quoteTomlString(model),
                                 "model_provider = " + quoteTomlString(kCodexProviderID), std::string(kManagedEnd)},
                                "\n");
  std::string provider = joinStrings({std::string(kManagedBegin), std::string(kOwnHeader), R"(name = "Halcyra API")",
                                      "base_url = " + quoteTomlString(trimRight(baseURL, '/')),
                                      R"(wire_api = "responses")", "requires_openai_auth = false",
                                      std::string(kManagedEnd)},
                                     "\n");
  std::string out = mark + top + "\n\n";
  if (!user.text.empty()) out += user.text + "\n\n";
  return out + provider + "\n";
}

std::string removeHalcyraCodexConfig(std::string_view text) {
  std::string mark;
  std::string lines = normalized(text, mark);
  auto statements = splitTomlStatements(lines);
  std::string user = userPart(statements, selectsOwnProvider(statements)).text;
  return user.empty() ? user : mark + user + "\n";
}

}  // namespace varevo
