#include "images/image_sse_scan.h"

#include <string>

#include <gtest/gtest.h>

namespace varevo {
namespace {

std::string filler(size_t bytes) {
  std::string event = "data: " + std::string(bytes > 8 ? bytes - 8 : 0, 'x') + "\n\n";
  return event;
}

// Every placement of a sequence within and across the 64-byte steps and in the byte-by-byte
// tail: an event of ordinary events, then one holding `inner` at `offset`, then more events.
struct placedStream {
  std::string bytes;
  size_t before;  // the ordinary events ahead of the one holding `inner`
};

placedStream placed(std::string_view inner, size_t offset, size_t after) {
  std::string head = offset >= 16 ? filler(offset - offset % 8) : "";
  std::string event = "data: " + std::string(offset - head.size(), 'y') + std::string(inner) + "z\n\n";
  std::string bytes = head + event;
  while (bytes.size() < head.size() + event.size() + after) bytes += filler(40);
  return {bytes, head.size()};
}

const char* const kMarkers[] = {
    "\r\n", "_g", "_G", "\\u", "[D", ".c", ".i", "se\"",
};

// Near misses that pass: a lone carriage return, an escaped line feed, other types and members.
const char* const kNearMisses[] = {
    "\r", "_h", "\\n", "[d", ".o", "se.", "sE\"", "s e\"", "\"type\":\"response.output_text.delta\"",
};

TEST(sseScan, markersStopTheRunAtTheirEventWhereverTheyFall) {
  for (sseScanKernel kernel : availableSSEScanKernels()) {
    for (std::string_view marker : kMarkers) {
      for (size_t offset = 0; offset < 160; ++offset) {
        for (size_t after : {0, 200}) {
          placedStream stream = placed(marker, offset, after);
          ASSERT_EQ(unchangedEventsLength(stream.bytes, kernel), stream.before)
              << "kernel " << int(kernel) << " marker " << testing::PrintToString(marker) << " at " << offset;
          std::string_view event = std::string_view(stream.bytes).substr(stream.before);
          ASSERT_TRUE(mayNeedRewrite(event.substr(0, event.find("\n\n")), kernel));
        }
      }
    }
  }
}

TEST(sseScan, nearMissesPassWholeEvents) {
  for (sseScanKernel kernel : availableSSEScanKernels()) {
    for (std::string_view nearMiss : kNearMisses) {
      for (size_t offset = 0; offset < 160; ++offset) {
        placedStream stream = placed(nearMiss, offset, 200);
        ASSERT_EQ(unchangedEventsLength(stream.bytes, kernel), stream.bytes.size())
            << "kernel " << int(kernel) << " near miss " << testing::PrintToString(nearMiss) << " at " << offset;
        ASSERT_FALSE(mayNeedRewrite(stream.bytes.substr(0, stream.bytes.size() - 2), kernel));
      }
    }
  }
}

TEST(sseScan, runsEndAtCompleteEventsAndBeforeBlankLines) {
  struct scanCase {
    std::string bytes;
    size_t length;
  };
  std::string event = "event: a\ndata: {\"n\":1}\n\n";
  std::string longEvent = filler(300);
  const scanCase cases[] = {
      {"", 0},
      {"data: 1", 0},
      {"data: 1\n", 0},
      {event, event.size()},
      {event + "data: 2\n", event.size()},
      {event + event + "da", 2 * event.size()},
      {"\n" + event, 0},
      {event + "\n" + event, event.size()},
      {event + "\n\n", event.size()},
      {longEvent + "\n" + longEvent, longEvent.size()},
      {longEvent + longEvent + "\n", 2 * longEvent.size()},
      {longEvent + "data: [DONE]\n\n" + longEvent, longEvent.size()},
      {longEvent + "data: 1\r\n\r\n" + longEvent, longEvent.size()},
      {longEvent + "data: a\rb\n\n", longEvent.size() + 11},
      {std::string(500, 'q') + "\n\n" + longEvent, 502 + longEvent.size()},
  };
  for (sseScanKernel kernel : availableSSEScanKernels()) {
    for (const scanCase& c : cases) {
      EXPECT_EQ(unchangedEventsLength(c.bytes, kernel), c.length) << int(kernel) << " " << testing::PrintToString(c.bytes);
    }
  }
}

}  // namespace
}  // namespace varevo
