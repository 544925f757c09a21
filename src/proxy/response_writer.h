// Answers to the client: the sink that handlers write an answer to, and its HTTP/1.1 framing
// (status line, fields, a declared length, chunks or the end of the connection) onto a byte sink.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace varevo {

// Where one answer goes: begin() once, then write() any number of times, then finish(). Each
// write is on the wire when it returns. All return false once the client can no longer be
// reached, after which the rest of the answer is dropped.
class responseSink {
 public:
  virtual ~responseSink() = default;
  // Sends the status line and the fields. A "Content-Length" field fixes the body's length;
  // without one the body is sent in chunks. The sink owns the framing fields ("Connection",
  // "Transfer-Encoding", "Keep-Alive") and drops any given.
  virtual bool begin(int status, const platform::headerList& headers) = 0;
  virtual bool write(std::string_view data) = 0;
  virtual bool finish() = 0;
  // Drops the connection, so that the client sees an incomplete answer.
  virtual void abort() = 0;
  virtual bool started() const = 0;
};

// A whole answer from memory, its "Content-Length" set.
bool respond(responseSink& sink, int status, platform::headerList headers, std::string_view body);

// Where framed bytes go: the connection's socket in the server.
class byteSink {
 public:
  virtual ~byteSink() = default;
  // Sends the pieces in order, as one write; false when the peer can no longer be reached.
  virtual bool send(std::span<const std::string_view> pieces) = 0;
  // Shuts the connection down both ways, so that the peer sees the answer cut.
  virtual void shutdown() = 0;
};

// Writes one answer: the framing follows the declared length, else chunks (HTTP/1.1) or the end
// of the connection (HTTP/1.0). Fields whose name is no token or whose value holds CR, LF or NUL
// are left out.
class responseWriter : public responseSink {
 public:
  responseWriter(byteSink& out, bool headRequest, bool http11, bool keepAlive)
      : out_(out), headRequest_(headRequest), http11_(http11), keepAlive_(keepAlive) {}

  bool begin(int status, const platform::headerList& headers) override;
  bool write(std::string_view data) override;
  bool finish() override;
  void abort() override;
  bool started() const override { return started_; }
  // Whether the connection can carry the client's next request.
  bool reusable() const { return finished_ && !broken_ && keepAlive_ && framing_ != framing::untilClose; }

 private:
  enum class framing { none, fixed, chunked, untilClose };

  std::string headerText(int status, const platform::headerList& headers, bool validLength) const;
  bool sendHead(std::string_view data);
  bool send(std::span<const std::string_view> pieces);

  byteSink& out_;
  const bool headRequest_;
  const bool http11_;
  bool keepAlive_;
  bool started_ = false;
  bool finished_ = false;
  bool broken_ = false;
  framing framing_ = framing::none;
  uint64_t remaining_ = 0;
  std::string head_;  // the status line and fields until they are sent
};

}  // namespace varevo
