#include "platform/files.h"

#include <algorithm>
#include <atomic>

#include "common/format.h"
#include "common/hex.h"
#include "common/text.h"
#include "platform/crypto.h"

namespace varevo::platform {

namespace {

// Bytes that writes may still put down before they fail; negative: no failure asked for.
std::atomic<int64_t> writeBudget{-1};

bool isSeparator(char c) { return c == '/' || c == '\\'; }

size_t lastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

// Length of the root that a parent keeps: "/" or "C:\".
size_t rootLength(std::string_view path) {
  if (!path.empty() && isSeparator(path[0])) return 1;
  if (path.size() >= 3 && path[1] == ':' && isSeparator(path[2])) return 3;
  return 0;
}

}  // namespace

std::string joinPath(std::string_view folder, std::string_view name) {
  while (!name.empty() && isSeparator(name.front())) name.remove_prefix(1);
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  if (!isSeparator(out.back())) out += kPathSeparator;
  out += name;
  return out;
}

std::string parentPath(std::string_view path) {
  size_t at = lastSeparator(path);
  if (at == std::string_view::npos) return {};
  size_t root = rootLength(path);
  if (at < root) return std::string(path.substr(0, root));
  return std::string(path.substr(0, at));
}

std::string fileNameOf(std::string_view path) {
  size_t at = lastSeparator(path);
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

Error fileTooLarge(std::string_view path, size_t cap) {
  return Error(formatText("read %.*s: file is larger than %zu bytes", static_cast<int>(path.size()), path.data(), cap));
}

void failFileWritesAfter(std::optional<size_t> bytes) { writeBudget = bytes ? static_cast<int64_t>(*bytes) : -1; }

size_t allowedWriteBytes(size_t size) {
  int64_t budget = writeBudget.load();
  while (budget >= 0) {
    int64_t allowed = std::min<int64_t>(budget, static_cast<int64_t>(size));
    if (writeBudget.compare_exchange_weak(budget, budget - allowed)) return static_cast<size_t>(allowed);
  }
  return size;
}

MaybeError replaceFile(std::string_view path, std::string_view data, std::string_view temporaryPattern) {
  std::string random = hexEncode(randomBytes(6));
  std::string temporary = temporaryPattern.empty()
                              ? std::string(path) + ".tmp-" + random
                              : joinPath(parentPath(path), replaceAll(temporaryPattern, "*", random));
  auto writer = fileWriter::create(temporary);
  if (!writer) return writer.error();
  MaybeError failure = writer->write(data);
  if (!failure) failure = writer->close();
  if (!failure) failure = renameFile(temporary, path);
  if (failure) {
    writer->close();
    removeFile(temporary);
  }
  return failure;
}

}  // namespace varevo::platform
