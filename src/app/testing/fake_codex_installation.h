// Test support: a Codex installation that the real discovery finds at
// LOCALAPPDATA\OpenAI\Codex\bin\Codex.exe. That Codex.exe is a shell script (in the Windows build
// a small Windows program that runs the script beside it with Wine's /bin/sh) that runs
// fake-codex/main.js under Node.js with the inspector on this installation's inspector port;
// main.js starts headless Chromium with its DevTools endpoint on this installation's DevTools
// port, showing fake-codex/renderer.html, into which the program's own renderer bridge script is
// injected. Both ports are free ones chosen here; the four arguments Codex receives are recorded
// but not obeyed.
//
// Ending the running Codex before a start is launchCodex's job, but the fake runs as "node",
// which neither taskkill.exe (under Wine it cannot end Unix programs) nor the stop by image name
// sees. The launch logger of environment() does it instead: when launchCodex reports that it is
// about to start Codex, the running fake is ended and waited for, as taskkill would have done.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/launch_environment.h"
#include "app/testing/unix_path.h"
#include "common/json.h"
#include "testing/temp_folder.h"

namespace varevo::testing {

struct fakeCodexBehaviour {
  bool installed = true;
  std::string localeOverride = "zh-CN";  // Codex's language setting before the first start
  bool answerSettings = true;            // the renderer-to-host channel answers
  bool englishInterface = true;          // the page shows interface text that can be translated
  bool applicationMenu = true;           // the main process sets an English menu
  int startsWithRenderer = 1000;         // later starts bring up no renderer
  bool uninstallAfterStart = false;      // Codex.exe is gone after the first start
};

// How one start was made.
struct fakeCodexStart {
  std::vector<std::string> arguments;
  std::string workingDirectory;  // as the Unix side sees it
  std::string lang;
};

class fakeCodexInstallation {
 public:
  explicit fakeCodexInstallation(fakeCodexBehaviour behaviour = {});
  ~fakeCodexInstallation();  // ends the running fake with its renderer
  fakeCodexInstallation(const fakeCodexInstallation&) = delete;
  fakeCodexInstallation& operator=(const fakeCodexInstallation&) = delete;

  const std::string& localAppData() const { return localAppData_; }
  const std::string& home() const { return home_; }
  std::string applicationDirectory() const;
  std::string codexConfigPath() const;  // home\.codex\config.toml
  int devToolsPort() const { return devToolsPort_; }
  int inspectorPort() const { return inspectorPort_; }

  // Every member pointed at this installation, its folders and its ports; a proxy on a free port
  // without a distribution index; the renderer bridge script; `logger` for the flow.
  launchEnvironment environment(Logger logger = {}) const;

  // Ends the running fake, if any, and waits until it has gone.
  void endRunningInstance() const;

  std::vector<fakeCodexStart> starts() const;
  // Codex's language setting as the fake main process keeps it.
  std::string localeSetting() const;
  // The WebSocket address of the first renderer page, and of the main process.
  std::string pageSocket() const;
  std::string mainProcessSocket() const;
  // Runs an expression in the page or the main process; null when that fails.
  Json evaluateInPage(const std::string& expression) const;
  Json evaluateInMainProcess(const std::string& expression) const;

 private:
  std::string executablePath() const;
  void writeExecutable() const;

  temporaryFolder root_;
  std::string localAppData_;
  std::string home_;
  std::string state_;
  fakeCodexBehaviour behaviour_;
  int devToolsPort_ = 0;
  int inspectorPort_ = 0;
};


// Polls until the condition holds or the limit passes; the last answer.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace varevo::testing
