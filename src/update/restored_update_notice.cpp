#include "update/restored_update_notice.h"

#include "common/build_constants.h"
#include "common/text.h"
#include "platform/files.h"

namespace varevo {

namespace {

constexpr size_t kNoticeCap = 4096;

std::string noticePath(std::string_view updatesDirectory) {
  return platform::joinPath(updatesDirectory, kRestoredNoticeFileName);
}

// The reason on one line, cut to a length a message box shows whole.
std::string oneLine(std::string_view reason) {
  std::string line = replaceAll(replaceAll(replaceAll(reason, "\r\n", " "), "\n", " "), "\r", " ");
  return std::string(cutCodePoints(trimSpace(line), 300));
}

}  // namespace

MaybeError writeRestoredUpdateNotice(std::string_view updatesDirectory, std::string_view reason) {
  if (auto failure = platform::createDirectories(updatesDirectory)) return failure;
  return platform::replaceFile(noticePath(updatesDirectory), oneLine(reason) + "\n");
}

std::optional<std::string> takeRestoredUpdateNotice(std::string_view updatesDirectory) {
  std::string path = noticePath(updatesDirectory);
  auto reason = platform::readFile(path, kNoticeCap);
  if (!reason) return std::nullopt;
  (void)platform::removeFile(path);
  return "更新没有完成，当前仍是之前的版本 v" + std::string(kVersion) + "。\n原因：" + oneLine(*reason);
}

}  // namespace varevo
