// Secrets kept out of log lines and shown texts, also when a peer echoes them back: the
// configured key itself and anything that looks like a bearer token or an API key.
#pragma once

#include <string>
#include <string_view>

#include "common/logger.h"

namespace varevo {

inline constexpr std::string_view kRedacted = "[redacted]";

// `text` with `secret` (trimmed; nothing when empty), the token after every "Bearer " and every
// "sk-" key replaced by "[redacted]": "Bearer [redacted]", "[redacted]".
std::string redactSecrets(std::string_view text, std::string_view secret = {});

// A logger that passes every detail through redactSecrets with `secret` before `logger` sees it.
// An absent logger stays absent.
Logger redactingLogger(Logger logger, std::string_view secret);

}  // namespace varevo
