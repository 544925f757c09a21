#include "devtools/testing/fake_renderer_endpoint.h"

namespace varevo::testing {

Json undefinedEvaluation(const std::string&) { return {{"result", {{"type", "undefined"}}}}; }

Json rendererTarget(const std::string& id, const std::string& type, const std::string& url, const std::string& socket) {
  Json entry = {{"id", id}, {"type", type}, {"title", id}, {"url", url}};
  if (!socket.empty()) entry["webSocketDebuggerUrl"] = socket;
  return entry;
}

fakeRendererEndpoint::fakeRendererEndpoint(evaluateAnswer answer)
    : answer_(std::move(answer)),
      pages_([this](websocketPeer& peer) { servePage(peer); }),
      list_([this](const recordedRequest& request, responseWriter& out) {
        if (request.path != "/json/list") return out.respond(404, {}, "");
        std::lock_guard lock(mutex_);
        // Not kept alive: under Wine, ending a server whose connection WinHTTP keeps open waits
        // for WinHTTP's idle time-out.
        out.respond(listStatus_, {{"Content-Type", "application/json"}, {"Connection", "close"}}, targets_.dump());
      }) {}

void fakeRendererEndpoint::setTargets(Json targets, int status) {
  std::lock_guard lock(mutex_);
  targets_ = std::move(targets);
  listStatus_ = status;
}

std::vector<std::string> fakeRendererEndpoint::commands() {
  pages_.waitForScripts();
  return commandsSoFar();
}

std::vector<std::string> fakeRendererEndpoint::commandsSoFar() {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<Json> fakeRendererEndpoint::params() {
  pages_.waitForScripts();
  std::lock_guard lock(mutex_);
  return params_;
}

void fakeRendererEndpoint::servePage(websocketPeer& peer) {
  const std::string& request = peer.request();
  std::string page = request.substr(request.find("/page/") + 6);
  page = page.substr(0, page.find(' '));
  while (auto frame = peer.readFrame()) {
    if (frame->opcode != 1) continue;
    auto command = Json::parse(frame->payload);
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(page + " " + command["method"].get<std::string>());
      params_.push_back(command["params"]);
    }
    Json result = command["method"] == "Runtime.evaluate" ? answer_(page) : Json{{"identifier", "1"}};
    peer.sendFrame(1, Json{{"id", command["id"]}, {"result", result}}.dump());
  }
}

}  // namespace varevo::testing
