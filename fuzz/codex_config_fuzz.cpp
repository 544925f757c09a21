// Editing Codex's config.toml, as a property: for any valid TOML document, the managed
// configuration is valid TOML that keeps every key the user wrote with its value, and taking it
// out again gives valid TOML with the user's keys. The documents are generated from the fuzzer's
// bytes and kept only when toml++ accepts them (toml++ asserts on some malformed input).
#include <toml++/toml.h>

#include <map>
#include <optional>
#include <span>
#include <sstream>

#include "codexhost/codex_config.h"
#include "fuzz_support.h"

using namespace varevo;

namespace {

constexpr std::string_view kBaseURL = "http://127.0.0.1:9230/v1";
constexpr std::string_view kModel = "gpt-5.6-nivo";

// Keys that look like the managed ones or like TOML syntax, so that the edits meet them.
constexpr std::string_view kKeys[] = {"model", "model_provider", "model_providers", "halcyra_varevo", "name",
                                      "base_url", "\"model\"", "'model_provider'", "profile", "a.b",
                                      "model_providers.other", "\"a = b\"", "key", "x-y"};
// Strings that hold line breaks, table headers, assignments and comment signs.
constexpr std::string_view kTexts[] = {"plain", "[table]", "model = \"x\"", "# comment", "a\nb", "[model_providers.halcyra_varevo]",
                                       "\\\"", "'", "\"\"", "tab\there", "# BEGIN", "中文"};

class documentWriter {
 public:
  explicit documentWriter(fuzzing::inputReader& input) : input_(input) {}

  std::string document() {
    std::string out;
    for (int item = 0; item < 40 && !input_.empty(); ++item) out += line();
    return out;
  }

 private:
  std::string_view pick(std::span<const std::string_view> choices) { return choices[input_.upTo(choices.size() - 1)]; }
  std::string_view lineEnd() { return input_.byte() % 5 == 0 ? "\r\n" : "\n"; }
  std::string key() { return std::string(pick(kKeys)); }

  std::string line() {
    switch (input_.upTo(6)) {
      case 0: return "# " + std::string(pick(kTexts).substr(0, 3)) + std::string(lineEnd());
      case 1: return std::string(lineEnd());
      case 2: return "[" + key() + "]" + std::string(lineEnd());
      case 3: return "[[" + key() + "]]" + std::string(lineEnd());
      case 4: return "  " + key() + " = " + value(0) + " # note" + std::string(lineEnd());
      default: return key() + " = " + value(0) + std::string(lineEnd());
    }
  }

  std::string value(int depth) {
    switch (input_.upTo(depth < 2 ? 8 : 5)) {
      case 0: return std::to_string(static_cast<int>(input_.upTo(100000)) - 50000);
      case 1: return input_.flag() ? "true" : "false";
      case 2: return "1.5e3";
      case 3: return quoteTomlString(pick(kTexts));
      case 4: return "'" + std::string(pick(kTexts).substr(0, 2)) + "'";
      case 5: return "\"\"\"\n" + std::string(pick(kTexts)) + "\n" + std::string(pick(kTexts)) + "\"\"\"";
      case 6: return "'''\n" + std::string(pick(kTexts)) + "\n'''";
      case 7: return "[\n  " + value(depth + 1) + ",\n  " + value(depth + 1) + ",\n]";
      default: return "{ " + key() + " = " + value(depth + 1) + " }";
    }
  }

  fuzzing::inputReader& input_;
};

std::optional<toml::table> parseToml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

using leafMap = std::map<std::string, std::string>;

void collectLeaves(const toml::node& node, const std::string& path, leafMap& out) {
  if (auto table = node.as_table()) {
    for (auto&& [name, child] : *table) collectLeaves(child, path + "/" + std::string(name.str()), out);
    if (table->empty() && !path.empty()) out[path] = "{}";
  } else if (auto array = node.as_array()) {
    for (size_t i = 0; i < array->size(); ++i) collectLeaves(*array->get(i), path + "/" + std::to_string(i), out);
    if (array->empty()) out[path] = "[]";
  } else if (auto string = node.as_string()) {
    out[path] = "string " + string->get();
  } else {
    std::ostringstream text;
    node.visit([&](auto&& value) { text << value; });
    out[path] = text.str();
  }
}

leafMap leavesOf(const toml::table& table) {
  leafMap out;
  collectLeaves(table, "", out);
  return out;
}

// The managed keys, with whatever the user's document held under them (a list or table in their
// place is replaced as a whole).
bool isManaged(const std::string& path) {
  for (std::string_view key : {"/model", "/model_provider", "/model_providers/halcyra_varevo"}) {
    if (path == key || (path.starts_with(key) && path[key.size()] == '/')) return true;
  }
  return false;
}

// Shows the user's document and the edited one, then stops.
[[noreturn]] void failWith(std::string_view what, std::string_view user, std::string_view edited) {
  std::fprintf(stderr, "%.*s\n--- user's document ---\n%.*s\n--- edited ---\n%.*s\n--- end ---\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(user.size()), user.data(),
               static_cast<int>(edited.size()), edited.data());
  std::abort();
}

void checkUserKeysKept(const leafMap& user, const leafMap& edited, std::string_view userText,
                       std::string_view editedText) {
  for (const auto& [path, value] : user) {
    if (isManaged(path)) continue;
    auto found = edited.lower_bound(path);
    bool kept = found != edited.end() && found->first == path && found->second == value;
    // An empty table stays the user's when it comes to hold more (our provider in model_providers).
    if (value == "{}" && found != edited.end() && found->first.starts_with(path + "/")) kept = true;
    if (!kept) {
      failWith("lost or changed: " + path + " = " + value, userText, editedText);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::inputReader input(data, size);
  std::string text = documentWriter(input).document();
  auto original = parseToml(text);
  if (!original) return 0;
  leafMap user = leavesOf(*original);

  // A file with no valid place for our provider is refused, and then nothing is written.
  auto update = updateCodexConfig(text, kBaseURL, kModel);
  if (!update) return 0;
  const std::string& updated = *update;
  auto again = updateCodexConfig(updated, kBaseURL, kModel);
  if (!again || *again != updated) failWith("updating twice differs from updating once", text, again.value_or(""));
  auto managed = parseToml(updated);
  if (!managed) failWith("the managed configuration is not valid TOML", text, updated);
  leafMap edited = leavesOf(*managed);
  if (edited["/model"] != "string " + std::string(kModel) ||
      edited["/model_provider"] != "string " + std::string(kCodexProviderID)) {
    failWith("the managed configuration does not select the provider", text, updated);
  }
  if (edited["/model_providers/halcyra_varevo/base_url"] != "string " + std::string(kBaseURL)) {
    failWith("the provider is not where Codex reads it", text, updated);
  }
  checkUserKeysKept(user, edited, text, updated);

  std::string restored = removeHalcyraCodexConfig(updated);
  auto native = parseToml(restored);
  if (!native) failWith("the restored configuration is not valid TOML", text, restored);
  leafMap left = leavesOf(*native);
  if (left.contains("/model_providers/halcyra_varevo/base_url")) failWith("the provider is still there", text, restored);
  checkUserKeysKept(user, left, text, restored);
  return 0;
}
