// The embedded renderer bridge script as the program carries it: its sections joined in order with
// this build's version, proxy port and interface dictionary put in; that text is what both flows
// inject; and it builds its elements without any HTML parsing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/build_constants.h"
#include "devtools/renderer_bridge_script.h"
#include "devtools/renderer_injection.h"
#include "platform/files.h"

namespace varevo {
namespace {

std::string sourceText(std::string_view name) {
  auto text = platform::readFile(std::string(VAREVO_RENDERER_BRIDGE_FOLDER) + "/" + std::string(name), 1 << 20);
  EXPECT_TRUE(text) << name << ": " << text.error().message;
  return text ? *text : std::string();
}

std::vector<std::string> sectionNames() {
  std::vector<std::string> names;
  std::string_view list = VAREVO_RENDERER_BRIDGE_SECTIONS;
  for (size_t start = 0; start <= list.size();) {
    size_t end = std::min(list.find('|', start), list.size());
    names.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string replacedAll(std::string text, std::string_view placeholder, std::string_view value) {
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

std::string withoutSurroundingSpace(std::string text) {
  constexpr std::string_view kSpace = " \t\r\n";
  text.erase(0, text.find_first_not_of(kSpace));
  text.erase(text.find_last_not_of(kSpace) + 1);
  return text;
}

TEST(RendererBridgeScript, IsItsSectionsJoinedInOrderWithTheBuildValuesPutIn) {
  std::vector<std::string> names = sectionNames();
  std::string joined;
  for (const std::string& name : names) {
    std::string section = sourceText(name);
    EXPECT_TRUE(section.ends_with("\n")) << name;
    joined += section;
  }
  joined = replacedAll(joined, "@VAREVO_VERSION@", kVersion);
  joined = replacedAll(joined, "@VAREVO_PROXY_PORT@", std::to_string(kProxyPort));
  joined = replacedAll(joined, "@VAREVO_CHINESE_DICTIONARY@", withoutSurroundingSpace(sourceText("chinese-dictionary.json")));

  std::string_view script = embedded::rendererBridgeScript();
  EXPECT_TRUE(script == joined) << "embedded " << script.size() << " bytes, joined " << joined.size();
  EXPECT_TRUE(script.starts_with("// Renderer bridge of Halcyra Codex Varevo")) << script.substr(0, 80);
  EXPECT_TRUE(script.ends_with("})();\n"));
  EXPECT_EQ(script.find("@VAREVO_"), std::string_view::npos);
}

TEST(RendererBridgeScript, InstallGuardNamesTheBuildVersion) {
  std::string_view script = embedded::rendererBridgeScript();
  EXPECT_NE(script.find("const VERSION = \"" + std::string(kVersion) + "\";"), std::string_view::npos);
}

TEST(RendererBridgeScript, NamesTheProxyPortAndCarriesTheDictionary) {
  std::string_view script = embedded::rendererBridgeScript();
  EXPECT_NE(script.find("const DEFAULT_PROXY_ORIGIN = \"http://127.0.0.1:" + std::to_string(kProxyPort) + "\";"),
            std::string_view::npos);
  EXPECT_NE(script.find("const DICTIONARY = new Map(Object.entries({\n  \"New task\": \"新建任务\",\n"), std::string_view::npos);
}

TEST(RendererBridgeScript, BothFlowsInjectItWhole) {
  std::string script(embedded::rendererBridgeScript());
  auto relay = relayBridgeScript({.models = {"m"}, .defaultModel = "m", .proxyToken = "t", .script = script});
  ASSERT_TRUE(relay);
  EXPECT_TRUE(relay->expression.ends_with(";\n" + script));
  EXPECT_TRUE(localizationBridgeScript(script).expression.ends_with(";\n" + script));
}

TEST(RendererBridgeScript, NothingIsParsedAsMarkupOrCode) {
  std::string_view script = embedded::rendererBridgeScript();
  for (std::string_view sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "createContextualFragment",
                                "DOMParser", "eval(", "new Function", "srcdoc"}) {
    EXPECT_EQ(script.find(sink), std::string_view::npos) << sink;
  }
}

}  // namespace
}  // namespace varevo
