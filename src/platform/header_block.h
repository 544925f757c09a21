// Reading the header fields of an HTTP/1.1 response head, shared by both transports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http_client.h"

namespace varevo::platform {

// Adds one field line (with or without its line ending) to `fields`: "Name: value" with both
// trimmed; a line starting with a space or tab is an obsolete fold that continues the field
// before. Blank lines and lines without a colon add nothing.
void takeHeaderLine(headerList& fields, std::string_view line);

// The fields of a response head that starts with its status line (CRLF or LF line endings).
headerList parseHeaderBlock(std::string_view block);

// A decimal Content-Length; nothing when it is absent or not a plain number.
std::optional<uint64_t> declaredContentLength(const headerList& fields);

}  // namespace varevo::platform
