// POSIX files: owner-only modes (0600 files, 0700 folders) and O_APPEND for appends.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/files.h"
#include "platform/os_error.h"

namespace varevo::platform {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// A path the system can take: no NUL byte, which would silently cut it short.
Result<std::string> systemPath(std::string_view operation, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(pathError(operation, path, EINVAL));
  return std::string(path);
}

Result<int> openFile(std::string_view operation, std::string_view path, int flags) {
  auto native = systemPath(operation, path);
  if (!native) return std::unexpected(native.error());
  int fd;
  do {
    fd = ::open(native->c_str(), flags | O_CLOEXEC, kFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(pathError(operation, path, lastSystemError()));
  return fd;
}

MaybeError writeAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, lastSystemError());
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return std::nullopt;
}

// A write of an open file: what the test failure hook allows, then a full disk for the rest.
MaybeError writeAllowed(int fd, std::string_view data, std::string_view path) {
  size_t allowed = allowedWriteBytes(data.size());
  if (auto failure = writeAll(fd, data.substr(0, allowed), path)) return failure;
  if (allowed < data.size()) return pathError("write", path, ENOSPC);
  return std::nullopt;
}

Result<size_t> readSome(int fd, char* data, size_t size, std::string_view path) {
  for (;;) {
    ssize_t count = ::read(fd, data, size);
    if (count >= 0) return static_cast<size_t>(count);
    if (errno != EINTR) return std::unexpected(pathError("read", path, lastSystemError()));
  }
}

MaybeError writeWhole(std::string_view path, std::string_view data, int flags) {
  auto fd = openFile("open", path, flags);
  if (!fd) return fd.error();
  MaybeError failure = writeAll(*fd, data, path);
  if (::close(*fd) != 0 && !failure) failure = pathError("close", path, lastSystemError());
  return failure;
}

Result<struct stat> statPath(std::string_view path) {
  auto native = systemPath("stat", path);
  if (!native) return std::unexpected(native.error());
  struct stat info {};
  if (::stat(native->c_str(), &info) != 0) return std::unexpected(pathError("stat", path, lastSystemError()));
  return info;
}

}  // namespace

Result<std::string> readFile(std::string_view path, size_t cap) {
  auto fd = openFile("open", path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  MaybeError failure;
  struct stat info {};
  if (::fstat(*fd, &info) != 0) {
    failure = pathError("stat", path, lastSystemError());
  } else if (S_ISDIR(info.st_mode)) {
    failure = pathError("read", path, EISDIR);
  } else if (info.st_size > 0 && static_cast<uint64_t>(info.st_size) > cap) {
    failure = fileTooLarge(path, cap);
  } else {
    // The size is only a hint (a file may grow or report none): read until the end, at most cap+1.
    char buffer[65536];
    for (;;) {
      auto count = readSome(*fd, buffer, sizeof buffer, path);
      if (!count) {
        failure = count.error();
        break;
      }
      if (*count == 0) break;
      out.append(buffer, *count);
      if (out.size() > cap) {
        failure = fileTooLarge(path, cap);
        break;
      }
    }
  }
  ::close(*fd);
  if (failure) return std::unexpected(*failure);
  return out;
}

Result<std::string> readFileStart(std::string_view path, size_t bytes) {
  auto fd = openFile("open", path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  MaybeError failure;
  char buffer[65536];
  while (out.size() < bytes) {
    auto count = readSome(*fd, buffer, std::min(sizeof buffer, bytes - out.size()), path);
    if (!count) {
      failure = count.error();
      break;
    }
    if (*count == 0) break;
    out.append(buffer, *count);
  }
  ::close(*fd);
  if (failure) return std::unexpected(*failure);
  return out;
}

MaybeError writeFile(std::string_view path, std::string_view data) {
  return writeWhole(path, data, O_WRONLY | O_CREAT | O_TRUNC);
}

MaybeError appendFile(std::string_view path, std::string_view data) {
  return writeWhole(path, data, O_WRONLY | O_CREAT | O_APPEND);
}

MaybeError createDirectories(std::string_view path) {
  auto native = systemPath("mkdir", path);
  if (!native) return native.error();
  std::string target = *native;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target.empty()) return std::nullopt;
  // Create each missing level from the top; an existing folder is fine, an existing file is not.
  for (size_t at = 1; at <= target.size(); ++at) {
    if (at != target.size() && target[at] != '/') continue;
    std::string level = target.substr(0, at);
    if (level.back() == '/') continue;
    if (::mkdir(level.c_str(), kFolderMode) == 0) continue;
    int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(level.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return pathError("mkdir", level, error == EEXIST ? ENOTDIR : static_cast<systemErrorCode>(error));
  }
  return std::nullopt;
}

MaybeError removeFile(std::string_view path) {
  auto native = systemPath("remove", path);
  if (!native) return native.error();
  if (::unlink(native->c_str()) != 0) return pathError("remove", path, lastSystemError());
  return std::nullopt;
}

MaybeError renameFile(std::string_view from, std::string_view to) {
  std::string both = std::string(from) + " " + std::string(to);
  auto source = systemPath("rename", from);
  auto target = systemPath("rename", to);
  if (!source || !target) return pathError("rename", both, EINVAL);
  if (::rename(source->c_str(), target->c_str()) != 0) return pathError("rename", both, lastSystemError());
  return std::nullopt;
}

bool fileExists(std::string_view path) {
  auto info = statPath(path);
  return info && !S_ISDIR(info->st_mode);
}

bool directoryExists(std::string_view path) {
  auto info = statPath(path);
  return info && S_ISDIR(info->st_mode);
}

Result<int64_t> fileModifiedMillis(std::string_view path) {
  auto info = statPath(path);
  if (!info) return std::unexpected(info.error());
  return static_cast<int64_t>(info->st_mtim.tv_sec) * 1000 + info->st_mtim.tv_nsec / 1000000;
}

Result<uint64_t> fileSize(std::string_view path) {
  auto info = statPath(path);
  if (!info) return std::unexpected(info.error());
  return static_cast<uint64_t>(info->st_size);
}

Result<std::vector<std::string>> listDirectory(std::string_view path) {
  auto native = systemPath("open", path);
  if (!native) return std::unexpected(native.error());
  DIR* folder = ::opendir(native->c_str());
  if (folder == nullptr) return std::unexpected(pathError("open", path, lastSystemError()));
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(folder)) {
    struct stat info {};
    if (::fstatat(::dirfd(folder), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

Result<fileWriter> fileWriter::create(std::string_view path) {
  auto fd = openFile("open", path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return std::unexpected(fd.error());
  return fileWriter(*fd, std::string(path));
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
  if (handle_ < 0) return pathError("write", path_, EBADF);
  return writeAllowed(static_cast<int>(handle_), data, path_);
}

MaybeError fileWriter::close() {
  if (handle_ < 0) return std::nullopt;
  int fd = static_cast<int>(std::exchange(handle_, -1));
  // The data reaches the disk before a rename can publish the file.
  MaybeError failure;
  if (::fsync(fd) != 0) failure = pathError("sync", path_, lastSystemError());
  if (::close(fd) != 0 && !failure) failure = pathError("close", path_, lastSystemError());
  return failure;
}

Result<fileReader> fileReader::open(std::string_view path) {
  auto fd = openFile("open", path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return fileReader(*fd, std::string(path));
}

fileReader::fileReader(fileReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

fileReader& fileReader::operator=(fileReader&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

fileReader::~fileReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<size_t> fileReader::read(char* data, size_t size) {
  if (handle_ < 0) return std::unexpected(pathError("read", path_, EBADF));
  return readSome(static_cast<int>(handle_), data, size, path_);
}

MaybeError fileReader::seek(uint64_t offset) {
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return pathError("seek", path_, lastSystemError());
  }
  return std::nullopt;
}

Result<appendingFile> appendingFile::open(std::string_view path) {
  auto fd = openFile("open", path, O_WRONLY | O_CREAT | O_APPEND);
  if (!fd) return std::unexpected(fd.error());
  struct stat info {};
  if (::fstat(*fd, &info) != 0) {
    Error failure = pathError("stat", path, lastSystemError());
    ::close(*fd);
    return std::unexpected(failure);
  }
  return appendingFile(*fd, std::string(path), static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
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
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

MaybeError appendingFile::append(std::string_view data) {
  if (handle_ < 0) return pathError("write", path_, EBADF);
  return writeAllowed(static_cast<int>(handle_), data, path_);
}

Result<uint64_t> appendingFile::sizeWhileNamed() const {
  auto info = statPath(path_);
  if (!info) return std::unexpected(info.error());
  if (static_cast<uint64_t>(info->st_dev) != device_ || static_cast<uint64_t>(info->st_ino) != index_) {
    return std::unexpected(pathError("stat", path_, ENOENT));
  }
  return static_cast<uint64_t>(info->st_size);
}

}  // namespace varevo::platform
