// Windows processes: CreateProcessW with a Unicode environment block built from the current one,
// standard output collected through an overlapped named pipe (so a time-out can interrupt the
// read), and the Toolhelp snapshot for ending processes by image name with their trees.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <map>
#include <set>

#include "common/format.h"
#include "common/hex.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "platform/environment_block.h"
#include "platform/os_error.h"
#include "platform/processes.h"
#include "platform/unique_handle_win32.h"
#include "platform/wide_text_win32.h"

namespace varevo::platform {

namespace {

using steadyClock = std::chrono::steady_clock;

DWORD waitMillis(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return 0;
  return static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1));
}

DWORD millisUntil(steadyClock::time_point deadline) {
  return waitMillis(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyClock::now()));
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) out.push_back(fromWide(entry));
  FreeEnvironmentStringsW(block);
  return out;
}

std::string upperName(const std::string& entry) {
  std::string name = entry.substr(0, entry.find('=', 1));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// NAME=value strings, each NUL-ended, sorted by name without regard to case, then one more NUL.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> entries = mergedEnvironment(currentEnvironment(), changes, true);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::string& a, const std::string& b) { return upperName(a) < upperName(b); });
  std::wstring block;
  for (const auto& entry : entries) {
    block += toWide(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

MaybeError checkOptions(const processOptions& options) {
  bool invalid = options.executable.find('\0') != std::string::npos ||
                 options.workingDirectory.find('\0') != std::string::npos;
  for (const auto& argument : options.arguments) invalid = invalid || argument.find('\0') != std::string::npos;
  for (const auto& [name, value] : options.environment) {
    invalid = invalid || name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
              value.find('\0') != std::string::npos;
  }
  if (invalid) return pathError("start", options.executable, ERROR_INVALID_PARAMETER);
  return std::nullopt;
}

// The handles a child inherits (and only those), given through the attribute list.
class inheritedHandles {
 public:
  explicit inheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      initialized_ = true;
      ready_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr);
    }
  }
  ~inheritedHandles() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }
  inheritedHandles(const inheritedHandles&) = delete;
  inheritedHandles& operator=(const inheritedHandles&) = delete;
  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  bool initialized_ = false;
  bool ready_ = false;
};

// Starts the child. With `output`, its standard output is that handle and its standard input
// and error are `nul`; those two handles are all it inherits.
Result<PROCESS_INFORMATION> createChild(const processOptions& options, HANDLE output, HANDLE nul) {
  if (auto invalid = checkOptions(options)) return std::unexpected(*invalid);
  std::wstring executable = toWide(options.executable);
  std::wstring commandLine = toWide(windowsCommandLine(options.executable, options.arguments));
  std::wstring workingDirectory = toWide(options.workingDirectory);
  std::wstring environment = environmentBlock(options.environment);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (options.hiddenWindow) {
    flags |= CREATE_NO_WINDOW;
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
  }
  if (options.detached) flags |= DETACHED_PROCESS;

  std::optional<inheritedHandles> inherited;
  if (output != nullptr) {
    inherited.emplace(std::vector<HANDLE>{output, nul});
    if (!inherited->ready()) return std::unexpected(pathError("start", options.executable, GetLastError()));
    startup.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = nul;
    startup.lpAttributeList = inherited->list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION info{};
  if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, output != nullptr, flags,
                      environment.data(), workingDirectory.empty() ? nullptr : workingDirectory.c_str(),
                      &startup.StartupInfo, &info)) {
    return std::unexpected(pathError("start", options.executable, GetLastError()));
  }
  // Wine, starting a Unix program, reports success with no process handle and a thread handle
  // that belongs to something else; closing it would close an unrelated handle of ours.
  if (info.hProcess) CloseHandle(info.hThread);
  return info;
}

// Both ends of a pipe for one child's output: the read end overlapped (ours), the write end
// inheritable (the child's). A named pipe, since anonymous pipes cannot be read overlapped.
struct outputPipe {
  uniqueHandle reader;
  uniqueHandle writer;
};

Result<outputPipe> createOutputPipe() {
  std::wstring name = toWide(formatText("\\\\.\\pipe\\varevo-%lu-%s", GetCurrentProcessId(),
                                        hexEncode(randomBytes(12)).c_str()));
  outputPipe pipe;
  pipe.reader.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     0, 65536, 0, nullptr));
  if (!pipe.reader) return std::unexpected(operationError("create output pipe", GetLastError()));
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.writer.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!pipe.writer) return std::unexpected(operationError("open output pipe", GetLastError()));
  return pipe;
}

Result<uniqueHandle> openNul() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  uniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr));
  if (!nul) return std::unexpected(pathError("open", "NUL", GetLastError()));
  return nul;
}

enum class readEnd { finished, timedOut };

// Reads the pipe until the child's side closes, the deadline passes or the cap is exceeded.
Result<readEnd> readOutput(HANDLE pipe, std::string& out, steadyClock::time_point deadline, const std::string& name) {
  uniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return std::unexpected(operationError("create event", GetLastError()));
  char buffer[65536];
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD count = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return readEnd::finished;
      if (error != ERROR_IO_PENDING) return std::unexpected(pathError("read output of", name, error));
      if (WaitForSingleObject(event.get(), millisUntil(deadline)) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
        GetOverlappedResult(pipe, &overlapped, &count, TRUE);
        return readEnd::timedOut;
      }
    }
    if (!GetOverlappedResult(pipe, &overlapped, &count, TRUE)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return readEnd::finished;
      return std::unexpected(pathError("read output of", name, error));
    }
    out.append(buffer, count);
    if (out.size() > kProcessOutputCap) {
      return fail(formatText("run %s: output larger than %zu bytes", name.c_str(), kProcessOutputCap));
    }
  }
}

struct snapshotEntry {
  DWORD id;
  DWORD parent;
  std::wstring imageName;
};

Result<std::vector<snapshotEntry>> processSnapshot() {
  uniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::unexpected(operationError("CreateToolhelp32Snapshot", GetLastError()));
  std::vector<snapshotEntry> out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    out.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
  }
  return out;
}

// Creation time in ticks, or nothing when the process cannot be asked.
std::optional<ULONGLONG> creationTime(DWORD id) {
  uniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A parent id is only a hint: the parent may have ended and its id gone to a newer process.
bool isChildOf(DWORD child, DWORD parent) {
  auto childCreated = creationTime(child);
  auto parentCreated = creationTime(parent);
  return !childCreated || !parentCreated || *childCreated >= *parentCreated;
}

}  // namespace

process::process(process&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      exitCode_(std::exchange(other.exitCode_, std::nullopt)) {}

process& process::operator=(process&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, -1);
    exitCode_ = std::exchange(other.exitCode_, std::nullopt);
  }
  return *this;
}

process::~process() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::optional<int> process::waitFor(std::chrono::milliseconds timeout) {
  if (exitCode_) return exitCode_;
  if (handle_ == -1) return std::nullopt;
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  if (WaitForSingleObject(handle, waitMillis(timeout)) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  exitCode_ = GetExitCodeProcess(handle, &code) ? static_cast<int>(code) : -1;
  return exitCode_;
}

Result<process> startProcess(const processOptions& options) {
  auto info = createChild(options, nullptr, nullptr);
  if (!info) return std::unexpected(info.error());
  return process(info->dwProcessId, reinterpret_cast<intptr_t>(info->hProcess));
}

Result<processOutput> runProcess(const processOptions& options, std::chrono::milliseconds timeout) {
  auto deadline = steadyClock::now() + timeout;
  auto pipe = createOutputPipe();
  if (!pipe) return std::unexpected(pipe.error());
  auto nul = openNul();
  if (!nul) return std::unexpected(nul.error());
  auto info = createChild(options, pipe->writer.get(), nul->get());
  // Only the child may hold the write end now, so its exit ends our read.
  pipe->writer.reset();
  nul->reset();
  if (!info) return std::unexpected(info.error());
  uniqueHandle child(info->hProcess);

  processOutput result;
  auto ended = readOutput(pipe->reader.get(), result.standardOutput, deadline, options.executable);
  bool exited = ended && *ended == readEnd::finished &&
                WaitForSingleObject(child.get(), millisUntil(deadline)) == WAIT_OBJECT_0;
  if (!exited) {
    TerminateProcess(child.get(), 1);
    WaitForSingleObject(child.get(), 5000);
    if (!ended) return std::unexpected(ended.error());
    return fail(formatText("run %s: still running after %lld ms", options.executable.c_str(),
                           static_cast<long long>(timeout.count())),
                ErrorKind::timeout);
  }
  DWORD code = 0;
  result.exitCode = GetExitCodeProcess(child.get(), &code) ? static_cast<int>(code) : -1;
  return result;
}

std::string currentExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return fromWide(std::wstring_view(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

uint32_t currentProcessId() { return GetCurrentProcessId(); }

bool waitForProcessExit(uint32_t processId, std::chrono::milliseconds timeout) {
  if (processId == 0) return true;
  uniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
  // No such process any more (access denied would mean it exists but cannot be waited for).
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  return WaitForSingleObject(process.get(), waitMillis(timeout)) == WAIT_OBJECT_0;
}

MaybeError endProcessesByImageName(const std::string& imageName) {
  auto snapshot = processSnapshot();
  if (!snapshot) return snapshot.error();
  std::wstring wanted = toWide(imageName);
  DWORD self = GetCurrentProcessId();
  std::multimap<DWORD, DWORD> children;
  for (const auto& entry : *snapshot) {
    if (entry.id != entry.parent) children.emplace(entry.parent, entry.id);
  }

  std::vector<DWORD> pending;
  for (const auto& entry : *snapshot) {
    if (entry.id != self && entry.id != 0 &&
        CompareStringOrdinal(entry.imageName.c_str(), -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL) {
      pending.push_back(entry.id);
    }
  }
  std::set<DWORD> doomed;
  while (!pending.empty()) {
    DWORD id = pending.back();
    pending.pop_back();
    if (id == self || !doomed.insert(id).second) continue;
    auto [first, last] = children.equal_range(id);
    for (auto it = first; it != last; ++it) {
      if (isChildOf(it->second, id)) pending.push_back(it->second);
    }
  }

  MaybeError failure;
  for (DWORD id : doomed) {
    uniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, id));
    bool ended = process && TerminateProcess(process.get(), 1);
    DWORD error = ended ? ERROR_SUCCESS : GetLastError();
    // A process that ended meanwhile is no failure.
    if (!ended && error != ERROR_INVALID_PARAMETER && error != ERROR_ACCESS_DENIED && !failure) {
      failure = pathError("terminate", formatText("%lu", static_cast<unsigned long>(id)), error);
    }
  }
  return failure;
}

}  // namespace varevo::platform
