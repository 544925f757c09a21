#include "images/image_sse_scan.h"

#include <random>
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


// Every kernel against the scalar scan, the reference. `bytes` may be a view that ends before
// the bytes in memory do, so a kernel that read past its end would see a marker there.
void expectKernelsAgree(std::string_view bytes, std::string_view what) {
  bool marker = mayNeedRewrite(bytes, sseScanKernel::scalar);
  size_t unchanged = unchangedEventsLength(bytes, sseScanKernel::scalar);
  for (sseScanKernel kernel : availableSSEScanKernels()) {
    ASSERT_EQ(mayNeedRewrite(bytes, kernel), marker) << "kernel " << int(kernel) << " " << what << " "
                                                      << testing::PrintToString(std::string(bytes));
    ASSERT_EQ(unchangedEventsLength(bytes, kernel), unchanged)
        << "kernel " << int(kernel) << " " << what << " " << testing::PrintToString(std::string(bytes));
  }
}

TEST(sseScanReference, theScalarScanIsOneOfTheKernels) {
  EXPECT_EQ(availableSSEScanKernels().front(), sseScanKernel::scalar);
  EXPECT_GE(availableSSEScanKernels().size(), 2u);
}

TEST(sseScanReference, edgeCasesGiveTheSameAnswersInEveryKernel) {
  struct edgeCase {
    const char* what;
    std::string bytes;
    size_t viewBytes;  // how much of `bytes` is scanned; the rest is in memory behind the view
    bool marker;
    size_t unchanged;
  };
  const std::string event = "data: 1\n\n";  // 9 bytes
  const std::string x48(48, 'x');
  const size_t all = std::string::npos;
  const edgeCase cases[] = {
      {"empty", "", all, false, 0},
      {"an event shorter than a step", event, all, false, 9},
      {"a marker in an event shorter than a step", "data: [DONE]\n\n", all, true, 0},
      {"CR LF at the end", "data: 1\r\n", all, true, 0},
      {"CR LF split by the end", "data: 1\r\n", 8, false, 0},
      {"se\" split by the end", event + "data: se\"", 17, false, 9},
      {"\\u split by the end", event + "data: \\u", 16, false, 9},
      {"_g split by the end", event + "data: _g", 16, false, 9},
      {"an event of one step and its reach", "data: " + std::string(58, 'x') + "\n\n", all, false, 66},
      {"a marker in a step's reach", "data: " + std::string(56, 'x') + "\n\n_g", all, true, 64},
      {"CR LF across a step's end", event + "data: " + x48 + "\r\n\n" + event, all, true, 9},
      {"se\" across a step's end", event + "data: " + x48 + "se\"\n\n" + event, all, true, 9},
      {"three line feeds across a step's end", event + "data: " + x48 + "\n\n\n" + event, all, false, 65},
      {"a blank line at the start", "\n" + event, all, false, 0},
      {"a lone carriage return", event + "data: a\rb\n\n", all, false, 20},
      {"a marker after the last complete event", event + "data: _G", all, true, 9},
      {"a fold's closer look", event + "data: .a\n\n", all, true, 9},
  };
  for (const edgeCase& c : cases) {
    std::string_view view = std::string_view(c.bytes).substr(0, c.viewBytes);
    EXPECT_EQ(mayNeedRewrite(view, sseScanKernel::scalar), c.marker) << c.what;
    EXPECT_EQ(unchangedEventsLength(view, sseScanKernel::scalar), c.unchanged) << c.what;
    expectKernelsAgree(view, c.what);
  }
}

// Each sequence at every offset across three steps, in views ending at every byte around it and
// in the whole buffer, with an event before it and after it.
TEST(sseScanReference, kernelsAgreeWhereverASequenceFallsAndWhereverTheViewEnds) {
  std::vector<std::string_view> sequences(std::begin(kMarkers), std::end(kMarkers));
  sequences.insert(sequences.end(), std::begin(kNearMisses), std::end(kNearMisses));
  sequences.insert(sequences.end(), {"\n\n\n", "\n\n", "\r\r\n"});
  for (std::string_view sequence : sequences) {
    for (size_t offset = 0; offset < 3 * 64 + 4; ++offset) {
      std::string bytes = "data: 1\n\n" + std::string(offset, 'x') + std::string(sequence) + "\n\n" + filler(80);
      size_t at = 9 + offset;
      for (size_t viewBytes = at; viewBytes <= at + sequence.size() + 3; ++viewBytes) {
        ASSERT_NO_FATAL_FAILURE(expectKernelsAgree(std::string_view(bytes).substr(0, viewBytes), "view"));
      }
      ASSERT_NO_FATAL_FAILURE(expectKernelsAgree(bytes, "whole"));
    }
  }
}

// Streams made of the pieces the scans tell apart, of any length (most shorter than a few steps),
// each scanned whole and cut at a random byte.
TEST(sseScanReference, kernelsAgreeOnGeneratedStreams) {
  const std::string_view pieces[] = {
      "data: ", "event: a", "\n", "\n\n", "\n\n\n", "\r", "\r\n", "_", "g", "G", "_g", "\\", "u", "\\u", "[", "D",
      "[D", ".", "c", "i", ".c", ".i", ".a", ".o", "s", "e", "\"", "se", "se\"", "x", "xxxxxxx",
      "{\"type\":\"response.output_text.delta\",\"delta\":\"token\"}",
  };
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    int count = static_cast<int>(random() % 40);
    for (int n = 0; n < count; ++n) {
      if (random() % 8 == 0) {
        bytes += std::string(random() % 130, 'x');
      } else {
        bytes += pieces[random() % std::size(pieces)];
      }
    }
    ASSERT_NO_FATAL_FAILURE(expectKernelsAgree(bytes, "round " + std::to_string(round)));
    size_t cut = bytes.empty() ? 0 : random() % bytes.size();
    ASSERT_NO_FATAL_FAILURE(
        expectKernelsAgree(std::string_view(bytes).substr(0, cut), "round " + std::to_string(round) + " cut"));
  }
}

}  // namespace
}  // namespace varevo
