#include "codex_commands.h"

#include <cstdio>
#include <optional>

#include "platform/application_folder.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace varevo {

namespace {

constexpr size_t kConfigCap = 16 * 1024 * 1024;

int failed(const Error& error) {
  std::fprintf(stderr, "varevo-gateway: %s\n", error.message.c_str());
  return 1;
}

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> contentOf(const std::string& path) {
  auto content = platform::readFile(path, kConfigCap);
  if (!content) return std::nullopt;
  return std::move(*content);
}

}  // namespace

codexConfigFolders commandLineCodexFolders() {
  return codexConfigFolders{.applicationDirectory = platform::applicationDataDirectory(),
                            .codexHome = platform::getEnvironment("CODEX_HOME")};
}

int configureCodexCommand(const std::string& baseURL, const std::string& model, const codexConfigFolders& folders) {
  auto folder = codexFolder(folders);
  if (!folder) return failed(folder.error());
  if (auto error = writeCodexProviderConfig(baseURL, model, folders)) return failed(*error);
  std::printf("wrote %s\n", platform::joinPath(*folder, "config.toml").c_str());
  return 0;
}

int restoreCodexCommand(const codexConfigFolders& folders) {
  auto folder = codexFolder(folders);
  if (!folder) return failed(folder.error());
  std::string path = platform::joinPath(*folder, "config.toml");
  auto before = contentOf(path);
  if (auto error = restoreNativeCodexConfig(folders)) return failed(*error);
  auto after = contentOf(path);
  if (before == after) {
    std::printf("nothing changed in %s\n", path.c_str());
  } else if (!after) {
    std::printf("removed %s (nothing of the user's was left in it)\n", path.c_str());
  } else {
    std::printf("wrote %s\n", path.c_str());
  }
  return 0;
}

}  // namespace varevo
