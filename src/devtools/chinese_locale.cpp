#include "devtools/chinese_locale.h"

#include <map>
#include <optional>
#include <thread>

#include "common/format.h"
#include "common/json_fields.h"
#include "devtools/cdp_targets.h"
#include "devtools/renderer_injection.h"
#include "devtools/runtime_evaluate.h"

namespace varevo {

namespace {

constexpr std::string_view kLocaleStateExpression = "JSON.stringify(window.__halcyraChineseLocaleStatus || null)";

bool isUsable(const chineseLocaleState& state) {
  return state.Installed && state.Active && (state.OfficialSetting || state.FallbackInstalled);
}

}  // namespace

Result<chineseLocaleState> decodeChineseLocaleState(std::string_view text) {
  auto document = parseJson(text);
  if (!document) return std::unexpected(document.error());
  chineseLocaleState state;
  if (document->is_null()) return state;
  if (!document->is_object()) {
    return std::unexpected(recordTypeError(*document, "the locale state"));
  }
  MaybeError error;
  auto read = [&](std::string_view key, auto& field) {
    if (!error) error = decodeMember(*document, key, field);
  };
  read("installed", state.Installed);
  read("active", state.Active);
  read("officialSetting", state.OfficialSetting);
  read("fallbackInstalled", state.FallbackInstalled);
  read("restartRequired", state.RestartRequired);
  read("translated", state.Translated);
  read("visibleChinese", state.VisibleChinese);
  read("visibleEnglish", state.VisibleEnglish);
  read("mode", state.Mode);
  read("error", state.Error);
  read("heartbeat", state.Heartbeat);
  if (error) return std::unexpected(*error);
  return state;
}

Result<chineseLocaleState> targetChineseLocaleState(std::string_view wsURL) {
  auto result = evaluateOnce(wsURL, evaluateParams(kLocaleStateExpression));
  if (!result) return std::unexpected(result.error());
  if (exceptionDetailsText(*result)) return fail("读取中文界面状态时页面脚本异常");
  const Json& value = evaluatedValue(*result);
  if (!value.is_string()) return chineseLocaleState{};
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text == "null") return chineseLocaleState{};
  auto state = decodeChineseLocaleState(text);
  if (!state) return std::unexpected(wrapError("解析中文界面状态失败：%w", state.error()));
  return state;
}

MaybeError waitForChineseLocalization(int port, std::chrono::milliseconds limit, chineseLocaleState& state,
                                      localeTiming timing, std::string_view reinjection) {
  using steadyClock = std::chrono::steady_clock;
  auto client = platform::defaultHttpClient();
  std::map<std::string, steadyClock::time_point> reinjected;
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<chineseLocaleState> latestInstalled;
  std::optional<chineseLocaleState> latestUsable;
  std::optional<Error> lastError;
  while (std::chrono::steady_clock::now() < deadline) {
    auto targets = listCDPTargets(*client, port);
    if (!targets) lastError = targets.error();
    for (const auto& target : targets ? *targets : std::vector<cdpTarget>{}) {
      if (!isRendererTarget(target)) continue;
      auto page = targetChineseLocaleState(target.WebSocketDebuggerURL);
      if (!page) {
        lastError = page.error();
        continue;
      }
      if (!page->Installed && !reinjection.empty()) {
        auto last = reinjected.find(target.ID);
        if (last == reinjected.end() || steadyClock::now() - last->second >= timing.reinjection) {
          reinjected[target.ID] = steadyClock::now();
          if (auto error = evaluateTarget(target.WebSocketDebuggerURL, reinjection)) lastError = std::move(error);
        }
      }
      if (page->Installed) latestInstalled = *page;
      if (isUsable(*page)) latestUsable = *page;
      if (page->Installed && page->Active && page->OfficialSetting) {
        state = *page;
        return std::nullopt;
      }
    }
    std::this_thread::sleep_for(timing.pass);
  }
  if (latestUsable) {
    state = *latestUsable;
    return std::nullopt;
  }
  state = latestInstalled.value_or(chineseLocaleState{});
  if (!state.Error.empty()) return Error(formatText("中文设置未生效：%s", state.Error.c_str()));
  if (lastError) return wrapError("无法确认中文界面：%w", *lastError);
  return Error("无法确认中文界面注入状态");
}

}  // namespace varevo
