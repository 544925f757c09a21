#include "images/file_serving.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace varevo {

namespace {

using platform::headerList;
using platform::httpResponse;

// Streams `remaining` bytes of an opened file.
class fileRangeReader : public platform::bodyReader {
 public:
  fileRangeReader(platform::fileReader file, uint64_t length) : file_(std::move(file)), remaining_(length) {}

  Result<size_t> read(char* data, size_t size) override {
    if (!file_ || remaining_ == 0) return 0;
    if (size > remaining_) size = static_cast<size_t>(remaining_);
    auto count = file_->read(data, size);
    if (!count) return count;
    if (*count == 0) return fail("图片文件意外结束");
    remaining_ -= *count;
    return count;
  }

  void close() override { file_.reset(); }

 private:
  std::optional<platform::fileReader> file_;
  uint64_t remaining_;
};

struct byteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

enum class rangeOutcome { whole, one, unsatisfiable, invalid };

struct rangeRequest {
  rangeOutcome outcome = rangeOutcome::whole;
  byteRange range;
};

std::optional<uint64_t> parseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One "first-last", "first-" or "-suffix" spec; nullopt for bad syntax, a zero-length range for
// one that starts beyond the end.
std::optional<byteRange> parseRangeSpec(std::string_view spec, uint64_t size) {
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view first = trimSpace(spec.substr(0, dash));
  std::string_view last = trimSpace(spec.substr(dash + 1));
  if (first.empty()) {
    auto suffix = parseDigits(last);
    if (!suffix) return std::nullopt;
    uint64_t length = std::min(*suffix, size);
    return byteRange{size - length, length};
  }
  auto start = parseDigits(first);
  if (!start) return std::nullopt;
  if (*start >= size) return byteRange{*start, 0};
  if (last.empty()) return byteRange{*start, size - *start};
  auto end = parseDigits(last);
  if (!end || *end < *start) return std::nullopt;
  return byteRange{*start, std::min(*end, size - 1) - *start + 1};
}

// Several satisfiable ranges are answered with the whole file, which a server may always do.
rangeRequest parseRangeHeader(std::string_view header, uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {rangeOutcome::invalid, {}};
  std::vector<byteRange> satisfiable;
  bool sawUnsatisfiable = false;
  for (const std::string& part : splitString(header.substr(kUnit.size()), ',')) {
    std::string_view spec = trimSpace(part);
    if (spec.empty()) continue;
    auto range = parseRangeSpec(spec, size);
    if (!range) return {rangeOutcome::invalid, {}};
    if (range->length == 0) {
      sawUnsatisfiable = true;
      continue;
    }
    satisfiable.push_back(*range);
  }
  if (satisfiable.empty()) return {sawUnsatisfiable ? rangeOutcome::unsatisfiable : rangeOutcome::whole, {}};
  if (satisfiable.size() > 1) return {rangeOutcome::whole, {}};
  return {rangeOutcome::one, satisfiable.front()};
}

std::optional<int64_t> headerDate(const headerList& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value) return std::nullopt;
  return platform::parseHttpDate(trimSpace(*value));
}

bool isGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

httpResponse emptyResponse(int status, headerList headers) {
  return httpResponse{status, std::move(headers), platform::stringBodyReader(""), ""};
}

// Error answers must not keep the file's type, caching or download headers.
headerList errorHeaders(headerList headers) {
  for (std::string_view name : {"Content-Type", "Cache-Control", "Content-Disposition", "Last-Modified", "Content-Range",
                                "Accept-Ranges"}) {
    headers.remove(name);
  }
  return headers;
}

// Whether a Range header still applies: If-Range must name the file's exact modification time.
bool rangeStillApplies(const headerList& requestHeaders, int64_t modifiedSeconds) {
  auto ifRange = requestHeaders.get("If-Range");
  if (!ifRange) return true;
  auto when = platform::parseHttpDate(trimSpace(*ifRange));
  return when && *when == modifiedSeconds;
}

}  // namespace

httpResponse plainTextResponse(int status, std::string_view text, headerList headers) {
  headers.set("Content-Type", "text/plain; charset=utf-8");
  headers.set("X-Content-Type-Options", "nosniff");
  std::string body = std::string(text) + "\n";
  headers.set("Content-Length", std::to_string(body.size()));
  return httpResponse{status, std::move(headers), platform::stringBodyReader(std::move(body)), ""};
}

httpResponse serveFile(std::string_view method, const headerList& requestHeaders, std::string_view path,
                       headerList headers) {
  auto file = platform::fileReader::open(path);
  auto size = platform::fileSize(path);
  auto modifiedMillis = platform::fileModifiedMillis(path);
  if (!file || !size || !modifiedMillis) {
    bool missing = !file && file.error().kind == ErrorKind::notFound;
    return missing ? plainTextResponse(404, "404 page not found", errorHeaders(std::move(headers)))
                   : plainTextResponse(500, "500 Internal Server Error", errorHeaders(std::move(headers)));
  }
  int64_t modified = *modifiedMillis >= 0 ? *modifiedMillis / 1000 : (*modifiedMillis - 999) / 1000;

  if (auto since = headerDate(requestHeaders, "If-Unmodified-Since"); since && modified > *since) {
    return emptyResponse(412, errorHeaders(std::move(headers)));
  }
  headers.set("Last-Modified", platform::httpDate(modified));
  if (auto since = headerDate(requestHeaders, "If-Modified-Since");
      since && isGetOrHead(method) && modified <= *since) {
    headers.remove("Content-Type");
    return emptyResponse(304, std::move(headers));
  }

  headers.set("Accept-Ranges", "bytes");
  rangeRequest range;
  auto rangeHeader = requestHeaders.get("Range");
  if (rangeHeader && isGetOrHead(method) && rangeStillApplies(requestHeaders, modified)) {
    range = parseRangeHeader(*rangeHeader, *size);
  }
  if (range.outcome == rangeOutcome::invalid || range.outcome == rangeOutcome::unsatisfiable) {
    headerList answer = errorHeaders(std::move(headers));
    if (range.outcome == rangeOutcome::invalid) return plainTextResponse(416, "invalid range", std::move(answer));
    answer.set("Content-Range", formatText("bytes */%llu", static_cast<unsigned long long>(*size)));
    return plainTextResponse(416, "invalid range: failed to overlap", std::move(answer));
  }

  int status = 200;
  byteRange sent{0, *size};
  if (range.outcome == rangeOutcome::one) {
    status = 206;
    sent = range.range;
    headers.set("Content-Range",
                formatText("bytes %llu-%llu/%llu", static_cast<unsigned long long>(sent.start),
                           static_cast<unsigned long long>(sent.start + sent.length - 1),
                           static_cast<unsigned long long>(*size)));
  }
  headers.set("Content-Length", std::to_string(sent.length));
  if (method == "HEAD") return emptyResponse(status, std::move(headers));
  if (sent.start > 0) {
    if (auto failure = file->seek(sent.start)) {
      return plainTextResponse(500, "500 Internal Server Error", errorHeaders(std::move(headers)));
    }
  }
  return httpResponse{status, std::move(headers), std::make_unique<fileRangeReader>(std::move(*file), sent.length), ""};
}

}  // namespace varevo
