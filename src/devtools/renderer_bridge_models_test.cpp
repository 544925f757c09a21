// The renderer bridge script's model features in a real headless Chromium: the install guard,
// model lists in fetched answers, view messages, app-server clients, the feature-flag config and
// the sidebar clean-up (native build only).
#ifndef _WIN32

#include <gtest/gtest.h>

#include "devtools/testing/renderer_bridge_fixture.h"

namespace varevo {
namespace {

class RendererBridgeModels : public testing::RendererBridgeTest {};

// What the picker gets for the injected models when a list has no template worth copying.
const Json kDefaultEfforts = Json::parse(R"([
  {"reasoningEffort": "low", "description": "low effort"},
  {"reasoningEffort": "medium", "description": "medium effort"},
  {"reasoningEffort": "high", "description": "high effort"}])");

Json plainDescriptor(const std::string& model, const std::string& name, const std::string& description, bool isDefault) {
  return {{"model", model}, {"id", model}, {"slug", model}, {"name", name}, {"displayName", name},
          {"display_name", name}, {"description", description}, {"hidden", false}, {"isDefault", isDefault},
          {"is_default", isDefault}, {"defaultReasoningEffort", "medium"}, {"supportedReasoningEfforts", kDefaultEfforts}};
}

const Json kKemo = plainDescriptor("gpt-5.6-kemo", "gpt-5.6-kemo", "Halcyra API", false);
const Json kAuto = plainDescriptor("halcyra-auto", "智能路由（Auto）", "Grok 优先 · 文档智能分流 · Vorne 仅手动", true);

std::string fetchedThroughPage(const Json& answer) {
  return "fetch('/echo', {method: 'POST', body: " + Json(answer.dump()).dump() + "}).then((r) => r.json())";
}

TEST_F(RendererBridgeModels, InstallsOnceAndLaterInjectionsOnlyUpdateTheModels) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay());
  ASSERT_TRUE(becomes("window.__halcyraCodexVarevoStatus && window.__halcyraCodexVarevoStatus.models === 2"));
  EXPECT_EQ(value("window.__halcyraCodexVarevoInstalled"), "1.5.1");
  EXPECT_EQ(value("window.__halcyraCodexVarevoMode"), "relay");
  EXPECT_EQ(value("window.__halcyraCodexVarevoStatus.installed"), true);
  EXPECT_EQ(value("window.__halcyraCodexVarevoStatus.defaultModel"), "halcyra-auto");
  EXPECT_EQ(value("Date.now() - window.__halcyraCodexVarevoStatus.heartbeat < 5000"), true);
  ASSERT_TRUE(becomes("window.__halcyraChineseLocaleStatus.restartRequired === true"));
  Json hostRequests = value("window.__fixtureHostRequests.length");

  ASSERT_NO_FATAL_FAILURE(injectRelay(injection({"gpt-5.6-kemo", "grok-4.6", "halcyra-auto"}, "grok-4.6")));
  EXPECT_TRUE(becomes("window.__halcyraCodexVarevoStatus.models === 3 && "
                      "window.__halcyraCodexVarevoStatus.defaultModel === 'grok-4.6'"));
  EXPECT_EQ(value("window.__halcyraCodexDefaultModel"), "grok-4.6");
  EXPECT_EQ(value("window.__fixtureHostRequests.length"), hostRequests) << "the locale installer ran again";
  EXPECT_EQ(value("Response.prototype.json.__halcyraOriginalJson.__halcyraOriginalJson === undefined"), true);
  Json list = awaited(fetchedThroughPage({{"models", {"gpt-5.5"}}, {"availableModels", Json::array()}}));
  EXPECT_EQ(list["models"], Json({"gpt-5.5", "gpt-5.6-kemo", "grok-4.6", "halcyra-auto"}));
}

TEST_F(RendererBridgeModels, PublishesTheInputModelsTrimmedAndDistinct) {
  ASSERT_NO_FATAL_FAILURE(open());
  std::string inputs =
      "window.__HALCYRA_LOCALIZATION_ONLY__=false;"
      "window.__HALCYRA_INJECT_MODELS__=[' gpt-5.6-kemo ', '', '  ', 'gpt-5.6-kemo', 7, null, 'grok-4.6'];"
      "window.__HALCYRA_INJECT_DEFAULT__='';\n";
  ASSERT_FALSE(evaluateTarget(socket_, testInputs(Json::object()) + inputs + std::string(embedded::rendererBridgeScript())));
  EXPECT_EQ(value("window.__halcyraCodexModels"), Json({"gpt-5.6-kemo", "grok-4.6"}));
  EXPECT_EQ(value("window.__halcyraCodexDefaultModel"), "gpt-5.6-kemo");
}

TEST_F(RendererBridgeModels, DescribesInjectedModelsAfterTheListsTemplate) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay());
  Json templateEntry = {{"model", "gpt-5.5"}, {"displayName", "GPT-5.5"}, {"hidden", false}, {"upgrade", nullptr},
                        {"defaultReasoningEffort", "high"},
                        {"supportedReasoningEfforts", {{{"reasoningEffort", "high"}, {"description", "Deep"}}}}};
  Json patched = awaited(fetchedThroughPage({{"data", {templateEntry}}}));

  auto copied = [&](const std::string& model, const std::string& name, const std::string& description, bool isDefault) {
    Json entry = templateEntry;
    Json descriptor = plainDescriptor(model, name, description, isDefault);
    for (auto& [key, field] : descriptor.items()) entry[key] = field;
    entry["defaultReasoningEffort"] = "high";
    entry["supportedReasoningEfforts"] = templateEntry["supportedReasoningEfforts"];
    return entry;
  };
  Json expected = {
      {"data", {templateEntry, copied("gpt-5.6-kemo", "gpt-5.6-kemo", "Halcyra API", false),
                copied("halcyra-auto", "智能路由（Auto）", "Grok 优先 · 文档智能分流 · Vorne 仅手动", true)}},
      {"defaultModel", kAuto}};
  EXPECT_EQ(patched, expected) << patched.dump(2);
}

struct listShape {
  const char* name;
  const char* answer;
  Json expected;
};

TEST_F(RendererBridgeModels, PatchesEveryModelListShapeOfFetchedAnswers) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay());
  const listShape shapes[] = {
      {"a hidden injected model is shown again, once",
       R"({"models": [{"model": "halcyra-auto", "hidden": true}, {"model": "gpt-5.5"}], "defaultModel": {"model": "gpt-5.5"}})",
       {{"models", {{{"model", "halcyra-auto"}, {"hidden", false}}, {{"model", "gpt-5.5"}}, kKemo}},
        {"defaultModel", {{"model", "gpt-5.5"}}}}},
      {"text models beside availableModels receive the missing names",
       R"({"models": ["gpt-5.5"], "availableModels": ["gpt-5.5", "gpt-5.6-kemo"]})",
       {{"models", {"gpt-5.5", "gpt-5.6-kemo", "halcyra-auto"}},
        {"availableModels", {"gpt-5.5", "gpt-5.6-kemo", "halcyra-auto"}},
        {"defaultModel", kAuto}}},
      {"an empty list beside a null defaultModel is filled with descriptors",
       R"({"models": [], "defaultModel": null})",
       {{"models", {kKemo, kAuto}}, {"defaultModel", kAuto}}},
      {"an empty list alone is not a model list", R"({"models": []})", {{"models", Json::array()}}},
      {"hidden lists lose the injected names",
       R"({"models": ["gpt-5.5"], "hidden_models": ["halcyra-auto", "gpt-5.5"], "defaultModel": "gpt-5.5"})",
       {{"models", {"gpt-5.5", "gpt-5.6-kemo", "halcyra-auto"}}, {"hidden_models", {"gpt-5.5"}}, {"defaultModel", "gpt-5.5"}}},
      {"nested result lists", R"({"result": {"data": [{"model": "gpt-5.5"}]}})",
       {{"result", {{"data", {{{"model", "gpt-5.5"}}, kKemo, kAuto}}}}, {"defaultModel", kAuto}}},
      {"first page of a paged answer", R"({"pages": [{"data": [{"model": "gpt-5.5"}]}, {"data": []}]})",
       {{"pages", {{{"data", {{{"model", "gpt-5.5"}}, kKemo, kAuto}}}, {{"data", Json::array()}}}}, {"defaultModel", kAuto}}},
      {"unrelated lists stay as they are", R"({"items": [{"model": "gpt-5.5"}], "models": [{"model": "x"}, "y"]})",
       {{"items", {{{"model", "gpt-5.5"}}}}, {"models", {{{"model", "x"}}, "y"}}}},
  };
  for (const auto& shape : shapes) {
    EXPECT_EQ(awaited(fetchedThroughPage(Json::parse(shape.answer))), shape.expected) << shape.name;
  }
}

TEST_F(RendererBridgeModels, ModelListMessagesAskForHiddenModelsAndTheirAnswersArePatched) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay({{"requestIdLifetime", 300}}));
  value(R"(window.__answers = [];
    window.addEventListener("message", (event) => {
      if (event.data && event.data.type === "mcp-response") window.__answers.push(event.data);
    });
    window.__ask = (id, params) => {
      const detail = {type: "mcp-request", request: {method: "model/list", params, id}};
      window.dispatchEvent(new CustomEvent("codex-message-from-view", {detail}));
      return detail.request;
    };
    window.__answer = (member, id, result) =>
      window.postMessage({type: "mcp-response", [member]: {id, result}}, "*");
    true)");

  EXPECT_EQ(value("window.__ask(7, {cursor: 'c'}).params"), Json({{"cursor", "c"}, {"includeHidden", true}}));
  EXPECT_EQ(value("window.__halcyraModelListRequestIds.has('7')"), true);
  value("window.__answer('message', 7, {data: [{model: 'gpt-5.5'}]})");
  ASSERT_TRUE(becomes("window.__answers.length === 1"));
  EXPECT_EQ(value("window.__answers[0].message.result.data.map((m) => m.model)"),
            Json({"gpt-5.5", "gpt-5.6-kemo", "halcyra-auto"}));
  EXPECT_EQ(value("window.__halcyraModelListRequestIds.has('7')"), false);

  value("window.__ask('r-1', undefined); window.__answer('response', 'r-1', {models: []})");
  ASSERT_TRUE(becomes("window.__answers.length === 2"));
  EXPECT_EQ(value("window.__answers[1].response.result.models.map((m) => m.model)"),
            Json({"gpt-5.6-kemo", "halcyra-auto"}));

  value("window.__answer('message', 8, {data: [{model: 'gpt-5.5'}]})");
  ASSERT_TRUE(becomes("window.__answers.length === 3"));
  EXPECT_EQ(value("window.__answers[2].message.result.data.length"), 1) << "an answer nobody asked for";

  value("window.__ask(9, {})");
  ASSERT_TRUE(becomes("!window.__halcyraModelListRequestIds.has('9')")) << "request ids expire";
  value("window.__answer('message', 9, {data: [{model: 'gpt-5.5'}]})");
  ASSERT_TRUE(becomes("window.__answers.length === 4"));
  EXPECT_EQ(value("window.__answers[3].message.result.data.length"), 1) << "an answer after the expiry";

  EXPECT_EQ(value("for (let i = 0; i < 70; i++) window.__ask('cap-' + i, {});"
                  "const ids = window.__halcyraModelListRequestIds;"
                  "[ids.size, ids.has('cap-5'), ids.has('cap-6'), ids.has('cap-69')]"),
            Json({64, false, true, true}));
}

TEST_F(RendererBridgeModels, WrapsAppServerClientsFoundInLoadedOrReferencedModules) {
  for (const char* query : {"app-server=direct", "app-server=referenced"}) {
    SCOPED_TRACE(query);
    ASSERT_NO_FATAL_FAILURE(open(query));
    ASSERT_NO_FATAL_FAILURE(injectRelay({{"refreshInterval", 100}}));
    ASSERT_TRUE(becomes("window.__halcyraCodexVarevoStatus && window.__halcyraCodexVarevoStatus.appServerPatched === true"));
    EXPECT_EQ(value("window.__halcyraAppServerPatched"), true);
    EXPECT_EQ(value("window.__fixtureAppServerClient.__halcyraModelRequestPatched"), true);
    Json listed = awaited("window.__fixtureAppServerClient.sendRequest('list-models-for-host', {})");
    ASSERT_TRUE(listed["data"].is_array()) << listed.dump();
    ASSERT_EQ(listed["data"].size(), 3u) << listed.dump();
    EXPECT_EQ(listed["data"][1]["model"], "gpt-5.6-kemo");
    EXPECT_EQ(listed["data"][1]["defaultReasoningEffort"], "high");
    EXPECT_EQ(listed["data"][2]["displayName"], "智能路由（Auto）");
    EXPECT_EQ(listed["data"][2]["isDefault"], true);
    EXPECT_EQ(value("window.__halcyraCodexVarevoStatus.appServerPatchDisabled"), false);
    browser_->closePage(pageID_);
    pageID_.clear();
  }
}

TEST_F(RendererBridgeModels, AppServerClientsPatchOnlyModelListings) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay({{"refreshInterval", 100}}));
  ASSERT_TRUE(becomes("window.__fixtureAppServerClient && window.__fixtureAppServerClient.__halcyraModelRequestPatched === true"));
  Json viaCli = awaited(
      "window.__fixtureAppServerClient.sendRequest('send-cli-request-for-host', {method: 'list-models-for-host'})");
  EXPECT_EQ(viaCli["data"].size(), 3u) << viaCli.dump();
  Json other = awaited("window.__fixtureAppServerClient.sendRequest('thread/list', {})");
  EXPECT_EQ(other, Json::parse(R"({"data": [{"model": "gpt-5.5"}], "unrelated": true})"));
}

TEST_F(RendererBridgeModels, StopsLookingForAppServerClientsAfterEightAttempts) {
  ASSERT_NO_FATAL_FAILURE(open("app-server=none"));
  ASSERT_NO_FATAL_FAILURE(injectRelay({{"refreshInterval", 60}}));
  ASSERT_TRUE(becomes("window.__halcyraCodexVarevoStatus && window.__halcyraCodexVarevoStatus.appServerPatchDisabled === true"));
  EXPECT_EQ(value("window.__halcyraCodexVarevoStatus.appServerPatched"), false);

  value("const late = document.createElement('script'); late.type = 'module';"
        "late.src = 'assets/app-server-manager-signals-fixture.js'; document.head.appendChild(late); true");
  ASSERT_TRUE(becomes("window.__fixtureAppServerClient !== undefined"));
  ASSERT_TRUE(refreshesPass(5));
  EXPECT_NE(value("window.__fixtureAppServerClient.__halcyraModelRequestPatched"), true);
}

TEST_F(RendererBridgeModels, FeatureFlagModelConfigOffersTheInjectedModels) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay());
  ASSERT_TRUE(becomes("window.__halcyraCodexVarevoStatus !== undefined"));
  EXPECT_EQ(value("window.fixture.statsigRoot.firstInstance.exposures.length"), 0) << "the bridge's own reads log no exposure";
  for (const char* client : {"firstInstance", "instances.secondary"}) {
    Json config = value(std::string("window.__STATSIG__.") + client + ".getDynamicConfig('107580212').value");
    EXPECT_EQ(config, Json::parse(R"({"available_models": ["gpt-5.5", "gpt-5.6-kemo", "halcyra-auto"],
                                      "default_model": "halcyra-auto"})"))
        << client;
  }
  EXPECT_EQ(value("window.__STATSIG__.firstInstance.getDynamicConfig('other').value"), Json::object());
}

TEST_F(RendererBridgeModels, HidesModelArtifactsAndTheLegacyProjectInTheSidebar) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay());
  ASSERT_TRUE(becomes("document.getElementById('model-row').getAttribute('data-halcyra-bridge-hidden') === 'model-artifact'"));
  EXPECT_EQ(value("document.getElementById('project-row').getAttribute('data-halcyra-bridge-hidden')"), "legacy-project");
  EXPECT_EQ(value("getComputedStyle(document.getElementById('model-row')).display"), "none");
  EXPECT_EQ(value("document.getElementById('model-row').style.getPropertyPriority('display')"), "important");
  EXPECT_EQ(value("document.getElementById('kept-row').hasAttribute('data-halcyra-bridge-hidden')"), false);
  EXPECT_EQ(value("document.querySelectorAll('[data-halcyra-bridge-hidden]').length"), 2);
}

}  // namespace
}  // namespace varevo

#endif  // _WIN32
