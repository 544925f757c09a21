// Cost of the renderer bridge script in a headless Chromium showing renderer_bench.html, a page
// whose interface holds 20,000 nodes in English: the injection, which runs the first full
// translation pass (and the measurement after it), and one relay refresh afterwards. Times are
// taken inside the page with performance.now() and reported as manual times.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/json.h"
#include "devtools/cdp_targets.h"
#include "devtools/renderer_bridge_script.h"
#include "devtools/renderer_injection.h"
#include "devtools/runtime_evaluate.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace {

using namespace varevo;

std::string benchFolder() {
  std::string file = __FILE__;
  return file.substr(0, file.find_last_of('/'));
}

// Headless Chromium in a process group of its own, ended with the group.
class chromium {
 public:
  chromium() : port_(testing::freeLoopbackPort()) {
    std::vector<std::string> argv = {
        "chromium", "--headless", "--remote-debugging-port=" + std::to_string(port_),
        "--remote-allow-origins=http://127.0.0.1:" + std::to_string(port_), "--user-data-dir=" + folder_.file("profile"),
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-extensions",
        "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding", "about:blank"};
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~chromium() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    kill(-pid_, SIGKILL);
  }
  int port() const { return port_; }

  // A page showing `url`, once its endpoint lists it; empty on failure.
  std::string openPage(const std::string& url) {
    auto client = platform::defaultHttpClient();
    for (int attempt = 0; attempt < 300; ++attempt) {
      platform::httpRequest request{.method = "PUT",
                                    .url = "http://127.0.0.1:" + std::to_string(port_) + "/json/new?" + url,
                                    .timeout = std::chrono::milliseconds(2000)};
      auto response = client->send(std::move(request));
      if (response && response->status == 200) {
        auto body = platform::readUpTo(*response->body, 1 << 20);
        response->body->close();
        auto target = body ? parseJson(*body) : Result<Json>(Json());
        if (target && target->is_object()) return target->value("webSocketDebuggerUrl", "");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }

 private:
  testing::temporaryFolder folder_;
  int port_;
  pid_t pid_ = -1;
};

// The page, and the local proxy routes that a refresh polls: nothing in flight, no images.
void serve(const testing::recordedRequest& request, testing::responseWriter& writer) {
  platform::headerList cors = {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/json"}};
  if (request.path == "/halcyra/activity") return writer.respond(200, cors, R"({"active":false})");
  if (request.path == "/halcyra/images") return writer.respond(200, cors, R"({"images":[]})");
  auto page = platform::readFile(benchFolder() + "/renderer_bench.html", 1 << 20);
  writer.respond(page ? 200 : 404, {{"Content-Type", "text/html; charset=utf-8"}}, page ? *page : "missing");
}

struct benchPage {
  chromium browser;
  testing::loopbackServer server{serve};
  std::string socket = browser.openPage(server.origin() + "/index.html");

  Json value(const std::string& expression, bool await = false) {
    auto result = evaluateOnce(socket, evaluateParams(expression, await));
    return result ? evaluatedValue(*result) : Json();
  }
  bool waitFor(const std::string& condition) {
    for (int attempt = 0; attempt < 600; ++attempt) {
      if (value(condition) == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // A fresh document of the benchmark page, with every setTimeout callback timed.
  bool reload() {
    value("window.__stale = true; location.reload()");
    if (!waitFor("!window.__stale && document.readyState === 'complete' && window.__benchInterfaceNodes === 20000")) {
      return false;
    }
    value(R"(window.__timed = [];
      const schedule = window.setTimeout;
      window.setTimeout = function (callback, delay, ...rest) {
        if (typeof callback !== "function") return schedule.call(window, callback, delay, ...rest);
        return schedule.call(window, function () {
          const start = performance.now();
          try { return callback.apply(this, arguments); }
          finally { window.__timed.push([delay || 0, performance.now() - start]); }
        }, delay, ...rest);
      }; true)");
    return true;
  }
  std::string expression(const Json& timings) const {
    relayInjection injection{.models = {"gpt-5.6-kemo", "grok-4.6", "halcyra-auto"}, .defaultModel = "halcyra-auto",
                             .proxyToken = "bench", .script = std::string(embedded::rendererBridgeScript())};
    return "window.__HALCYRA_PROXY_ORIGIN__=" + Json(server.origin()).dump() + ";window.__HALCYRA_TIMINGS__=" +
           timings.dump() + ";\n" + rendererExpression(injection);
  }
};

benchPage& page() {
  static benchPage instance;
  return instance;
}

void BM_InjectionWithFirstTranslationPass(benchmark::State& state) {
  auto& bench = page();
  for (auto _ : state) {
    if (!bench.reload()) return state.SkipWithError("the benchmark page did not load");
    Json elapsed = bench.value("(() => { const start = performance.now();\n" + bench.expression(Json::object()) +
                               "\nreturn performance.now() - start; })()");
    if (!elapsed.is_number()) return state.SkipWithError("the injection failed");
    state.SetIterationTime(elapsed.get<double>() / 1000);
  }
  state.counters["translated"] = bench.value("window.__halcyraChineseLocaleStatus.translated").get<double>();
}

void BM_RelayRefresh(benchmark::State& state) {
  auto& bench = page();
  if (!bench.reload()) return state.SkipWithError("the benchmark page did not load");
  bench.value(bench.expression({{"refreshDelay", 0}, {"refreshInterval", 3600000}}));
  if (!bench.waitFor("window.__halcyraCodexVarevoStatus !== undefined")) return state.SkipWithError("no bridge status");
  for (auto _ : state) {
    bench.value("window.__timed = []; window.__halcyraCodexVarevoRefresh(); true");
    if (!bench.waitFor("window.__timed.length > 0")) return state.SkipWithError("the refresh did not run");
    state.SetIterationTime(bench.value("window.__timed[0][1]").get<double>() / 1000);
  }
  state.counters["visibleChinese"] = bench.value("window.__halcyraChineseLocaleStatus.visibleChinese").get<double>();
}

BENCHMARK(BM_InjectionWithFirstTranslationPass)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayRefresh)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
