#include "proxy/upstream_answer.h"

#include <memory>
#include <optional>

#include "common/redaction.h"
#include "common/text.h"
#include "proxy/prefixed_body_reader.h"

namespace varevo {

MaybeError checkUpstreamFraming(const platform::headerList& headers) {
  std::optional<std::string> length;
  bool transferEncoding = false;
  for (const auto& [name, value] : headers.fields()) {
    if (equalsIgnoreCaseAscii(name, "Transfer-Encoding")) transferEncoding = true;
    if (!equalsIgnoreCaseAscii(name, "Content-Length")) continue;
    for (const auto& part : splitString(value, ',')) {
      std::string each(trimSpace(part));
      if (length && *length != each) return Error("upstream answer has conflicting Content-Length fields");
      length = std::move(each);
    }
  }
  if (length && transferEncoding) return Error("upstream answer has both Content-Length and Transfer-Encoding");
  return std::nullopt;
}

MaybeError redactRefusalBody(platform::httpResponse& response, std::string_view key) {
  if (response.status < 400 || !response.body) return std::nullopt;
  auto bytes = platform::readUpTo(*response.body, kMaxRedactedRefusalBytes + 1);
  if (!bytes) {
    response.body->close();
    return bytes.error();
  }
  bool whole = bytes->size() <= kMaxRedactedRefusalBytes;
  std::string redacted = redactSecrets(*bytes, key);
  if (whole) {
    response.body->close();
    if (redacted.size() != bytes->size()) response.headers.set("Content-Length", std::to_string(redacted.size()));
    response.body = platform::stringBodyReader(std::move(redacted));
    return std::nullopt;
  }
  response.headers.remove("Content-Length");
  response.body = std::make_unique<prefixedBodyReader>(std::move(redacted), std::move(response.body));
  return std::nullopt;
}

}  // namespace varevo
