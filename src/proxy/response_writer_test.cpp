#include "proxy/response_writer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace varevo {
namespace {

// Keeps what an answer puts on the wire, one entry per write. A write of no bytes puts nothing
// on the wire, as on a socket. Writes after the first `writesBeforeFailure` are refused, as when
// the client has gone.
class recordingWriter : public byteSink {
 public:
  explicit recordingWriter(size_t writesBeforeFailure = std::numeric_limits<size_t>::max())
      : writesBeforeFailure_(writesBeforeFailure) {}

  bool send(std::span<const std::string_view> pieces) override {
    std::string bytes;
    for (std::string_view piece : pieces) bytes += piece;
    if (bytes.empty()) return true;
    if (writes.size() >= writesBeforeFailure_) {
      ++refused;
      return false;
    }
    writes.push_back(std::move(bytes));
    return true;
  }

  void shutdown() override { shutDown = true; }

  std::vector<std::string> writes;
  size_t refused = 0;
  bool shutDown = false;

 private:
  const size_t writesBeforeFailure_;
};

// What the client's request says about the answer's framing.
struct requestKind {
  bool head;
  bool http11;
  bool keepAlive;
};
constexpr requestKind kGet{false, true, true};
constexpr requestKind kGetClosing{false, true, false};
constexpr requestKind kGet10{false, false, false};
constexpr requestKind kHead{true, true, true};

responseWriter writerFor(recordingWriter& out, requestKind kind) {
  return responseWriter(out, kind.head, kind.http11, kind.keepAlive);
}

TEST(ResponseWriter, FramesEachKindOfAnswerByteForByte) {
  struct row {
    const char* name;
    requestKind request;
    int status;
    platform::headerList headers;
    std::vector<std::string> body;
    std::vector<std::string> wire;  // one entry per write
    size_t writesAtBegin;           // a stream's head leaves at once
    bool reusable;
  };
  const row rows[] = {
      {"declared length: the head goes with the first bytes", kGet, 200,
       {{"Content-Type", "text/plain"}, {"Content-Length", "5"}}, {"ab", "cde"},
       {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nab", "cde"}, 0, true},
      {"declared empty body", kGet, 200, {{"Content-Length", "0"}}, {},
       {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, 0, true},
      {"no length: chunks with hexadecimal sizes", kGet, 200, {{"Content-Type", "text/event-stream"}},
       {"event: a\n\n", "", std::string(26, 'x')},
       {"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
        "a\r\nevent: a\n\n\r\n", "1a\r\n" + std::string(26, 'x') + "\r\n", "0\r\n\r\n"},
       1, true},
      {"no length, empty body", kGet, 200, {}, {},
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n\r\n"}, 1, true},
      {"client asked to close", kGetClosing, 200, {}, {"x"},
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n", "1\r\nx\r\n", "0\r\n\r\n"}, 1,
       false},
      {"HTTP/1.0 without length: the body ends with the connection", kGet10, 200, {}, {"ab", "c"},
       {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "ab", "c"}, 1, false},
      {"HTTP/1.0 with length", kGet10, 200, {{"Content-Length", "2"}}, {"ok"},
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"}, 0, false},
      {"HEAD keeps the length and drops the body", kHead, 200, {{"Content-Length", "7"}}, {"GET /h!"},
       {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n"}, 0, true},
      {"HEAD of a stream", kHead, 200, {{"Content-Type", "text/event-stream"}}, {"data: 1\n\n"},
       {"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"}, 0, true},
      {"204 carries no body", kGet, 204, {}, {"dropped"}, {"HTTP/1.1 204 No Content\r\n\r\n"}, 0, true},
      {"304 keeps its length and carries no body", kGet, 304, {{"ETag", "\"v1\""}, {"Content-Length", "12"}}, {},
       {"HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nContent-Length: 12\r\n\r\n"}, 0, true},
      {"framing fields given by the handler are dropped", kGet, 200,
       {{"Connection", "upgrade"}, {"transfer-encoding", "gzip"}, {"KEEP-ALIVE", "timeout=5"}, {"X-A", "1"}}, {"z"},
       {"HTTP/1.1 200 OK\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\nz\r\n", "0\r\n\r\n"}, 1, true},
      {"an unreadable length is dropped and the body chunked", kGet, 200, {{"Content-Length", "12abc"}}, {"hi"},
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "2\r\nhi\r\n", "0\r\n\r\n"}, 1, true},
      {"fields that could split the head are left out", kGet, 200,
       {{"X-Split", "a\r\nSet-Cookie: evil=1"},
        {"X-Line", "a\nb"},
        {"X-Nul", std::string("a\0b", 3)},
        {"Bad Name", "v"},
        {"Bad:Name", "v"},
        {"", "v"},
        {"Na\xc3\xafve", "v"},
        {"X-Kept", "ok \t\"quoted\""},
        {"Content-Length", "0"}},
       {},
       {"HTTP/1.1 200 OK\r\nX-Kept: ok \t\"quoted\"\r\nContent-Length: 0\r\n\r\n"}, 0, true},
  };
  for (const row& each : rows) {
    recordingWriter out;
    auto writer = writerFor(out, each.request);
    EXPECT_FALSE(writer.started()) << each.name;
    EXPECT_TRUE(writer.begin(each.status, each.headers)) << each.name;
    EXPECT_TRUE(writer.started()) << each.name;
    EXPECT_EQ(out.writes.size(), each.writesAtBegin) << each.name;
    for (const std::string& piece : each.body) EXPECT_TRUE(writer.write(piece)) << each.name;
    EXPECT_TRUE(writer.finish()) << each.name;
    EXPECT_EQ(out.writes, each.wire) << each.name;
    EXPECT_EQ(writer.reusable(), each.reusable) << each.name;
    EXPECT_FALSE(out.shutDown) << each.name;
  }
}

TEST(ResponseWriter, NamesUnknownStatusesUnknown) {
  struct row {
    int status;
    const char* line;
  };
  const row rows[] = {
      {200, "HTTP/1.1 200 OK"},           {404, "HTTP/1.1 404 Not Found"},
      {429, "HTTP/1.1 429 Too Many Requests"}, {502, "HTTP/1.1 502 Bad Gateway"},
      {299, "HTTP/1.1 299 Unknown"},      {598, "HTTP/1.1 598 Unknown"},
      {999, "HTTP/1.1 999 Unknown"},
  };
  for (const row& each : rows) {
    recordingWriter out;
    auto writer = writerFor(out, kGet);
    ASSERT_TRUE(writer.begin(each.status, {{"Content-Length", "0"}}));
    ASSERT_TRUE(writer.finish());
    ASSERT_EQ(out.writes.size(), 1u);
    EXPECT_EQ(out.writes[0].substr(0, out.writes[0].find("\r\n")), each.line) << each.status;
  }
}

TEST(ResponseWriter, RespondDeclaresTheLengthOfTheWholeBody) {
  recordingWriter out;
  auto writer = writerFor(out, kGet);
  EXPECT_TRUE(respond(writer, 404, {{"Content-Length", "99"}, {"Content-Type", "text/plain"}}, "gone"));
  EXPECT_EQ(out.writes,
            std::vector<std::string>{"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\ngone"});
  EXPECT_TRUE(writer.reusable());
}

// Answers that cannot be completed: the writer says so, sends nothing more, and a body that does
// not match its declared length cuts the connection so that the client cannot take it as whole.
TEST(ResponseWriter, StopsAnAnswerThatCannotBeCompleted) {
  enum class op { begin, write, finish, abort };
  struct step {
    op action;
    std::string_view data;
    bool result;
  };
  struct row {
    const char* name;
    platform::headerList headers;
    size_t writesBeforeFailure;
    std::vector<step> steps;
    std::vector<std::string> wire;
    size_t refused;
    bool shutDown;
    bool reusable;
  };
  constexpr size_t kAll = std::numeric_limits<size_t>::max();
  const std::string streamHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const row rows[] = {
      {"more than declared",
       {{"Content-Length", "3"}},
       kAll,
       {{op::begin, "", true}, {op::write, "ab", true}, {op::write, "cd", false}, {op::write, "c", false},
        {op::finish, "", false}},
       {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab"},
       0, true, false},
      {"less than declared",
       {{"Content-Length", "5"}},
       kAll,
       {{op::begin, "", true}, {op::write, "abc", true}, {op::finish, "", false}},
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc"},
       0, true, false},
      {"a chunk refused",
       {},
       2,
       {{op::begin, "", true}, {op::write, "a", true}, {op::write, "b", false}, {op::write, "c", false},
        {op::finish, "", false}},
       {streamHead, "1\r\na\r\n"},
       1, false, false},
      {"a stream's head refused",
       {},
       0,
       {{op::begin, "", false}, {op::write, "a", false}, {op::finish, "", false}},
       {},
       1, false, false},
      {"a declared body refused",
       {{"Content-Length", "2"}},
       0,
       {{op::begin, "", true}, {op::write, "ok", false}, {op::finish, "", false}},
       {},
       1, false, false},
      {"the last chunk refused",
       {},
       1,
       {{op::begin, "", true}, {op::write, "", true}, {op::finish, "", false}},
       {streamHead},
       1, false, false},
      {"cut by the handler",
       {},
       kAll,
       {{op::begin, "", true}, {op::write, "a", true}, {op::abort, "", true}, {op::write, "b", false},
        {op::finish, "", false}},
       {streamHead, "1\r\na\r\n"},
       0, true, false},
      {"nothing before begin, one begin, nothing after finish",
       {{"Content-Length", "0"}},
       kAll,
       {{op::write, "x", false}, {op::finish, "", false}, {op::begin, "", true}, {op::begin, "", false},
        {op::finish, "", true}, {op::finish, "", true}, {op::write, "late", false}},
       {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
       0, false, true},
  };
  for (const row& each : rows) {
    recordingWriter out(each.writesBeforeFailure);
    auto writer = writerFor(out, kGet);
    for (size_t i = 0; i < each.steps.size(); ++i) {
      const step& next = each.steps[i];
      bool result = true;
      switch (next.action) {
        case op::begin:
          result = writer.begin(200, each.headers);
          break;
        case op::write:
          result = writer.write(next.data);
          break;
        case op::finish:
          result = writer.finish();
          break;
        case op::abort:
          writer.abort();
          break;
      }
      EXPECT_EQ(result, next.result) << each.name << ", step " << i;
    }
    EXPECT_EQ(out.writes, each.wire) << each.name;
    EXPECT_EQ(out.refused, each.refused) << each.name;
    EXPECT_EQ(out.shutDown, each.shutDown) << each.name;
    EXPECT_EQ(writer.reusable(), each.reusable) << each.name;
  }
}

}  // namespace
}  // namespace varevo
