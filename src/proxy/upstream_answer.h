// What the forwarding path makes sure of in an upstream answer before anything reads it: framing
// that says one thing, and no secret in the body of a refusal, which is logged and explained to
// the user.
#pragma once

#include <string_view>

#include "common/error.h"
#include "platform/http_client.h"

namespace varevo {

// Most bytes of a refusal's body that are read to redact it; the rest follows unread.
inline constexpr size_t kMaxRedactedRefusalBytes = 64 * 1024 * 1024;

// An answer whose length cannot be told for sure: two different Content-Length values, or a
// Content-Length beside a Transfer-Encoding.
MaybeError checkUpstreamFraming(const platform::headerList& headers);

// For a status of 400 and above: reads the body and passes it on with `key`, bearer tokens and API
// keys redacted (a Content-Length then fits the new length). A failed read is returned, the body
// closed.
MaybeError redactRefusalBody(platform::httpResponse& response, std::string_view key);

}  // namespace varevo
