// Launch with the official account: the background task that stops the local proxy, takes the
// managed provider settings out of Codex's configuration, starts Codex and brings only the
// Chinese interface into it.
#pragma once

#include "app/launch_environment.h"
#include "app/ui_update.h"

namespace varevo {

inline constexpr std::string_view kNativeInjectionStatus = "正在向官方 Codex 注入中文界面…";

// Runs the whole flow on the calling thread and reports through `post`; the last record carries
// Done. No proxy runs afterwards, whatever the outcome.
void runNativeLaunch(const launchEnvironment& environment, const updatePoster& post);

}  // namespace varevo
