#include "codexhost/codex_config.h"
#include "common/format.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace varevo {

namespace {

// Larger files are refused (and so never replaced).
constexpr size_t kConfigCap = 16 * 1024 * 1024;

std::string backupName(std::chrono::system_clock::time_point when) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  if (millis < 0) millis += 1000;
  return "config-" + platform::localTimeFormatted("%Y%m%d-%H%M%S", when) + formatText(".%03d", int(millis)) + ".toml";
}

struct configFile {
  std::string path;
  std::string content;  // empty when the file does not exist
  bool exists = false;
};

// Creates .codex when `createFolder`, then reads config.toml; a missing file reads as empty.
Result<configFile> readConfig(const codexConfigFolders& folders, bool createFolder) {
  auto folder = codexFolder(folders);
  if (!folder) return std::unexpected(folder.error());
  if (createFolder) {
    if (auto error = platform::createDirectories(*folder)) return std::unexpected(*error);
  }
  configFile file{platform::joinPath(*folder, "config.toml")};
  auto content = platform::readFile(file.path, kConfigCap);
  if (content) {
    file.content = std::move(*content);
    file.exists = true;
  } else if (content.error().kind != ErrorKind::notFound) {
    return std::unexpected(wrapError("读取 Codex 配置失败：%w", content.error()));
  }
  return file;
}

}  // namespace

Result<std::string> codexFolder(const codexConfigFolders& folders) {
  if (!folders.codexHome.empty()) return folders.codexHome;
  if (!folders.home) return std::unexpected(folders.home.error());
  return platform::joinPath(*folders.home, ".codex");
}

MaybeError backupCodexConfig(std::string_view bytes, std::string_view applicationDirectory,
                             std::chrono::system_clock::time_point when) {
  std::string folder = platform::joinPath(applicationDirectory, "backups");
  if (auto error = platform::createDirectories(folder)) return error;
  std::string path = platform::joinPath(folder, backupName(when));
  while (platform::fileExists(path)) {
    when += std::chrono::milliseconds(1);
    path = platform::joinPath(folder, backupName(when));
  }
  if (auto error = platform::writeFile(path, bytes)) return wrapError("备份 config.toml 失败：%w", *error);
  return std::nullopt;
}

MaybeError writeCodexProviderConfig(std::string_view baseURL, std::string_view model,
                                    const codexConfigFolders& folders) {
  auto file = readConfig(folders, true);
  if (!file) return file.error();
  auto updated = updateCodexConfig(file->content, baseURL, model);
  if (!updated) return updated.error();
  if (!file->content.empty()) {
    if (auto error = backupCodexConfig(file->content, folders.applicationDirectory)) return error;
  }
  if (auto error = platform::replaceFile(file->path, *updated)) {
    return Error("写入 " + file->path + " 失败：" + error->message, error->kind);
  }
  return std::nullopt;
}

MaybeError restoreNativeCodexConfig(const codexConfigFolders& folders) {
  auto file = readConfig(folders, false);
  if (!file) return file.error();
  if (!file->exists) return std::nullopt;
  std::string cleaned = removeHalcyraCodexConfig(file->content);
  // Compared with LF endings, so that a file without managed content is left as it is.
  if (trimSpace(cleaned) == trimSpace(replaceAll(file->content, "\r\n", "\n"))) return std::nullopt;
  if (auto error = backupCodexConfig(file->content, folders.applicationDirectory)) return error;
  MaybeError error = cleaned.empty() ? platform::removeFile(file->path) : platform::replaceFile(file->path, cleaned);
  if (error && !(cleaned.empty() && error->kind == ErrorKind::notFound)) {
    return wrapError("恢复官方 Codex 配置失败：%w", *error);
  }
  return std::nullopt;
}

}  // namespace varevo
