#include "images/sse_event_reader.h"

#include <algorithm>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "common/text.h"

namespace varevo {
namespace {

using eventLines = std::vector<std::string>;

// What reading a stream gave: the events, their data, and the output the framing rules make of
// the stream (runs as they stand, every other event as its lines and the blank line).
struct readResult {
  std::vector<eventLines> events;
  std::vector<std::string> data;
  std::string framed;
  MaybeError failure;
};

void takeEvent(const sseEventReader::event& event, readResult& result) {
  std::string block;
  writeSSEBlock(block, event.lines);
  if (!event.asRead.empty()) {
    EXPECT_EQ(event.asRead, block);
    result.framed += event.asRead;
  } else {
    result.framed += block;
  }
  result.events.emplace_back(event.lines.begin(), event.lines.end());
  result.data.emplace_back(event.data);
  EXPECT_EQ(event.data, sseData(event.lines)) << testing::PrintToString(result.events.back());
}

// Drains the pieces the reader has; false once it failed.
bool drain(sseEventReader& reader, sseEventReader::unchangedRun run, readResult& result) {
  while (true) {
    auto piece = reader.next(run);
    if (!piece) {
      result.failure = piece.error();
      return false;
    }
    if (!piece->unchanged.empty()) {
      result.framed += piece->unchanged;
    } else if (piece->taken) {
      takeEvent(*piece->taken, result);
    } else {
      return true;
    }
  }
}

// Feeds `stream` in pieces of the sizes `nextSize` gives, then ends it.
template <class Sizes>
readResult readInPieces(std::string_view stream, Sizes&& nextSize, sseEventReader::unchangedRun run = nullptr) {
  sseEventReader reader;
  readResult result;
  for (size_t at = 0; at < stream.size();) {
    std::span<char> space = reader.inputSpace();
    size_t count = std::min({space.size(), stream.size() - at, std::max<size_t>(1, nextSize())});
    std::memcpy(space.data(), stream.data() + at, count);
    at += count;
    reader.added(count);
    if (!drain(reader, run, result)) return result;
  }
  if (auto last = reader.lastEvent()) takeEvent(*last, result);
  return result;
}

readResult readWhole(std::string_view stream, sseEventReader::unchangedRun run = nullptr) {
  return readInPieces(stream, [&] { return stream.size(); }, run);
}

// The framing rules written out plainly: lines end at line feeds and lose up to two carriage
// returns; non-empty lines form events, which blank lines end.
std::vector<eventLines> framedEvents(std::string_view stream) {
  std::vector<eventLines> events(1);
  for (std::string line : splitString(stream, '\n')) {
    for (int i = 0; i < 2 && line.ends_with('\r'); ++i) line.pop_back();
    if (!line.empty()) {
      events.back().push_back(line);
    } else if (!events.back().empty()) {
      events.emplace_back();
    }
  }
  if (events.back().empty()) events.pop_back();
  return events;
}

std::string framedText(const std::vector<eventLines>& events) {
  std::string out;
  for (const eventLines& event : events) {
    for (const std::string& line : event) out += line + "\n";
    out += "\n";
  }
  return out;
}

// Complete events at the front whose first line starts with "p" and that hold no carriage
// return pass as they stand.
size_t passEventsStartingWithP(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size() && bytes[at] == 'p') {
    size_t end = bytes.find("\n\n", at);
    if (end == std::string_view::npos || bytes.substr(at, end - at).find('\r') != std::string_view::npos) break;
    at = end + 2;
  }
  return at;
}

TEST(sseEventReader, framesEventsWhereverTheReadsSplitThem) {
  struct framingCase {
    std::string stream;
    std::vector<eventLines> events;
    std::vector<std::string> data;
  };
  const framingCase cases[] = {
      {"", {}, {}},
      {"\n\n\n", {}, {}},
      {"event: a\ndata: {\"n\":1}\n\n", {{"event: a", "data: {\"n\":1}"}}, {"{\"n\":1}"}},
      {"data: 1\r\n\r\ndata: 2\r\r\n\n", {{"data: 1"}, {"data: 2"}}, {"1", "2"}},
      {"data: 3\r\r\r\n\n", {{"data: 3\r"}}, {"3"}},
      {"\n\ndata: 1\n\n\n\n: keep-alive\n\n", {{"data: 1"}, {": keep-alive"}}, {"1", ""}},
      {"data: a\ndata:  b \nid: 7\ndata:\n\n", {{"data: a", "data:  b ", "id: 7", "data:"}}, {"a\nb\n"}},
      {"Data: x\ndata:x\n\n", {{"Data: x", "data:x"}}, {"x"}},
      {"data: a\rb\n\n", {{"data: a\rb"}}, {"a\rb"}},
      {"data:  caf\xc3\xa9\xe3\x80\x80\n\n", {{"data:  caf\xc3\xa9\xe3\x80\x80"}}, {"caf\xc3\xa9"}},
      {"data: 1\n\ndata: 2\ndata: 3", {{"data: 1"}, {"data: 2", "data: 3"}}, {"1", "2\n3"}},
      {"data: 1\n\ndata: 2\r", {{"data: 1"}, {"data: 2"}}, {"1", "2"}},
  };
  for (const framingCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stream));
    readResult whole = readWhole(c.stream);
    EXPECT_FALSE(whole.failure);
    EXPECT_EQ(whole.events, c.events);
    EXPECT_EQ(whole.data, c.data);
    for (size_t pieceBytes = 1; pieceBytes <= c.stream.size(); ++pieceBytes) {
      readResult split = readInPieces(c.stream, [&] { return pieceBytes; });
      EXPECT_EQ(split.events, c.events) << "pieces of " << pieceBytes;
      EXPECT_EQ(split.framed, whole.framed) << "pieces of " << pieceBytes;
    }
  }
}

TEST(sseEventReader, runsPassAsTheyStandAndTheOtherEventsAreReadLineByLine) {
  std::string stream = "p1\n\np2\n\nq\n\np3\n\n\np4\r\n\r\np5\n\npartial";
  sseEventReader reader;
  std::span<char> space = reader.inputSpace();
  stream.copy(space.data(), stream.size());
  reader.added(stream.size());
  std::vector<std::string> pieces;
  for (auto piece = reader.next(passEventsStartingWithP); piece && (piece->taken || !piece->unchanged.empty());
       piece = reader.next(passEventsStartingWithP)) {
    if (piece->taken) {
      pieces.push_back("event " + joinStrings({piece->taken->lines.begin(), piece->taken->lines.end()}, "|"));
    } else {
      pieces.emplace_back(piece->unchanged);
    }
  }
  EXPECT_EQ(pieces, (std::vector<std::string>{"p1\n\np2\n\n", "event q", "p3\n\n", "event p4", "p5\n\n"}));
  EXPECT_EQ(reader.unfinished(), "partial");
}

// Random streams of every framing feature, in random pieces, with and without runs: the events
// are those of the plain rules, and the framed output is the same whatever the reads.
TEST(sseEventReader, anyStreamInAnyPiecesGivesThePlainFramingRulesEvents) {
  const std::string_view parts[] = {"data: 1", "data:  x ", "event: a", ": c", "p", "pass", "id: 2", "\r", "\n", "\n",
                                    "\n",      "\r\n",      "\r\r\n",   "\n\n", "q"};
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    std::string stream;
    for (int n = static_cast<int>(random() % 60); n > 0; --n) stream += parts[random() % std::size(parts)];
    if (random() % 10 == 0) stream += std::string(70000 + random() % 70000, 'L');
    std::vector<eventLines> expected = framedEvents(stream);
    for (sseEventReader::unchangedRun run : {static_cast<sseEventReader::unchangedRun>(nullptr), passEventsStartingWithP}) {
      const size_t sizes[] = {1, 3, 64, 5000, 100000};
      size_t largest = sizes[random() % std::size(sizes)];
      readResult result = readInPieces(stream, [&] { return 1 + random() % largest; }, run);
      ASSERT_FALSE(result.failure);
      ASSERT_EQ(result.framed, framedText(expected)) << "round " << round;
      if (!run) {
        ASSERT_EQ(result.events, expected) << "round " << round;
      }
    }
  }
}

TEST(sseEventReader, aRegionKeepsItsRunInPlaceAndTheReaderTheRest) {
  sseEventReader reader;
  std::span<char> space = reader.inputSpace();
  std::string first = "pa";
  first.copy(space.data(), first.size());
  reader.added(first.size());
  readResult result;
  ASSERT_TRUE(drain(reader, passEventsStartingWithP, result));
  EXPECT_EQ(reader.unfinished(), "pa");

  std::string region = std::string(reader.unfinished()) + "ss\n\np2\n\nq\ndata: 3";
  EXPECT_EQ(reader.takeRegion(region, passEventsStartingWithP), std::string("pass\n\np2\n\n").size());
  EXPECT_EQ(reader.unfinished(), "q\ndata: 3");
  ASSERT_TRUE(drain(reader, passEventsStartingWithP, result));
  auto last = reader.lastEvent();
  ASSERT_TRUE(last);
  EXPECT_EQ(eventLines(last->lines.begin(), last->lines.end()), (eventLines{"q", "data: 3"}));
  EXPECT_EQ(last->data, "3");
  EXPECT_TRUE(last->asRead.empty());
  EXPECT_TRUE(result.events.empty());
}

TEST(sseEventReader, releasingAfterALargeEventKeepsTheNextOnesBytes) {
  std::string large = "data: " + std::string(300000, 'L') + "\n\n";
  sseEventReader reader;
  readResult result;
  std::string stream = large + "data: par";
  for (size_t at = 0; at < stream.size();) {
    std::span<char> space = reader.inputSpace();
    size_t count = stream.copy(space.data(), space.size(), at);
    at += count;
    reader.added(count);
    auto piece = reader.next(nullptr);
    ASSERT_TRUE(piece);
    if (piece->taken) {
      takeEvent(*piece->taken, result);
      reader.releaseConsumedInput();
    }
  }
  ASSERT_TRUE(drain(reader, nullptr, result));
  EXPECT_EQ(reader.unfinished(), "data: par");
  std::span<char> space = reader.inputSpace();
  std::string("tial\n\n").copy(space.data(), 6);
  reader.added(6);
  ASSERT_TRUE(drain(reader, nullptr, result));
  ASSERT_EQ(result.data.size(), 2u);
  EXPECT_EQ(result.data[0].size(), 300000u);
  EXPECT_EQ(result.data[1], "partial");
}

// A line may be 64 MiB long, with or without its line end; one byte more fails either way.
TEST(sseEventReader, linesAreBoundedAt64MiB) {
  struct boundCase {
    size_t lineBytes;
    bool ended;
    bool fails;
  };
  const boundCase cases[] = {
      {kMaxSSELineBytes, true, false},
      {kMaxSSELineBytes, false, false},
      {kMaxSSELineBytes + 1, true, true},
      {kMaxSSELineBytes + 1, false, true},
  };
  for (const boundCase& c : cases) {
    sseEventReader reader;
    readResult result;
    bool failed = false;
    size_t total = c.lineBytes + (c.ended ? 2 : 0);
    for (size_t at = 0; at < total && !failed;) {
      std::span<char> space = reader.inputSpace();
      size_t count = std::min(space.size(), total - at);
      std::memset(space.data(), 'x', count);
      for (size_t lineEnd = std::max(at, c.lineBytes); lineEnd < at + count; ++lineEnd) space[lineEnd - at] = '\n';
      at += count;
      reader.added(count);
      failed = !drain(reader, nullptr, result);
    }
    EXPECT_EQ(failed, c.fails) << c.lineBytes << (c.ended ? " ended" : "");
    if (failed) {
      EXPECT_EQ(result.failure->message, "事件流的一行超过 64 MiB");
      continue;
    }
    if (auto last = reader.lastEvent()) takeEvent(*last, result);
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0][0].size(), c.lineBytes);
  }
}

}  // namespace
}  // namespace varevo
