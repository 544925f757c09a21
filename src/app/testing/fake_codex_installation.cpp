#include "app/testing/fake_codex_installation.h"

#include <filesystem>
#include <thread>

#include "common/text.h"
#include "devtools/cdp_targets.h"
#include "devtools/native_menu.h"
#include "devtools/renderer_bridge_script.h"
#include "devtools/runtime_evaluate.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace varevo::testing {

namespace {

std::string sourceFolder() { return VAREVO_APP_SOURCE_FOLDER; }

std::string readText(const std::string& path) { return platform::readFile(path, 16 << 20).value_or(""); }

// Natively Codex.exe is the shell script itself. The Windows build puts the launcher there,
// which runs the script beside it (see fake_codex_launcher.cpp).
void installExecutable(const std::string& executable, const std::string& script) {
#ifdef _WIN32
  std::string scriptPath = executable.substr(0, executable.size() - std::string(".exe").size()) + ".sh";
  (void)platform::writeFile(scriptPath, script);
  std::string launcher = platform::joinPath(platform::parentPath(platform::currentExecutablePath()), "app_fake_codex.exe");
  (void)platform::writeFile(executable, platform::readFile(launcher, 64 << 20).value_or(""));
#else
  (void)platform::writeFile(executable, script);
  std::error_code ignored;
  std::filesystem::permissions(executable, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add,
                               ignored);
#endif
}

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

std::string rendererSocket(int port) {
  auto targets = listCDPTargets(*platform::defaultHttpClient(), port);
  if (!targets) return {};
  for (const auto& target : *targets) {
    if (isRendererTarget(target)) return target.WebSocketDebuggerURL;
  }
  return {};
}

Json evaluateAt(const std::string& socket, const std::string& expression) {
  if (socket.empty()) return nullptr;
  auto result = evaluateOnce(socket, evaluateParams(expression));
  return result ? evaluatedValue(*result) : Json();
}

}  // namespace

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

fakeCodexInstallation::fakeCodexInstallation(fakeCodexBehaviour behaviour)
    : localAppData_(root_.file("local")),
      home_(root_.file("home")),
      state_(root_.file("fake-codex")),
      behaviour_(std::move(behaviour)),
      devToolsPort_(freeLoopbackPort()),
      inspectorPort_(freeLoopbackPort()) {
  for (const auto& folder : {localAppData_, home_, state_}) (void)platform::createDirectories(folder);
  Json config = {{"devToolsPort", devToolsPort_},
                 {"answerSettings", behaviour_.answerSettings},
                 {"englishInterface", behaviour_.englishInterface},
                 {"applicationMenu", behaviour_.applicationMenu},
                 {"startsWithRenderer", behaviour_.startsWithRenderer},
                 {"uninstallAfterStart", behaviour_.uninstallAfterStart},
                 {"executable", unixPathOf(executablePath())}};
  (void)platform::writeFile(platform::joinPath(state_, "fake-codex.json"), config.dump());
  (void)platform::writeFile(platform::joinPath(state_, "settings.json"),
                            Json{{"localeOverride", behaviour_.localeOverride}}.dump());
  if (behaviour_.installed) writeExecutable();
}

fakeCodexInstallation::~fakeCodexInstallation() {
  (void)platform::writeFile(platform::joinPath(state_, "stop"), "");
  eventually([this] { return !platform::fileExists(platform::joinPath(state_, "running.pid")); },
             std::chrono::seconds(20));
}

std::string fakeCodexInstallation::executablePath() const {
  std::string path = localAppData_;
  for (const char* part : {"OpenAI", "Codex", "bin", "Codex.exe"}) path = platform::joinPath(path, part);
  return path;
}

void fakeCodexInstallation::writeExecutable() const {
  std::string state = unixPathOf(state_);
  std::string source = sourceFolder();
  std::string script = "#!/bin/sh\n"
                       "PATH=/usr/local/bin:/usr/bin:/bin\n"
                       "NODE_PATH=" + shellQuoted(source + "/../devtools/testing/fake-electron/node_modules") + "\n"
                       ": \"${HOME:=" + state + "}\"\n"
                       "export PATH NODE_PATH HOME\n"
                       "exec node --inspect=127.0.0.1:" + std::to_string(inspectorPort_) + " " +
                       shellQuoted(source + "/testing/fake-codex/main.js") + " " + shellQuoted(state) + " \"$@\" >>" +
                       shellQuoted(state + "/fake-codex.log") + " 2>&1\n";
  std::string path = executablePath();
  (void)platform::createDirectories(platform::parentPath(path));
  installExecutable(path, script);
}

std::string fakeCodexInstallation::applicationDirectory() const {
  return platform::joinPath(localAppData_, "HalcyraCodexVarevo");
}

std::string fakeCodexInstallation::codexConfigPath() const {
  return platform::joinPath(platform::joinPath(home_, ".codex"), "config.toml");
}

launchEnvironment fakeCodexInstallation::environment(Logger logger) const {
  launchEnvironment environment;
  environment.logger = logger;
  environment.launch.logger = [this, logger](std::string_view event, std::string_view detail) {
    if (event == "launch.working_directory") endRunningInstance();
    logEvent(logger, event, detail);
  };
  environment.devToolsPort = devToolsPort_;
  environment.inspectorPort = inspectorPort_;
  environment.applicationDirectory = applicationDirectory();
  environment.logPath = platform::joinPath(applicationDirectory(), "varevo.log");
  environment.proxy = {.port = 0,
                       .imageFolder = platform::joinPath(applicationDirectory(), "images"),
                       .distributionOrigin = "http://127.0.0.1:1",
                       .policyCachePath = platform::joinPath(applicationDirectory(), "routing-policy.json")};
  environment.codexConfig = {.applicationDirectory = applicationDirectory(), .home = home_};
  environment.discovery = {.localAppData = localAppData_, .powerShell = ""};
  environment.launch.home = home_;
  environment.rendererScript = std::string(embedded::rendererBridgeScript());
  return environment;
}

void fakeCodexInstallation::endRunningInstance() const {
  std::string marker = platform::joinPath(state_, "running.pid");
  std::string pid(trimSpace(readText(marker)));
  if (pid.empty()) return;
  (void)platform::writeFile(platform::joinPath(state_, "stop-" + pid), "");
  eventually([&] { return trimSpace(readText(marker)) != pid; }, std::chrono::seconds(20));
}

std::vector<fakeCodexStart> fakeCodexInstallation::starts() const {
  std::vector<fakeCodexStart> starts;
  for (const auto& line : splitString(readText(platform::joinPath(state_, "starts.jsonl")), '\n')) {
    auto record = parseJson(line);
    if (!record || !record->is_object()) continue;
    fakeCodexStart start;
    for (const auto& argument : record->value("arguments", Json::array())) {
      start.arguments.push_back(argument.is_string() ? argument.get<std::string>() : argument.dump());
    }
    start.workingDirectory = record->value("cwd", "");
    const Json& lang = (*record)["lang"];
    start.lang = lang.is_string() ? lang.get<std::string>() : "(unset)";
    starts.push_back(std::move(start));
  }
  return starts;
}

std::string fakeCodexInstallation::localeSetting() const {
  auto settings = parseJson(readText(platform::joinPath(state_, "settings.json")));
  return settings && settings->is_object() ? settings->value("localeOverride", "") : "";
}

std::string fakeCodexInstallation::pageSocket() const { return rendererSocket(devToolsPort_); }

std::string fakeCodexInstallation::mainProcessSocket() const {
  auto targets = listCDPTargets(*platform::defaultHttpClient(), inspectorPort_);
  const cdpTarget* target = targets ? chooseInspectorTarget(*targets) : nullptr;
  return target ? target->WebSocketDebuggerURL : std::string();
}

Json fakeCodexInstallation::evaluateInPage(const std::string& expression) const {
  return evaluateAt(pageSocket(), expression);
}

Json fakeCodexInstallation::evaluateInMainProcess(const std::string& expression) const {
  return evaluateAt(mainProcessSocket(), expression);
}

}  // namespace varevo::testing
