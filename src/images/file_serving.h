// Answers a GET or HEAD for one file by the usual HTTP file-serving rules: Last-Modified with
// If-Modified-Since and If-Unmodified-Since, a single byte range (206, 416, If-Range) and
// Content-Length.
#pragma once

#include <string_view>

#include "platform/http_client.h"

namespace varevo {

// Serves `path` with `headers` (Content-Type and the like) as the answer's headers. The body
// streams from the file; it is empty for HEAD and for answers without content.
platform::httpResponse serveFile(std::string_view method, const platform::headerList& requestHeaders,
                                 std::string_view path, platform::headerList headers);

// A plain-text error answer: the text and a line feed.
platform::httpResponse plainTextResponse(int status, std::string_view text, platform::headerList headers = {});

}  // namespace varevo
