// Files and folders, with paths as UTF-8 text. Files written are owner-only (0600, folders 0700;
// on Windows the user profile's default access rules apply).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace varevo::platform {

inline constexpr char kPathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

// Joins with the platform's separator (none doubled).
std::string joinPath(std::string_view folder, std::string_view name);
// The part before the last separator ("/" or "\\"), or empty; a root keeps its separator
// ("/x" gives "/", "C:\\x" gives "C:\\").
std::string parentPath(std::string_view path);
// The part after the last separator.
std::string fileNameOf(std::string_view path);

// The error of a file that holds more than `cap` bytes.
Error fileTooLarge(std::string_view path, size_t cap);

// Reads a whole file. Kind notFound when it does not exist; fails when it holds more than `cap`.
Result<std::string> readFile(std::string_view path, size_t cap);
// Reads the first `bytes` bytes of a file, or all of a shorter one. Kind notFound as above.
Result<std::string> readFileStart(std::string_view path, size_t bytes);
// Creates or truncates, then writes `data` in one write, in place.
MaybeError writeFile(std::string_view path, std::string_view data);
// Appends `data` in one write (O_APPEND / FILE_APPEND_DATA), creating the file if missing.
MaybeError appendFile(std::string_view path, std::string_view data);
// Writes a temporary file beside `path` (named by `temporaryPattern`, whose "*" becomes a random
// part; by default the path plus ".tmp-*"), flushes it to the disk, then renames it over `path`.
// No temporary file is left behind on failure.
MaybeError replaceFile(std::string_view path, std::string_view data, std::string_view temporaryPattern = {});
// Creates the folder and its missing parents.
MaybeError createDirectories(std::string_view path);
MaybeError removeFile(std::string_view path);
// Renames, replacing an existing target.
MaybeError renameFile(std::string_view from, std::string_view to);
// Whether something other than a folder exists at the path.
bool fileExists(std::string_view path);
bool directoryExists(std::string_view path);
// Last modification time in Unix milliseconds.
Result<int64_t> fileModifiedMillis(std::string_view path);
Result<uint64_t> fileSize(std::string_view path);
// The names of the files (not folders) in a folder, sorted.
Result<std::vector<std::string>> listDirectory(std::string_view path);

// For tests of what a failed write leaves behind: from now on, writes through fileWriter put
// down `bytes` bytes in all and then fail, as a full disk would; nothing (nullopt) ends that.
void failFileWritesAfter(std::optional<size_t> bytes);
// How many of `size` bytes the next fileWriter write may put down (all of them unless a failure
// was asked for above).
size_t allowedWriteBytes(size_t size);

// A file opened for streaming writes (downloads); closed on destruction.
class fileWriter {
 public:
  static Result<fileWriter> create(std::string_view path);  // created or truncated, owner-only
  fileWriter(fileWriter&& other) noexcept;
  fileWriter& operator=(fileWriter&& other) noexcept;
  ~fileWriter();
  MaybeError write(std::string_view data);
  // Flushes the data to the disk and closes; later calls do nothing.
  MaybeError close();

 private:
  fileWriter(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_ = -1;  // descriptor on POSIX, HANDLE on Windows
  std::string path_;
};

// A file kept open for appends (the diagnostic log): each write lands whole at the end
// (O_APPEND / FILE_APPEND_DATA), and others may read, rename or delete the file meanwhile.
// Writes go through allowedWriteBytes like fileWriter's. Closed on destruction.
class appendingFile {
 public:
  static Result<appendingFile> open(std::string_view path);  // created if missing, owner-only
  appendingFile(appendingFile&& other) noexcept;
  appendingFile& operator=(appendingFile&& other) noexcept;
  ~appendingFile();
  MaybeError append(std::string_view data);
  // The file's size while its path still names it; kind notFound once the file was deleted or
  // (on POSIX) moved away or replaced, so that the caller opens the path again.
  Result<uint64_t> sizeWhileNamed() const;

 private:
  appendingFile(intptr_t handle, std::string path, uint64_t device, uint64_t index)
      : handle_(handle), path_(std::move(path)), device_(device), index_(index) {}
  void close();
  intptr_t handle_ = -1;  // descriptor on POSIX, HANDLE on Windows
  std::string path_;
  uint64_t device_ = 0;  // POSIX: st_dev and st_ino of the open file
  uint64_t index_ = 0;
};

// A file opened for streaming reads.
class fileReader {
 public:
  static Result<fileReader> open(std::string_view path);
  fileReader(fileReader&& other) noexcept;
  fileReader& operator=(fileReader&& other) noexcept;
  ~fileReader();
  Result<size_t> read(char* data, size_t size);  // 0 at the end
  MaybeError seek(uint64_t offset);

 private:
  fileReader(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace varevo::platform
