// The error value every fallible function returns, and the "：%w" wrapping rule.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varevo {

// What kind of failure an error reports, for the few callers that must tell them apart.
enum class ErrorKind { other, timeout, cancelled, notFound, closed };

struct Error {
  std::string message;  // the user-facing text, usually a Chinese sentence
  ErrorKind kind = ErrorKind::other;

  Error() = default;
  explicit Error(std::string text, ErrorKind errorKind = ErrorKind::other)
      : message(std::move(text)), kind(errorKind) {}
};

template <class T>
using Result = std::expected<T, Error>;

// For operations without a value: empty when they succeeded.
using MaybeError = std::optional<Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::other) {
  return std::unexpected(Error(std::move(text), kind));
}

// Replaces "%w" in `format` with the cause's text; the cause's kind carries over.
// wrapError("保存程序配置失败：%w", cause) gives "保存程序配置失败：" + cause.message.
Error wrapError(std::string_view format, const Error& cause);

}  // namespace varevo
