// The embedded renderer bridge script as the program carries it: its install guard names this
// build's version, and it builds its elements without any HTML parsing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/build_constants.h"
#include "devtools/renderer_bridge_script.h"

namespace varevo {
namespace {

TEST(RendererBridgeScript, InstallGuardNamesTheBuildVersion) {
  std::string_view script = embedded::rendererBridgeScript();
  EXPECT_NE(script.find("const VERSION = \"" + std::string(kVersion) + "\";"), std::string_view::npos);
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
