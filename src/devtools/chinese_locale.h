// Confirms that the Chinese interface became active in Codex's renderer pages, and whether the
// official language setting needs one restart of Codex to take effect.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace varevo {

// The locale status a page's bridge publishes; members missing from its JSON stay zero.
struct chineseLocaleState {
  bool Installed = false;
  bool Active = false;
  bool OfficialSetting = false;
  bool FallbackInstalled = false;
  bool RestartRequired = false;
  int64_t Translated = 0;
  int64_t VisibleChinese = 0;
  int64_t VisibleEnglish = 0;
  std::string Mode;
  std::string Error;
  int64_t Heartbeat = 0;  // milliseconds since 1970
};

struct localeTiming {
  std::chrono::milliseconds pass{250};
  // A page that reports no status is given the bridge again at most this often.
  std::chrono::milliseconds reinjection{1000};
};

// The launch flows wait this long.
inline constexpr std::chrono::milliseconds kChineseLocalizationLimit{15000};

// Decodes the status JSON text of a page.
Result<chineseLocaleState> decodeChineseLocaleState(std::string_view text);

// The page's state; a zero state when the bridge is not installed there.
Result<chineseLocaleState> targetChineseLocaleState(std::string_view wsURL);

// Succeeds as soon as a page reports the official setting active, or at the limit when a page
// showed the fallback translation working. `state` receives the state the result is based on.
// A page that reports no status at all is given `reinjection` (the launch's bridge expression)
// instead of only being waited for; an empty text gives nothing.
MaybeError waitForChineseLocalization(int port, std::chrono::milliseconds limit, chineseLocaleState& state,
                                      localeTiming timing = {}, std::string_view reinjection = {});

}  // namespace varevo
