// One request whose answer is read whole up to a cap: send, read at most `limit` bytes of the
// body, close it, and accept only a 2xx status.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace varevo::platform {

// How a capped fetch words its failures.
struct fetchWording {
  std::string_view sendFailure = "%w";  // wraps a failure to send (wrapError pattern)
  std::string_view readFailure = "%w";  // wraps a failure to read the body
  // The error for a status outside 2xx; `body` is what was read of the answer, empty unless
  // `readFirst`.
  std::function<Error(int status, const std::string& body)> statusFailure;
  // Read the body before looking at the status, so that the body is there for statusFailure and a
  // failure to read wins; otherwise an answer outside 2xx is closed unread.
  bool readFirst = false;
};

bool isSuccessStatus(int status);

// The body of a 2xx answer to `request`, at most `limit` bytes of it. The body is closed in every case.
Result<std::string> fetchCapped(httpClient& client, httpRequest request, size_t limit, const fetchWording& wording);

}  // namespace varevo::platform
