#include "platform/http_client.h"

#include "common/text.h"

namespace varevo::platform {

namespace {

class stringReader : public bodyReader {
 public:
  explicit stringReader(std::string body) : body_(std::move(body)) {}
  Result<size_t> read(char* data, size_t size) override {
    size_t count = std::min(size, body_.size() - at_);
    body_.copy(data, count, at_);
    at_ += count;
    return count;
  }
  void close() override {}

 private:
  std::string body_;
  size_t at_ = 0;
};

}  // namespace

std::optional<std::string> headerList::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (equalsIgnoreCaseAscii(key, name)) return value;
  }
  return std::nullopt;
}

void headerList::set(std::string_view name, std::string_view value) {
  remove(name);
  add(name, value);
}

void headerList::add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void headerList::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return equalsIgnoreCaseAscii(field.first, name); });
}

std::unique_ptr<bodyReader> stringBodyReader(std::string body) {
  return std::make_unique<stringReader>(std::move(body));
}

Result<std::string> readUpTo(bodyReader& body, size_t limit) {
  std::string out;
  char buffer[16384];
  while (out.size() < limit) {
    auto count = body.read(buffer, std::min(sizeof buffer, limit - out.size()));
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    out.append(buffer, *count);
  }
  return out;
}

MaybeError defaultRedirectRule(const std::string&, int requestsSoFar) {
  if (requestsSoFar > 10) return Error("stopped after 10 redirects");
  return std::nullopt;
}

}  // namespace varevo::platform
