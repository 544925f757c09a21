#include "platform/header_block.h"

#include <gtest/gtest.h>

namespace varevo::platform {
namespace {

using fieldList = std::vector<std::pair<std::string, std::string>>;

TEST(HeaderBlock, KeepsEveryFieldAndJoinsFoldedLinesToTheFieldBefore) {
  struct blockCase {
    const char* name;
    const char* block;
    fieldList fields;
  } const cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nA: 1\r\nB:  2 \r\n\r\n", {{"A", "1"}, {"B", "2"}}},
      {"repeated names kept in order", "HTTP/1.1 200 OK\r\nSet-Cookie: a\r\nX: y\r\nSet-Cookie: b\r\n",
       {{"Set-Cookie", "a"}, {"X", "y"}, {"Set-Cookie", "b"}}},
      {"fold with a space", "HTTP/1.1 200 OK\r\nA: one\r\n two\r\n", {{"A", "one two"}}},
      {"fold with a tab, twice", "HTTP/1.1 200 OK\r\nA: one\r\n\ttwo\r\n   three  \r\n", {{"A", "one two three"}}},
      {"fold keeps earlier fields of that name", "HTTP/1.1 200 OK\r\nV: 1\r\nV: 2\r\n 3\r\n",
       {{"V", "1"}, {"V", "2 3"}}},
      {"fold after another field continues only the last",
       "HTTP/1.1 200 OK\r\nV: 1\r\nW: x\r\nV: 2\r\n\tmore\r\nW: y\r\n",
       {{"V", "1"}, {"W", "x"}, {"V", "2 more"}, {"W", "y"}}},
      {"fold before any field", "HTTP/1.1 200 OK\r\n lost\r\nA: 1\r\n", {{"A", "1"}}},
      {"line without colon", "HTTP/1.1 200 OK\r\nnonsense\r\nA: b: c\r\n", {{"A", "b: c"}}},
      {"LF endings", "HTTP/1.1 200 OK\nA: 1\n 2\n", {{"A", "1 2"}}},
      {"status line only", "HTTP/1.1 204 No Content\r\n\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHeaderBlock(c.block).fields(), c.fields) << c.name;
}

TEST(HeaderBlock, LinesTakenOneByOneReadAsTheBlock) {
  headerList fields;
  for (std::string_view line : {"V: 1\r\n", "V: 2\r\n", " 3\r\n", "\r\n", "Empty:"}) takeHeaderLine(fields, line);
  EXPECT_EQ(fields.fields(), (fieldList{{"V", "1"}, {"V", "2 3"}, {"Empty", ""}}));
}

}  // namespace
}  // namespace varevo::platform
