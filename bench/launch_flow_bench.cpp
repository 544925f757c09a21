// The two launch flows against the fake Codex installation of the tests, from the press of the
// button (the task's start) to its final status, five times each: every step's time per run, and
// the median of each. The program's own timings are used throughout; only the ports and folders
// are the installation's. Run: build/native/bench/launch_flow_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/native_launch_task.h"
#include "app/save_and_launch_task.h"
#include "app/testing/fake_codex_installation.h"
#include "app/testing/fake_upstream.h"
#include "app/testing/launch_recorders.h"
#include "proxy/active_proxy.h"

using namespace varevo;
using clockType = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;

// When each status was first posted, in milliseconds since the press.
class stepClock {
 public:
  stepClock() : pressed_(clockType::now()) {}
  updatePoster poster() {
    return [this](const uiUpdate& update) {
      std::lock_guard lock(mutex_);
      double at = std::chrono::duration<double, std::milli>(clockType::now() - pressed_).count();
      if (!update.Status.empty() && !seen_.contains(update.Status)) {
        seen_[update.Status] = at;
        order_.push_back(update.Status);
      }
      last_ = update;
    };
  }
  // Each status with the time until the next one (the last one: until the final record).
  std::vector<std::pair<std::string, double>> steps() const {
    std::vector<std::pair<std::string, double>> steps;
    double previous = 0;
    std::string name = "(press)";
    for (const auto& status : order_) {
      steps.emplace_back(name, seen_.at(status) - previous);
      previous = seen_.at(status);
      name = status;
    }
    return steps;
  }
  double total() const { return order_.empty() ? 0 : seen_.at(order_.back()); }
  const uiUpdate& last() const { return last_; }

 private:
  clockType::time_point pressed_;
  std::mutex mutex_;
  std::map<std::string, double> seen_;
  std::vector<std::string> order_;
  uiUpdate last_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Flow>
void measure(const char* title, testing::fakeCodexBehaviour behaviour, Flow flow) {
  std::printf("%s\n", title);
  std::vector<double> totals;
  std::map<std::string, std::vector<double>> stepTimes;
  std::vector<std::string> stepOrder;
  for (int run = 1; run <= kRuns; ++run) {
    testing::fakeCodexInstallation codex(behaviour);
    testing::joinedTasks tasks;
    launchEnvironment environment = codex.environment();
    environment.startTask = tasks.starter();
    stepClock clock;
    flow(environment, clock.poster());
    if (clock.last().Error) {
      std::printf("  run %d failed: %s\n", run, clock.last().Error->message.c_str());
    } else {
      totals.push_back(clock.total());
      for (const auto& [step, ms] : clock.steps()) {
        if (!stepTimes.contains(step)) stepOrder.push_back(step);
        stepTimes[step].push_back(ms);
      }
      std::printf("  run %d: %.0f ms\n", run, clock.total());
    }
    stopActiveProxy();
    tasks.joinAll();
  }
  if (totals.empty()) return;
  std::printf("  median %.0f ms; median time from each status to the next:\n", median(totals));
  for (const auto& step : stepOrder) std::printf("    %7.0f ms  %s\n", median(stepTimes[step]), step.c_str());
}

}  // namespace

int main() {
  testing::fakeUpstream upstream{"sk-bench", {"gpt-5.6-kemo", "gpt-5.6-nivo", "gpt-5.6-ruvo", "grok-4.6"}};
  measure("保存并启动 Codex (external API, no models yet)", {}, [&](const launchEnvironment& environment, updatePoster post) {
    runSaveAndLaunch({.baseURL = upstream.baseURL(), .key = "sk-bench"}, environment, post);
  });
  measure("保存并启动 Codex, language setting changed (one restart)", {.localeOverride = "en-US"},
          [&](const launchEnvironment& environment, updatePoster post) {
            runSaveAndLaunch({.baseURL = upstream.baseURL(), .key = "sk-bench"}, environment, post);
          });
  measure("原生账号启动", {}, [](const launchEnvironment& environment, updatePoster post) {
    runNativeLaunch(environment, post);
  });
  return 0;
}
