// The update button's background task: check the manifest, ask, download, verify, start the
// replacement helper and close the Varevo. It reports only through the hooks it is given.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/logger.h"
#include "update/release_download.h"

namespace varevo {

// What the window should show; absent fields leave it unchanged.
struct updateTaskReport {
  std::string Status;
  std::optional<varevo::Error> Error;
  bool Done = false;             // the flow ended: the buttons come back
  std::optional<int> Progress;   // percent for the progress bar
};

struct varevoUpdateTask {
  std::string manifestURL;       // distributionOrigin + "/download/latest.json"
  releaseSource source;          // client, allowed hosts, pause between attempts
  std::string updatesDirectory;
  std::function<void(const updateTaskReport&)> post;
  // Asks the question with Yes and No; true for Yes.
  std::function<bool(const std::string& question)> confirm;
  // Hands the staged file, its version and its SHA-256 to the replacement helper.
  std::function<MaybeError(const std::string& staged, const std::string& version, const std::string& sha256)>
      scheduleReplacement;
  // Stops the active proxy and closes the main window, which ends the process.
  std::function<void()> closeVarevo;
  Logger logger;
  std::chrono::milliseconds closeDelay = std::chrono::milliseconds(350);
};

// Notes longer than 700 bytes are cut there (never inside a character) and get "…".
std::string confirmationNotes(std::string_view notes);

// The question for a newer version.
std::string updateQuestion(const varevoUpdateManifest& manifest);

// Runs the whole flow on the calling thread.
void runVarevoUpdate(const varevoUpdateTask& task);

}  // namespace varevo
