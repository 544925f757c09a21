#include "devtools/native_menu.h"

#include <thread>

#include "common/format.h"
#include "common/json_fields.h"
#include "devtools/runtime_evaluate.h"

namespace varevo {

namespace {

// One attempt: list, choose, evaluate the script, read its status.
MaybeError attemptMenuLocalization(platform::httpClient& client, int port) {
  auto targets = listCDPTargets(client, port);
  if (!targets) return targets.error();
  const cdpTarget* target = chooseInspectorTarget(*targets);
  if (!target) return Error("没有发现 Electron 主进程");
  auto result = evaluateOnce(target->WebSocketDebuggerURL, evaluateParams(embedded::nativeMenuScript(), true));
  if (!result) return result.error();
  if (auto details = exceptionDetailsText(*result)) return Error(formatText("菜单脚本异常：%s", details->c_str()));
  const Json& value = evaluatedValue(*result);
  if (!value.is_string()) return Error("菜单脚本没有返回状态");
  auto state = decodeNativeMenuState(value.get_ref<const std::string&>());
  if (!state) return wrapError("菜单脚本状态无效：%w", state.error());
  if (state->Status == "ok") return std::nullopt;
  if (!state->Reason.empty()) return Error(state->Reason);
  return Error(formatText("菜单汉化状态：%s", state->Status.c_str()));
}

}  // namespace

Result<nativeMenuState> decodeNativeMenuState(std::string_view text) {
  auto document = parseJson(text);
  if (!document) return std::unexpected(document.error());
  nativeMenuState state;
  if (document->is_null()) return state;
  if (!document->is_object()) return std::unexpected(recordTypeError(*document, "nativeMenuState"));
  for (auto [key, field] : {std::pair{"status", &state.Status}, {"reason", &state.Reason}}) {
    if (auto error = decodeMember(*document, key, *field)) return std::unexpected(*error);
  }
  if (auto error = decodeMember(*document, "changed", state.Changed)) return std::unexpected(*error);
  if (auto error = decodeMember(*document, "topLabels", state.TopLabels)) return std::unexpected(*error);
  return state;
}

const cdpTarget* chooseInspectorTarget(const std::vector<cdpTarget>& targets) {
  for (const auto& target : targets) {
    if (target.Type == "node" && !target.WebSocketDebuggerURL.empty()) return &target;
  }
  for (const auto& target : targets) {
    if (!target.WebSocketDebuggerURL.empty()) return &target;
  }
  return nullptr;
}

MaybeError localizeNativeMenu(int port, menuTiming timing) {
  auto client = platform::defaultHttpClient();
  auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  MaybeError lastError;
  while (std::chrono::steady_clock::now() < deadline) {
    lastError = attemptMenuLocalization(*client, port);
    if (!lastError) return std::nullopt;
    std::this_thread::sleep_for(timing.retry);
  }
  if (lastError) return lastError;
  return Error("Electron 主进程调试接口不可用");
}

}  // namespace varevo
