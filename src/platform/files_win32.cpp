// Windows files through the wide-character API. New files take the folder's inherited access
// rules (under the user profile: the user, SYSTEM and administrators), since Windows has no
// mode bits. Appends open with FILE_APPEND_DATA alone, so each write lands whole at the end.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/unique_handle_win32.h"
#include "platform/wide_text_win32.h"

namespace varevo::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kLargestIo = 1u << 30;

Result<uniqueHandle> openHandle(std::string_view path, DWORD access, DWORD share, DWORD disposition) {
  auto wide = toSystemWide("open", path);
  if (!wide) return std::unexpected(wide.error());
  HANDLE handle = CreateFileW(wide->c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(pathError("open", path, GetLastError()));
  return uniqueHandle(handle);
}

MaybeError writeAll(HANDLE handle, std::string_view data, std::string_view path) {
  do {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), kLargestIo));
    DWORD written = 0;
    if (!WriteFile(handle, data.data(), chunk, &written, nullptr)) return pathError("write", path, GetLastError());
    data.remove_prefix(written);
  } while (!data.empty());
  return std::nullopt;
}

// A write of an open file: what the test failure hook allows, then a full disk for the rest.
MaybeError writeAllowed(HANDLE handle, std::string_view data, std::string_view path) {
  size_t allowed = allowedWriteBytes(data.size());
  if (allowed > 0) {
    if (auto failure = writeAll(handle, data.substr(0, allowed), path)) return failure;
  }
  if (allowed < data.size()) return pathError("write", path, ERROR_DISK_FULL);
  return std::nullopt;
}

Result<size_t> readSome(HANDLE handle, char* data, size_t size, std::string_view path) {
  DWORD count = 0;
  if (!ReadFile(handle, data, static_cast<DWORD>(std::min<size_t>(size, kLargestIo)), &count, nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(pathError("read", path, error));
  }
  return count;
}

MaybeError closeHandle(uniqueHandle& handle, std::string_view path) {
  if (!CloseHandle(handle.release())) return pathError("close", path, GetLastError());
  return std::nullopt;
}

MaybeError writeWhole(std::string_view path, std::string_view data, DWORD access, DWORD share, DWORD disposition) {
  auto handle = openHandle(path, access, share, disposition);
  if (!handle) return handle.error();
  MaybeError failure = writeAll(handle->get(), data, path);
  MaybeError closed = closeHandle(*handle, path);
  return failure ? failure : closed;
}

Result<WIN32_FILE_ATTRIBUTE_DATA> attributesOf(std::string_view path) {
  auto wide = toSystemWide("stat", path);
  if (!wide) return std::unexpected(wide.error());
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(pathError("stat", path, GetLastError()));
  }
  return data;
}

std::string withoutTrailingSeparators(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && (out.back() == '\\' || out.back() == '/') && !(out.size() == 3 && out[1] == ':')) {
    out.pop_back();
  }
  return out;
}

MaybeError createOneDirectory(const std::string& path) {
  auto wide = toSystemWide("mkdir", path);
  if (!wide) return wide.error();
  if (CreateDirectoryW(wide->c_str(), nullptr)) return std::nullopt;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && directoryExists(path)) return std::nullopt;
  return pathError("mkdir", path, error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
}

}  // namespace

Result<std::string> readFile(std::string_view path, size_t cap) {
  auto handle = openHandle(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (!handle) return std::unexpected(handle.error());
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handle->get(), &size) && static_cast<uint64_t>(size.QuadPart) > cap) {
    return std::unexpected(fileTooLarge(path, cap));
  }
  // The size is only a hint (the file may grow meanwhile): read to the end, at most cap + 1.
  std::string out;
  char buffer[65536];
  for (;;) {
    auto count = readSome(handle->get(), buffer, sizeof buffer, path);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return out;
    out.append(buffer, *count);
    if (out.size() > cap) return std::unexpected(fileTooLarge(path, cap));
  }
}

Result<std::string> readFileStart(std::string_view path, size_t bytes) {
  auto handle = openHandle(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (!handle) return std::unexpected(handle.error());
  std::string out;
  char buffer[65536];
  while (out.size() < bytes) {
    auto count = readSome(handle->get(), buffer, std::min(sizeof buffer, bytes - out.size()), path);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    out.append(buffer, *count);
  }
  return out;
}

MaybeError writeFile(std::string_view path, std::string_view data) {
  return writeWhole(path, data, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS);
}

MaybeError appendFile(std::string_view path, std::string_view data) {
  // Windows appends each write whole at the end of a FILE_APPEND_DATA handle; Wine emulates that
  // by writing at the size it last saw, which loses lines when threads append at once. The lock
  // keeps this process's own appends whole there too and costs nothing that matters on Windows.
  static std::mutex appending;
  std::lock_guard lock(appending);
  return writeWhole(path, data, FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, OPEN_ALWAYS);
}

MaybeError createDirectories(std::string_view path) {
  std::string target = withoutTrailingSeparators(path);
  // Walk up to the first folder that exists, then create the missing ones downward.
  std::vector<std::string> missing;
  for (std::string level = target; !level.empty() && !directoryExists(level);) {
    missing.push_back(level);
    std::string parent = parentPath(level);
    if (parent == level) break;
    level = std::move(parent);
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (auto failure = createOneDirectory(*level)) return failure;
  }
  return std::nullopt;
}

MaybeError removeFile(std::string_view path) {
  auto wide = toSystemWide("remove", path);
  if (!wide) return wide.error();
  if (!DeleteFileW(wide->c_str())) return pathError("remove", path, GetLastError());
  return std::nullopt;
}

MaybeError renameFile(std::string_view from, std::string_view to) {
  std::string both = std::string(from) + " " + std::string(to);
  auto source = toSystemWide("rename", from);
  auto target = toSystemWide("rename", to);
  if (!source || !target) return pathError("rename", both, ERROR_INVALID_NAME);
  if (!MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return pathError("rename", both, GetLastError());
  }
  return std::nullopt;
}

bool fileExists(std::string_view path) {
  auto data = attributesOf(path);
  return data && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool directoryExists(std::string_view path) {
  auto data = attributesOf(path);
  return data && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<int64_t> fileModifiedMillis(std::string_view path) {
  auto data = attributesOf(path);
  if (!data) return std::unexpected(data.error());
  ULARGE_INTEGER ticks{};
  ticks.LowPart = data->ftLastWriteTime.dwLowDateTime;
  ticks.HighPart = data->ftLastWriteTime.dwHighDateTime;
  // 100-nanosecond ticks since 1601-01-01.
  return (static_cast<int64_t>(ticks.QuadPart) - 116444736000000000LL) / 10000;
}

Result<uint64_t> fileSize(std::string_view path) {
  auto data = attributesOf(path);
  if (!data) return std::unexpected(data.error());
  return (static_cast<uint64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
}

Result<std::vector<std::string>> listDirectory(std::string_view path) {
  auto pattern = toSystemWide("open", joinPath(path, "*"));
  if (!pattern) return std::unexpected(pattern.error());
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return std::unexpected(pathError("open", path, GetLastError()));
  std::vector<std::string> names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(fromWide(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

Result<fileWriter> fileWriter::create(std::string_view path) {
  auto handle = openHandle(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  if (!handle) return std::unexpected(handle.error());
  return fileWriter(reinterpret_cast<intptr_t>(handle->release()), std::string(path));
}

fileWriter::fileWriter(fileWriter&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

fileWriter& fileWriter::operator=(fileWriter&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

fileWriter::~fileWriter() { close(); }

MaybeError fileWriter::write(std::string_view data) {
  if (handle_ == -1) return pathError("write", path_, ERROR_INVALID_HANDLE);
  return writeAllowed(reinterpret_cast<HANDLE>(handle_), data, path_);
}

MaybeError fileWriter::close() {
  if (handle_ == -1) return std::nullopt;
  uniqueHandle handle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
  // The data reaches the disk before a rename can publish the file.
  MaybeError failure;
  if (!FlushFileBuffers(handle.get())) failure = pathError("sync", path_, GetLastError());
  MaybeError closed = closeHandle(handle, path_);
  return failure ? failure : closed;
}

Result<fileReader> fileReader::open(std::string_view path) {
  auto handle = openHandle(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (!handle) return std::unexpected(handle.error());
  return fileReader(reinterpret_cast<intptr_t>(handle->release()), std::string(path));
}

fileReader::fileReader(fileReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

fileReader& fileReader::operator=(fileReader&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

fileReader::~fileReader() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<size_t> fileReader::read(char* data, size_t size) {
  if (handle_ == -1) return std::unexpected(pathError("read", path_, ERROR_INVALID_HANDLE));
  return readSome(reinterpret_cast<HANDLE>(handle_), data, size, path_);
}

MaybeError fileReader::seek(uint64_t offset) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), distance, nullptr, FILE_BEGIN)) {
    return pathError("seek", path_, GetLastError());
  }
  return std::nullopt;
}

// Opened without FILE_WRITE_DATA, so that every write lands at the end; sharing everything, so
// that the user can read, copy or delete the log meanwhile. A deleted file stays pending until
// its last handle closes: that is what sizeWhileNamed looks for. A file moved away is not seen.
Result<appendingFile> appendingFile::open(std::string_view path) {
  auto handle = openHandle(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, OPEN_ALWAYS);
  if (!handle) return std::unexpected(handle.error());
  return appendingFile(reinterpret_cast<intptr_t>(handle->release()), std::string(path), 0, 0);
}

appendingFile::appendingFile(appendingFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      device_(other.device_),
      index_(other.index_) {}

appendingFile& appendingFile::operator=(appendingFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    device_ = other.device_;
    index_ = other.index_;
  }
  return *this;
}

appendingFile::~appendingFile() { close(); }

void appendingFile::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

MaybeError appendingFile::append(std::string_view data) {
  if (handle_ == -1) return pathError("write", path_, ERROR_INVALID_HANDLE);
  return writeAllowed(reinterpret_cast<HANDLE>(handle_), data, path_);
}

Result<uint64_t> appendingFile::sizeWhileNamed() const {
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(handle_), FileStandardInfo, &info, sizeof info)) {
    return std::unexpected(pathError("stat", path_, GetLastError()));
  }
  if (info.DeletePending) return std::unexpected(pathError("stat", path_, ERROR_FILE_NOT_FOUND));
  return static_cast<uint64_t>(info.EndOfFile.QuadPart);
}

}  // namespace varevo::platform
