// Real DevTools peers started by the tests (native build only): headless Chromium with its
// DevTools endpoint and Node.js with its inspector, each on a free loopback port and in a fresh
// folder, ended with their whole process group.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

namespace varevo::testing {

// A child process in a process group of its own; its output goes to a log file.
class peerProcess {
 public:
  peerProcess(const std::vector<std::string>& argv, const std::string& logPath);
  ~peerProcess();  // SIGTERM to the group, then SIGKILL if it lingers
  peerProcess(const peerProcess&) = delete;
  peerProcess& operator=(const peerProcess&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

class headlessChromium {
 public:
  // Starts with one page showing `initialUrl`, on `port` (a free one when 0).
  explicit headlessChromium(const std::string& initialUrl = "about:blank", int port = 0);
  // Whether the endpoint answered; the log's tail otherwise explains why not.
  bool ready() const { return ready_; }
  std::string startupLog() const;
  int port() const { return port_; }
  // Opens a new page (PUT /json/new) and gives its target id, empty on failure.
  std::string openPage(const std::string& url);
  void closePage(const std::string& targetId);
  // The page's webSocketDebuggerUrl, empty when it is not listed.
  std::string pageSocketUrl(const std::string& targetId);

 private:
  bool startOn(int port, const std::string& initialUrl);

  temporaryFolder folder_;
  int port_ = 0;
  std::unique_ptr<peerProcess> process_;
  bool ready_ = false;
};

class nodeInspector {
 public:
  // Runs `script` with the given arguments under --inspect=127.0.0.1:0; the port is the one Node
  // reports, so parallel runs never share one.
  nodeInspector(const std::string& script, const std::vector<std::string>& arguments);
  bool ready() const { return ready_; }
  int port() const { return port_; }
  // The first target's webSocketDebuggerUrl.
  std::string socketUrl() const;

 private:
  temporaryFolder folder_;
  peerProcess process_;
  int port_ = 0;
  bool ready_ = false;
};

// Waits until GET http://127.0.0.1:PORT/json/list answers 200 with at least one entry.
bool waitForEndpoint(int port, int timeoutMillis);

// The folder of the devtools sources, for the test fixtures beside them.
std::string devtoolsSourceFolder();

}  // namespace varevo::testing
