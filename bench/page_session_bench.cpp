// The renderer bridge's page sessions in a headless Chromium: how long after a reload's new
// document begins the bridge's install marker is set, beside the moment the page's own first
// script runs (30 reloads, percentiles), and what the open sessions cost this process while the
// pages are idle (memory and CPU time per page, 8 pages, 10 seconds).
// Run: build/native/bench/page_session_bench
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "devtools/renderer_bridge.h"
#include "devtools/renderer_bridge_script.h"
#include "devtools/renderer_injection.h"
#include "devtools/runtime_evaluate.h"
#include "devtools/testing/peer_process.h"
#include "testing/loopback_server.h"

using namespace varevo;
using namespace std::chrono_literals;

namespace {

constexpr int kReloads = 30;
constexpr int kIdlePages = 8;
constexpr auto kIdleTime = 10s;

// The page's first script notes when it ran and whether the bridge was there.
constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><script>"
    "window.__firstScriptAt = performance.now();"
    "window.__bridgeAtFirstScript = window.__halcyraCodexVarevoInstalled === '1.5.1';"
    "</script></head><body><nav><button>Settings</button><button>New chat</button></nav>"
    "<main><p>Ask anything</p></main></body></html>";

void serve(const testing::recordedRequest& request, testing::responseWriter& writer) {
  platform::headerList cors = {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/json"}};
  if (request.path == "/halcyra/activity") return writer.respond(200, cors, R"({"active":false})");
  if (request.path == "/halcyra/images") return writer.respond(200, cors, R"({"images":[]})");
  writer.respond(200, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}, std::string(kPage));
}

Json valueIn(const std::string& socket, const std::string& expression) {
  auto result = evaluateOnce(socket, evaluateParams(expression));
  return result ? evaluatedValue(*result) : Json();
}

bool waitFor(const std::string& socket, const std::string& condition) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (valueIn(socket, condition) == true) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bridgeScript benchScript(const std::string& origin) {
  relayInjection injection{.models = {"gpt-5.6-kemo", "grok-4.6", "halcyra-auto"}, .defaultModel = "halcyra-auto",
                           .proxyToken = "bench", .script = std::string(embedded::rendererBridgeScript())};
  bridgeScript script = *relayBridgeScript(injection);
  // The install marker is the first statement of the registered source.
  script.expression = "window.__bridgeStartAt = performance.now();window.__HALCYRA_PROXY_ORIGIN__=" +
                      Json(origin).dump() + ";\n" + script.expression;
  return script;
}

void measureReloads(testing::headlessChromium& browser, const std::string& origin) {
  std::string id = browser.openPage(origin + "/page.html");
  rendererBridge bridge(browser.port(), benchScript(origin), nullptr);
  std::string socket;
  for (int i = 0; i < 200 && socket.empty(); ++i, std::this_thread::sleep_for(20ms)) socket = browser.pageSocketUrl(id);
  if (!waitFor(socket, "window.__halcyraCodexVarevoInstalled === '1.5.1'")) {
    std::printf("the bridge did not arrive\n");
    return;
  }
  std::vector<double> install, sinceResponse, firstScript, margin;
  int before = 0;
  for (int reload = 0; reload < kReloads; ++reload) {
    valueIn(socket, "window.__beforeReload = true; setTimeout(() => location.reload(), 0); true");
    if (!waitFor(socket, "!window.__beforeReload && document.readyState === 'complete'")) continue;
    Json times = valueIn(socket, "JSON.stringify([window.__bridgeStartAt, window.__firstScriptAt, window.__bridgeAtFirstScript,"
                                 " performance.getEntriesByType('navigation')[0].responseStart])");
    auto parsed = times.is_string() ? parseJson(times.get<std::string>()) : fail("none");
    if (!parsed || !(*parsed)[0].is_number()) continue;
    install.push_back((*parsed)[0].get<double>());
    sinceResponse.push_back((*parsed)[0].get<double>() - (*parsed)[3].get<double>());
    firstScript.push_back((*parsed)[1].get<double>());
    margin.push_back((*parsed)[1].get<double>() - (*parsed)[0].get<double>());
    before += (*parsed)[2] == true;
  }
  std::printf("reload to install marker (ms since the new document's navigation start), %zu reloads:\n", install.size());
  std::printf("  install marker   p50 %6.2f  p90 %6.2f\n", percentile(install, 0.5), percentile(install, 0.9));
  std::printf("  install marker after the response's first byte  p50 %6.2f  p90 %6.2f\n",
              percentile(sinceResponse, 0.5), percentile(sinceResponse, 0.9));
  std::printf("  first script     p50 %6.2f  p90 %6.2f\n", percentile(firstScript, 0.5), percentile(firstScript, 0.9));
  std::printf("  first script - install marker  p50 %6.2f  min %6.2f\n", percentile(margin, 0.5), percentile(margin, 0));
  std::printf("  bridge in place at the first script: %d of %zu\n", before, install.size());
  browser.closePage(id);
}

void measureIdleSessions(testing::headlessChromium& browser, const std::string& origin) {
  std::vector<std::string> ids;
  long rssBefore = residentKilobytes();
  rendererBridge bridge(browser.port(), benchScript(origin), nullptr);
  for (int i = 0; i < kIdlePages; ++i) ids.push_back(browser.openPage(origin + "/page.html?" + std::to_string(i)));
  auto deadline = std::chrono::steady_clock::now() + 30s;
  auto open = [&] {
    size_t count = 0;
    for (const auto& page : bridge.pages()) count += page.state.open;
    return count;
  };
  while (open() < ids.size() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(2s);  // the pages settle
  long rssOpen = residentKilobytes();
  double cpuStart = cpuSeconds();
  std::this_thread::sleep_for(kIdleTime);
  double cpu = cpuSeconds() - cpuStart;
  size_t sessions = bridge.pages().size();
  std::printf("idle sessions: %zu open (%d pages and the browser's first), %lld s idle:\n", sessions, kIdlePages,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kIdleTime).count()));
  std::printf("  memory  %+ld KiB resident in all, %.1f KiB per session\n", rssOpen - rssBefore,
              double(rssOpen - rssBefore) / double(std::max<size_t>(sessions, 1)));
  std::printf("  CPU     %.2f ms in all, %.3f ms per session per second (discovery included)\n", cpu * 1000,
              cpu * 1000 / double(std::max<size_t>(sessions, 1)) / double(kIdleTime.count()));
  for (const auto& id : ids) browser.closePage(id);
}

}  // namespace

int main() {
  testing::headlessChromium browser;
  if (!browser.ready()) {
    std::printf("Chromium did not start:\n%s\n", browser.startupLog().c_str());
    return 1;
  }
  testing::loopbackServer server(serve);
  measureReloads(browser, server.origin());
  measureIdleSessions(browser, server.origin());
  return 0;
}
