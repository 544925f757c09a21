// POSIX processes: posix_spawn with the working directory set by the spawn itself, a new session
// for detached children, waitpid for our own children and /proc for everyone else's.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "common/format.h"
#include "platform/environment_block.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/processes.h"

extern char** environ;

namespace varevo::platform {

namespace {

using steadyClock = std::chrono::steady_clock;

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Sleeps between polls grow from 2 to 50 ms, so short waits stay short and long ones stay cheap.
void pollPause(std::chrono::milliseconds& pause) {
  std::this_thread::sleep_for(pause);
  pause = std::min(pause * 2, std::chrono::milliseconds(50));
}

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The spawn's own resources, released on every way out.
struct spawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  spawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~spawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  spawnSetup(const spawnSetup&) = delete;
  spawnSetup& operator=(const spawnSetup&) = delete;
};

// Starts the child; `outputFd` >= 0 becomes its standard output, and then its standard input
// and error are /dev/null.
Result<pid_t> spawnChild(const processOptions& options, int outputFd) {
  bool invalid = hasNul(options.executable) || hasNul(options.workingDirectory);
  for (const auto& argument : options.arguments) invalid = invalid || hasNul(argument);
  for (const auto& [name, value] : options.environment) {
    invalid = invalid || name.empty() || name.find('=') != std::string::npos || hasNul(name) || hasNul(value);
  }
  if (invalid) return std::unexpected(pathError("start", options.executable, EINVAL));

  spawnSetup setup;
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());
  }
  if (outputFd >= 0) {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, outputFd, 1);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attributes, flags);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);

  std::vector<std::string> environment = mergedEnvironment(currentEnvironment(), options.environment, false);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argumentStore;
  argumentStore.push_back(options.executable);
  argumentStore.insert(argumentStore.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argumentStore) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int error = posix_spawn(&pid, options.executable.c_str(), &setup.actions, &setup.attributes, argv.data(),
                          envp.data());
  if (error != 0) return std::unexpected(pathError("start", options.executable, static_cast<systemErrorCode>(error)));
  return pid;
}

// The exit code of our own child once it ended within the time-out.
std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = steadyClock::now() + timeout;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return exitCodeOf(status);
    if (done < 0 && errno != EINTR) return -1;
    if (steadyClock::now() >= deadline) return std::nullopt;
    pollPause(pause);
  }
}

// A child that nobody waits for would stay a zombie for as long as this process runs.
void reapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void endAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads the pipe until its end, the deadline or the cap. Gives false on the deadline.
Result<bool> readOutput(int fd, std::string& out, steadyClock::time_point deadline, const std::string& name) {
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyClock::now()).count();
    if (left <= 0) return false;
    pollfd watch{fd, POLLIN, 0};
    int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(pathError("read output of", name, lastSystemError()));
    if (ready == 0) continue;
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(pathError("read output of", name, lastSystemError()));
    if (count == 0) return true;
    out.append(buffer, static_cast<size_t>(count));
    if (out.size() > kProcessOutputCap) {
      return fail(formatText("run %s: output larger than %zu bytes", name.c_str(), kProcessOutputCap));
    }
  }
}

struct procEntry {
  pid_t pid;
  pid_t parent;
  std::string comm;
  std::string executableName;
};

std::string readSmall(const std::string& path) {
  auto text = readFile(path, 64 << 10);
  return text ? *text : std::string();
}

std::optional<procEntry> readProcEntry(pid_t pid) {
  std::string base = formatText("/proc/%d/", static_cast<int>(pid));
  std::string stat = readSmall(base + "stat");
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so look after the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  int parent = 0;
  char state = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
  procEntry entry{pid, parent, readSmall(base + "comm"), {}};
  if (!entry.comm.empty() && entry.comm.back() == '\n') entry.comm.pop_back();
  char target[4096];
  ssize_t length = ::readlink((base + "exe").c_str(), target, sizeof target);
  if (length > 0) entry.executableName = fileNameOf(std::string_view(target, static_cast<size_t>(length)));
  return entry;
}

Result<std::vector<procEntry>> allProcesses() {
  DIR* folder = ::opendir("/proc");
  if (folder == nullptr) return std::unexpected(pathError("open", "/proc", lastSystemError()));
  std::vector<procEntry> out;
  while (dirent* item = ::readdir(folder)) {
    char* end = nullptr;
    long pid = std::strtol(item->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto entry = readProcEntry(static_cast<pid_t>(pid))) out.push_back(std::move(*entry));
  }
  ::closedir(folder);
  return out;
}

bool isZombie(pid_t pid) {
  std::string stat = readSmall(formatText("/proc/%d/stat", static_cast<int>(pid)));
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

}  // namespace

process::process(process&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      exitCode_(std::exchange(other.exitCode_, std::nullopt)) {}

process& process::operator=(process&& other) noexcept {
  if (this != &other) {
    if (handle_ > 0) reapInBackground(static_cast<pid_t>(handle_));
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, -1);
    exitCode_ = std::exchange(other.exitCode_, std::nullopt);
  }
  return *this;
}

process::~process() {
  if (handle_ > 0) reapInBackground(static_cast<pid_t>(handle_));
}

std::optional<int> process::waitFor(std::chrono::milliseconds timeout) {
  if (exitCode_) return exitCode_;
  if (handle_ <= 0) return std::nullopt;
  exitCode_ = reapWithin(static_cast<pid_t>(handle_), timeout);
  if (exitCode_) handle_ = -1;
  return exitCode_;
}

Result<process> startProcess(const processOptions& options) {
  auto pid = spawnChild(options, -1);
  if (!pid) return std::unexpected(pid.error());
  return process(static_cast<uint32_t>(*pid), *pid);
}

Result<processOutput> runProcess(const processOptions& options, std::chrono::milliseconds timeout) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::unexpected(operationError("pipe", lastSystemError()));
  auto deadline = steadyClock::now() + timeout;
  auto pid = spawnChild(options, pipeFds[1]);
  ::close(pipeFds[1]);
  if (!pid) {
    ::close(pipeFds[0]);
    return std::unexpected(pid.error());
  }
  processOutput result;
  auto finished = readOutput(pipeFds[0], result.standardOutput, deadline, options.executable);
  ::close(pipeFds[0]);
  if (!finished) {
    endAndReap(*pid);
    return std::unexpected(finished.error());
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyClock::now());
  std::optional<int> code = *finished ? reapWithin(*pid, std::max(left, std::chrono::milliseconds(0))) : std::nullopt;
  if (!code) {
    endAndReap(*pid);
    return fail(formatText("run %s: still running after %lld ms", options.executable.c_str(),
                           static_cast<long long>(timeout.count())),
                ErrorKind::timeout);
  }
  result.exitCode = *code;
  return result;
}

std::string currentExecutablePath() {
  char target[4096];
  ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }

bool waitForProcessExit(uint32_t processId, std::chrono::milliseconds timeout) {
  if (processId == 0) return true;
  auto pid = static_cast<pid_t>(processId);
  auto deadline = steadyClock::now() + timeout;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    // An ended child of ours lingers as a zombie until it is reaped; it has ended all the same.
    if ((::kill(pid, 0) != 0 && errno == ESRCH) || isZombie(pid)) return true;
    if (steadyClock::now() >= deadline) return false;
    pollPause(pause);
  }
}

MaybeError endProcessesByImageName(const std::string& imageName) {
  auto processes = allProcesses();
  if (!processes) return processes.error();
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : *processes) children.emplace(entry.parent, entry.pid);

  std::set<pid_t> doomed;
  std::vector<pid_t> pending;
  pid_t self = ::getpid();
  for (const auto& entry : *processes) {
    if (entry.pid != self && (entry.executableName == imageName || entry.comm == imageName)) {
      pending.push_back(entry.pid);
    }
  }
  while (!pending.empty()) {
    pid_t pid = pending.back();
    pending.pop_back();
    if (pid == self || !doomed.insert(pid).second) continue;
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }

  MaybeError failure;
  for (pid_t pid : doomed) {
    if (::kill(pid, SIGTERM) != 0 && errno != ESRCH && !failure) {
      failure = pathError("kill", formatText("%d", static_cast<int>(pid)), lastSystemError());
    }
  }
  return failure;
}

}  // namespace varevo::platform
