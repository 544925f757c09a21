// Codex's config.toml: the managed block that points Codex at the local proxy, its removal for a
// launch with the official account, and the time-stamped backups taken before every change.
// The file is edited line by line as text; everything the user wrote passes through.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/environment.h"

namespace varevo {

inline constexpr std::string_view kCodexProviderID = "halcyra_varevo";
inline constexpr std::string_view kManagedBegin = "# BEGIN HALCYRA CODEX VAREVO";
inline constexpr std::string_view kManagedEnd = "# END HALCYRA CODEX VAREVO";

// Where the configuration lives and where its backups go.
struct codexConfigFolders {
  std::string applicationDirectory;                      // holds the "backups" folder
  Result<std::string> home = platform::homeDirectory();  // holds ".codex"
  std::string codexHome;  // when set, the folder of config.toml in place of home/.codex (CODEX_HOME)
};

// The folder config.toml lives in.
Result<std::string> codexFolder(const codexConfigFolders& folders);

// The editor reads the file as TOML's lexer would (statements, not lines: a multi-line string or
// array stays with its key; headers with spaces, quoted parts and comments; a byte-order mark at
// the start is kept there). Both functions are pure: text in, text or error out.

// The text with the top block selecting our provider and `model`, the user's own statements, and
// our provider table pointing at `baseURL`; LF line endings, one final LF. Our provider written
// by hand in any form (its table, dotted keys, an inline table under [model_providers]) is
// replaced. Fails, in Chinese, when the file leaves no valid place for the managed blocks (an
// inline-table `model_providers`, a table named `model`): Codex must always be able to read it.
Result<std::string> updateCodexConfig(std::string_view text, std::string_view baseURL, std::string_view model);

// The text without the managed blocks and our provider, and without the top-level selection
// when it selects our provider. Empty when nothing else remains.
std::string removeHalcyraCodexConfig(std::string_view text);

// A TOML basic string: `"` and `\` escaped, \b \t \n \f \r, other control characters as \u00XX,
// invalid UTF-8 replaced by U+FFFD.
std::string quoteTomlString(std::string_view text);

// Backs up the current file, then puts the managed configuration in its place atomically.
MaybeError writeCodexProviderConfig(std::string_view baseURL, std::string_view model,
                                    const codexConfigFolders& folders);

// Takes the managed configuration out again (atomically); a file without it is left alone.
MaybeError restoreNativeCodexConfig(const codexConfigFolders& folders);

// Writes `bytes` unchanged to backups/config-YYYYMMDD-HHMMSS.mmm.toml (local time). A name that is
// taken moves on by a millisecond, so no earlier backup is ever replaced.
MaybeError backupCodexConfig(std::string_view bytes, std::string_view applicationDirectory,
                             std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace varevo
