// The build's version (the CMake project version) reaches every place that names it: the
// window's footer, the user agent, the proxy's header and health route, the renderer script's
// install guard and health expression, and the update check's comparison.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/version_footer.h"
#include "common/build_constants.h"
#include "common/json.h"
#include "devtools/renderer_bridge_script.h"
#include "devtools/renderer_upkeep.h"
#include "proxy/director.h"
#include "proxy/health_route.h"
#include "update/testing/release_server.h"
#include "update/update_task.h"

namespace varevo {
namespace {

const std::string kProjectVersion = VAREVO_PROJECT_VERSION;

class bodySink : public responseSink {
 public:
  bool begin(int, const platform::headerList&) override { return true; }
  bool write(std::string_view data) override {
    body += data;
    return true;
  }
  bool finish() override { return true; }
  void abort() override {}
  bool started() const override { return true; }
  std::string body;
};

TEST(VersionAgreement, TheBuildConstantIsTheProjectVersion) {
  EXPECT_EQ(kVersion, kProjectVersion);
  EXPECT_EQ(kUserAgent, "HalcyraCodexVarevo/" + kProjectVersion);
  EXPECT_EQ(versionFooterText(), "Halcyra服务器更新源  ·  Varevo v" + kProjectVersion);
}

TEST(VersionAgreement, TheProxyNamesIt) {
  proxyRequest request;
  request.method = "POST";
  request.path = "/v1/responses";
  direct(request, *parseUpstreamBaseURL("http://127.0.0.1:9/v1"), "sk-test", proxyStages{});
  EXPECT_EQ(request.headers.get("X-Halcyra-Varevo"), kProjectVersion);

  incomingRequest health;
  health.method = "GET";
  bodySink sink;
  healthRoute([] { return std::string("policy"); })(health, sink);
  EXPECT_EQ(parseJson(sink.body).value().at("version"), kProjectVersion);
}

TEST(VersionAgreement, TheRendererScriptAndItsHealthCheckNameIt) {
  std::string_view script = embedded::rendererBridgeScript();
  EXPECT_NE(script.find("const VERSION = \"" + kProjectVersion + "\";"), std::string_view::npos);
  EXPECT_EQ(script.find("@VAREVO_VERSION@"), std::string_view::npos);
  EXPECT_NE(rendererHealthExpression(1, "m").find("window.__halcyraCodexVarevoInstalled === \"" + kProjectVersion + "\""),
            std::string::npos);
}

// A manifest of this very version is up to date; the next patch version is offered with this
// one named as the current.
TEST(VersionAgreement, TheUpdateCheckComparesAgainstIt) {
  std::mutex mutex;
  std::string offered;
  testing::releaseServer server{[&](const testing::recordedRequest&, testing::responseWriter& out) {
    std::lock_guard lock(mutex);
    Json manifest = {{"version", offered},
                     {"download_url", "https://localhost/HalcyraCodexVarevo.exe"},
                     {"sha256", std::string(64, 'a')}};
    out.respond(200, {{"Content-Type", "application/json"}}, manifest.dump());
  }};
  ASSERT_FALSE(server.startFailure()) << server.startFailure()->message;
  std::vector<std::string> statuses, questions;
  varevoUpdateTask task;
  task.manifestURL = server.origin() + "/download/latest.json";
  task.source = server.source();
  task.post = [&](const updateTaskReport& report) { statuses.push_back(report.Status); };
  task.confirm = [&](const std::string& question) {
    questions.push_back(question);
    return false;
  };

  std::string next = kProjectVersion.substr(0, kProjectVersion.rfind('.') + 1) +
                     std::to_string(std::stoi(kProjectVersion.substr(kProjectVersion.rfind('.') + 1)) + 1);
  {
    std::lock_guard lock(mutex);
    offered = kProjectVersion;
  }
  runVarevoUpdate(task);
  {
    std::lock_guard lock(mutex);
    offered = next;
  }
  runVarevoUpdate(task);
  EXPECT_EQ(statuses, (std::vector<std::string>{"当前 Varevo v" + kProjectVersion + " 已是最新版。", "已取消 Varevo 更新。"}));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("检测到 Varevo v" + next + "（当前 v" + kProjectVersion + "）"), std::string::npos)
      << questions[0];
  for (const auto& request : server.requests()) EXPECT_EQ(request.headers.get("User-Agent"), kUserAgent);
}

}  // namespace
}  // namespace varevo
