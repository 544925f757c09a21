#include "devtools/page_session.h"

#include "common/format.h"
#include "common/stop_signal.h"
#include "common/text.h"
#include "devtools/runtime_evaluate.h"
#include "devtools/websocket_client.h"

namespace varevo {

namespace {

// Chromium stalls a page's script on alert, confirm, prompt and beforeunload while the Page
// domain is enabled and no browser handler shows the dialog; the answer is what a page without
// dialogs gets: alerts close, questions are declined, the page may be left.
void answerDialog(websocketClient& client, const Json& message) {
  const Json* params = findMember(message, "params");
  if (!params || !params->is_object()) return;
  if (params->value("hasBrowserHandler", false)) return;
  std::string type = params->value("type", "");
  (void)client.send("Page.handleJavaScriptDialog", {{"accept", type == "alert" || type == "beforeunload"}});
}

void answerEvent(websocketClient& client, const Json& message) {
  const Json* method = findMember(message, "method");
  if (method && *method == "Page.javascriptDialogOpening") answerDialog(client, message);
}

Result<bool> evaluatesToTrue(websocketClient& client, const std::string& expression) {
  auto result = client.command("Runtime.evaluate", evaluateParams(expression));
  if (!result) return std::unexpected(result.error());
  const Json& value = evaluatedValue(*result);
  return !exceptionDetailsText(*result) && value.is_boolean() && value.get<bool>();
}

}  // namespace

pageSession::pageSession(cdpTarget target, const bridgeScript& script, Logger logger, pageSessionTiming timing)
    : target_(std::move(target)),
      script_(script),
      logger_(std::move(logger)),
      timing_(timing),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

pageSessionState pageSession::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void pageSession::update(const std::function<void(pageSessionState&)>& change) {
  std::lock_guard lock(mutex_);
  change(state_);
}

MaybeError pageSession::registerBridge(websocketClient& client) {
  if (auto enabled = client.command("Page.enable", Json::object()); !enabled) {
    return wrapError("执行页面注入失败：%w", enabled.error());
  }
  auto registration = client.command("Page.addScriptToEvaluateOnNewDocument",
                                     {{"source", script_.expression}, {"runImmediately", true}});
  if (!registration) return wrapError("执行页面注入失败：%w", registration.error());
  // A Chromium without runImmediately registers without running: the page is evaluated here.
  auto inPlace = evaluatesToTrue(client, script_.inPlace);
  if (!inPlace) return wrapError("执行页面注入失败：%w", inPlace.error());
  if (*inPlace) return std::nullopt;
  auto result = client.command("Runtime.evaluate", evaluateParams(script_.expression, false));
  if (!result) return wrapError("执行页面注入失败：%w", result.error());
  if (auto details = exceptionDetailsText(*result)) return Error(formatText("页面脚本异常：%s", details->c_str()));
  return std::nullopt;
}

void pageSession::run(std::stop_token stop) {
  auto wait = timing_.reconnect;
  bool lost = false;
  int reopened = 0;
  while (!stop.stop_requested()) {
    auto client = dialWebSocket(target_.WebSocketDebuggerURL, {}, stop);
    if (!client) {
      update([&](pageSessionState& state) { state.lastError = client.error(); });
    } else {
      update([](pageSessionState& state) { ++state.attempts; });
      if (auto error = registerBridge(*client)) {
        update([&](pageSessionState& state) { state.lastError = *error; });
      } else {
        update([](pageSessionState& state) {
          ++state.registered;
          state.open = true;
        });
        // Logged sparsely, as a page that keeps dropping its connection would fill the log.
        if (lost && (++reopened == 1 || reopened % 10 == 0)) {
          logEvent(logger_, "varevo.session_reopened",
                   formatText("target=%s count=%d", logIdentifier(target_.ID).c_str(), reopened));
        }
        wait = timing_.reconnect;
        (void)client->readUntilEnd([&](const Json& message) { answerEvent(*client, message); });
        update([](pageSessionState& state) { state.open = false; });
        lost = true;
      }
      client->Close();
    }
    if (sleepUnlessStopped(stop, wait)) break;
    wait = std::min(wait * 2, timing_.reconnectLimit);
  }
}

}  // namespace varevo
