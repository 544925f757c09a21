#include "proxy/response_writer.h"

#include <array>

#include <boost/beast/http/status.hpp>

#include "common/format.h"
#include "common/text.h"
#include "platform/header_block.h"

namespace varevo {

namespace {

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

bool isValidFieldValue(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::string_view reasonPhrase(int status) {
  namespace http = boost::beast::http;
  std::string_view reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  return reason.starts_with('<') ? std::string_view("Unknown") : reason;
}

}  // namespace

bool respond(responseSink& sink, int status, platform::headerList headers, std::string_view body) {
  headers.set("Content-Length", std::to_string(body.size()));
  return sink.begin(status, headers) && sink.write(body) && sink.finish();
}

bool responseWriter::begin(int status, const platform::headerList& headers) {
  if (started_ || broken_) return false;
  started_ = true;
  bool bodyAllowed = status >= 200 && status != 204 && status != 304;
  auto length = platform::declaredContentLength(headers);
  if (!bodyAllowed || headRequest_) {
    framing_ = framing::none;
  } else if (length) {
    framing_ = framing::fixed;
    remaining_ = *length;
  } else if (http11_) {
    framing_ = framing::chunked;
  } else {
    framing_ = framing::untilClose;
    keepAlive_ = false;
  }
  head_ = headerText(status, headers, length.has_value());
  // A body of known length goes out with its head in one write; a stream's head goes at once.
  if (framing_ == framing::fixed || framing_ == framing::none) return true;
  return sendHead({});
}

bool responseWriter::write(std::string_view data) {
  if (!started_ || finished_ || broken_) return false;
  if (data.empty() || framing_ == framing::none) return true;
  switch (framing_) {
    case framing::fixed:
      if (data.size() > remaining_) {
        abort();
        return false;
      }
      remaining_ -= data.size();
      return sendHead(data);
    case framing::chunked: {
      std::string size = formatText("%zx\r\n", data.size());
      return send(std::array<std::string_view, 3>{size, data, "\r\n"});
    }
    default:
      return send(std::array{data});
  }
}

bool responseWriter::finish() {
  if (!started_ || broken_) return false;
  if (finished_) return true;
  finished_ = true;
  if (framing_ == framing::chunked) return send(std::array<std::string_view, 1>{"0\r\n\r\n"});
  if (framing_ == framing::fixed && remaining_ > 0) {
    abort();
    return false;
  }
  return sendHead({});
}

void responseWriter::abort() {
  broken_ = true;
  out_.shutdown();
}

std::string responseWriter::headerText(int status, const platform::headerList& headers, bool validLength) const {
  std::string text = formatText("HTTP/1.1 %d ", status);
  text += reasonPhrase(status);
  text += "\r\n";
  for (const auto& [name, value] : headers.fields()) {
    if (equalsIgnoreCaseAscii(name, "Connection") || equalsIgnoreCaseAscii(name, "Transfer-Encoding") ||
        equalsIgnoreCaseAscii(name, "Keep-Alive")) {
      continue;
    }
    if (equalsIgnoreCaseAscii(name, "Content-Length") && !validLength) continue;
    if (!isValidFieldName(name) || !isValidFieldValue(value)) continue;
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  if (framing_ == framing::chunked) text += "Transfer-Encoding: chunked\r\n";
  if (!keepAlive_) text += "Connection: close\r\n";
  text += "\r\n";
  return text;
}

// Sends the head if it has not gone yet, together with `data`.
bool responseWriter::sendHead(std::string_view data) {
  bool sent = send(std::array<std::string_view, 2>{head_, data});
  head_.clear();
  return sent;
}

bool responseWriter::send(std::span<const std::string_view> pieces) {
  bool sent = out_.send(pieces);
  if (!sent) broken_ = true;
  return sent;
}

}  // namespace varevo
