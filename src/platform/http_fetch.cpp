#include "platform/http_fetch.h"

namespace varevo::platform {

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

Result<std::string> fetchCapped(httpClient& client, httpRequest request, size_t limit, const fetchWording& wording) {
  auto response = client.send(std::move(request));
  if (!response) return std::unexpected(wrapError(wording.sendFailure, response.error()));
  if (!wording.readFirst && !isSuccessStatus(response->status)) {
    response->body->close();
    return std::unexpected(wording.statusFailure(response->status, std::string()));
  }
  auto body = readUpTo(*response->body, limit);
  response->body->close();
  if (!body) return std::unexpected(wrapError(wording.readFailure, body.error()));
  if (!isSuccessStatus(response->status)) return std::unexpected(wording.statusFailure(response->status, *body));
  return body;
}

}  // namespace varevo::platform
