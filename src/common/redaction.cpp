#include "common/redaction.h"

#include "common/text.h"

namespace varevo {

namespace {

// Characters after "sk-" that continue a key; shorter runs are ordinary words ("sk-1").
constexpr size_t kMinKeyTail = 4;

bool isAlphanumeric(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// The characters of a bearer token (RFC 6750) and of API keys.
bool isTokenChar(char c) { return isAlphanumeric(c) || std::string_view("-._~+/=").find(c) != std::string_view::npos; }

size_t tokenEnd(std::string_view text, size_t at) {
  while (at < text.size() && isTokenChar(text[at])) ++at;
  return at;
}

// Where the token that follows "Bearer" and its blanks at `at` ends; `at` when there is none.
size_t bearerTokenEnd(std::string_view text, size_t at, size_t& tokenStart) {
  constexpr std::string_view kBearer = "bearer";
  if (!startsWithIgnoreCaseAscii(text.substr(at), kBearer)) return at;
  if (at > 0 && isAlphanumeric(text[at - 1])) return at;
  size_t blank = at + kBearer.size();
  tokenStart = blank;
  while (tokenStart < text.size() && (text[tokenStart] == ' ' || text[tokenStart] == '\t')) ++tokenStart;
  if (tokenStart == blank) return at;
  size_t end = tokenEnd(text, tokenStart);
  return end == tokenStart ? at : end;
}

size_t keyEnd(std::string_view text, size_t at) {
  if (!text.substr(at).starts_with("sk-")) return at;
  if (at > 0 && (isAlphanumeric(text[at - 1]) || text[at - 1] == '-')) return at;
  size_t end = tokenEnd(text, at + 3);
  return end - (at + 3) >= kMinKeyTail ? end : at;
}

std::string redactPatterns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t tokenStart = 0;
    if (size_t end = bearerTokenEnd(text, at, tokenStart); end != at) {
      out.append(text.substr(at, tokenStart - at));
      out.append(kRedacted);
      at = end;
    } else if (size_t key = keyEnd(text, at); key != at) {
      out.append(kRedacted);
      at = key;
    } else {
      out.push_back(text[at++]);
    }
  }
  return out;
}

}  // namespace

std::string redactSecrets(std::string_view text, std::string_view secret) {
  secret = trimSpace(secret);
  std::string out = secret.empty() ? std::string(text) : replaceAll(text, secret, kRedacted);
  return redactPatterns(out);
}

Logger redactingLogger(Logger logger, std::string_view secret) {
  if (!logger) return logger;
  return [logger = std::move(logger), secret = std::string(trimSpace(secret))](std::string_view event,
                                                                                std::string_view detail) {
    logger(event, redactSecrets(detail, secret));
  };
}

}  // namespace varevo
