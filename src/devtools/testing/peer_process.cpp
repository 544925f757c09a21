#include "devtools/testing/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/json.h"
#include "devtools/cdp_targets.h"
#include "platform/files.h"
#include "platform/http_client.h"

extern char** environ;

namespace varevo::testing {

namespace {

std::optional<std::string> httpText(const std::string& method, const std::string& url) {
  platform::httpRequest request;
  request.method = method;
  request.url = url;
  request.timeout = std::chrono::milliseconds(3000);
  auto response = platform::defaultHttpClient()->send(std::move(request));
  if (!response || response->status != 200) return std::nullopt;
  auto body = platform::readUpTo(*response->body, 4 * 1024 * 1024);
  response->body->close();
  if (!body) return std::nullopt;
  return *body;
}

bool reapWithin(int pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

peerProcess::peerProcess(const std::vector<std::string>& argv, const std::string& logPath) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) == 0) pid_ = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

peerProcess::~peerProcess() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  if (!reapWithin(pid_, std::chrono::seconds(5))) {
    kill(-pid_, SIGKILL);
    reapWithin(pid_, std::chrono::seconds(5));
  }
  kill(-pid_, SIGKILL);  // helpers of the group that outlived their parent
}

bool waitForEndpoint(int port, int timeoutMillis) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (std::chrono::steady_clock::now() < deadline) {
    auto targets = listCDPTargets(*platform::defaultHttpClient(), port);
    if (targets && !targets->empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string devtoolsSourceFolder() { return VAREVO_DEVTOOLS_SOURCE_FOLDER; }

namespace {

std::vector<std::string> chromiumArguments(const std::string& folder, int port, const std::string& initialUrl) {
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  std::vector<std::string> argv = {
      "chromium", "--headless", "--remote-debugging-port=" + std::to_string(port), "--remote-allow-origins=" + origin,
      "--user-data-dir=" + folder + "/profile", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--disable-default-apps", "--disable-extensions", "--no-first-run",
      "--no-default-browser-check", "--disable-gpu", "--metrics-recording-only", "--password-store=basic",
      "--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider",
      "--disable-background-timer-throttling", "--disable-renderer-backgrounding"};
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back(initialUrl);
  return argv;
}

}  // namespace

headlessChromium::headlessChromium(const std::string& initialUrl, int port) {
  if (port) {
    ready_ = startOn(port, initialUrl);
    return;
  }
  // A free port may be taken by a parallel run before Chromium binds it; then try another.
  for (int attempt = 0; attempt < 3 && !ready_; ++attempt) ready_ = startOn(freeLoopbackPort(), initialUrl);
}

// True once the endpoint answers with this browser's own user agent, which tells that it is not
// another run's browser on the same port.
bool headlessChromium::startOn(int port, const std::string& initialUrl) {
  static std::atomic<int> started{0};
  std::string userAgent = "varevo-test-" + std::to_string(getpid()) + "-" + std::to_string(++started);
  port_ = port;
  process_.reset();
  auto argv = chromiumArguments(folder_.path(), port, initialUrl);
  argv.insert(argv.end() - 1, "--user-agent=" + userAgent);
  process_ = std::make_unique<peerProcess>(argv, folder_.file("chromium.log"));
  if (!process_->started() || !waitForEndpoint(port, 30000)) return false;
  auto version = httpText("GET", "http://127.0.0.1:" + std::to_string(port) + "/json/version");
  auto fields = version ? parseJson(*version) : fail("no answer");
  return fields && fields->is_object() && fields->value("User-Agent", "") == userAgent;
}

std::string headlessChromium::startupLog() const {
  auto text = platform::readFile(folder_.file("chromium.log"), 1 << 20);
  return text ? text->substr(text->size() > 4000 ? text->size() - 4000 : 0) : std::string();
}

std::string headlessChromium::openPage(const std::string& url) {
  auto body = httpText("PUT", "http://127.0.0.1:" + std::to_string(port_) + "/json/new?" + url);
  if (!body) return {};
  auto target = parseJson(*body);
  if (!target || !target->is_object()) return {};
  return target->value("id", "");
}

void headlessChromium::closePage(const std::string& targetId) {
  httpText("GET", "http://127.0.0.1:" + std::to_string(port_) + "/json/close/" + targetId);
}

std::string headlessChromium::pageSocketUrl(const std::string& targetId) {
  auto targets = listCDPTargets(*platform::defaultHttpClient(), port_);
  if (!targets) return {};
  for (const auto& target : *targets) {
    if (target.ID == targetId) return target.WebSocketDebuggerURL;
  }
  return {};
}

namespace {

std::vector<std::string> nodeArguments(const std::string& script, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"node", "--inspect=127.0.0.1:0", script};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// The port from Node's "Debugger listening on ws://127.0.0.1:PORT/..." line.
int reportedInspectorPort(const std::string& logPath, int timeoutMillis) {
  const std::string marker = "Debugger listening on ws://127.0.0.1:";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (std::chrono::steady_clock::now() < deadline) {
    auto log = platform::readFile(logPath, 1 << 20);
    size_t at = log ? log->find(marker) : std::string::npos;
    if (at != std::string::npos && log->find('/', at + marker.size()) != std::string::npos) {
      return std::atoi(log->c_str() + at + marker.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

}  // namespace

nodeInspector::nodeInspector(const std::string& script, const std::vector<std::string>& arguments)
    : process_(nodeArguments(script, arguments), folder_.file("node.log")) {
  port_ = process_.started() ? reportedInspectorPort(folder_.file("node.log"), 20000) : 0;
  ready_ = port_ > 0 && waitForEndpoint(port_, 20000);
}

std::string nodeInspector::socketUrl() const {
  auto targets = listCDPTargets(*platform::defaultHttpClient(), port_);
  if (!targets || targets->empty()) return {};
  return targets->front().WebSocketDebuggerURL;
}

}  // namespace varevo::testing
