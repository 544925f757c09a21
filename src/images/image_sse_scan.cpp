#include "images/image_sse_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include <immintrin.h>

namespace varevo {

namespace {

// Bytes a vector step covers, and how far past its last byte its tests read.
constexpr size_t kStepBytes = 64;
constexpr size_t kStepReach = 2;

// A byte sequence the scans stop at. It is found where a byte is `first`, the next one, with the
// bits of `fold` set, is `second` with them set, and, unless `third` is 0, the one after is `third`.
struct scanMarker {
  char first;
  char second;
  char third = 0;
  char fold = 0;
};

// The markers of an event that may need more than copying, each for the rule that needs it:
// A CR LF line end, which the rewrite writes as a plain line feed.
constexpr scanMarker kCRLFLineEnd{'\r', '\n'};
// "_g" or "_G" of "image_generation", in any case: image events and items leave the stream.
constexpr scanMarker kImageGeneration{'_', 'g', 0, 0x20};
// A JSON escape, which can spell any of the names the other markers look for.
constexpr scanMarker kJsonEscape{'\\', 'u'};
// "[D" of "[DONE]": the stream's end, written as one line, after a completion the answer still owes.
constexpr scanMarker kDone{'[', 'D'};
// ".c" of "response.created" and "response.completed", ".i" of "response.in_progress" and
// "response.incomplete": the types that start and end the answer. One fold makes 'c' and 'i' one
// (and 'a' and 'k' with them, which only costs a closer look).
constexpr scanMarker kResponseStartOrEnd{'.', 'c', 0, 0x0A};
static_assert(('c' | 0x0A) == ('i' | 0x0A));
// "se\"" ending the member name "response", whose id, model and creation time the rewrite keeps.
constexpr scanMarker kResponseMember{'s', 'e', '"'};

constexpr scanMarker kRewriteMarkers[] = {kCRLFLineEnd, kImageGeneration, kJsonEscape, kDone, kResponseStartOrEnd,
                                          kResponseMember};

// Not a marker of the rules but of the framing: three line feeds, the third a blank line where an
// event should begin, which the rewrite drops. Only the run of unchanged events stops at it.
constexpr scanMarker kBlankLineAtEventStart{'\n', '\n', '\n'};

// The marker `marker` at `at`, reading nothing at or past `end`.
bool matchesAt(const scanMarker& marker, const char* at, const char* end) {
  auto next = [&](size_t k) { return static_cast<size_t>(end - at) > k ? at[k] : '\0'; };
  return at[0] == marker.first && (next(1) | marker.fold) == (marker.second | marker.fold) &&
         (marker.third == 0 || next(2) == marker.third);
}

// A marker of the rules at `at`, reading nothing at or past `end`.
bool markerAt(const char* at, const char* end) {
  switch (at[0]) {
    case kCRLFLineEnd.first:
      return matchesAt(kCRLFLineEnd, at, end);
    case kImageGeneration.first:
      return matchesAt(kImageGeneration, at, end);
    case kJsonEscape.first:
      return matchesAt(kJsonEscape, at, end);
    case kDone.first:
      return matchesAt(kDone, at, end);
    case kResponseStartOrEnd.first:
      return matchesAt(kResponseStartOrEnd, at, end);
    case kResponseMember.first:
      return matchesAt(kResponseMember, at, end);
    default:
      return false;
  }
}

// Where a scan of `text` stops, looking byte by byte from `from`: the first marker or, when asked,
// the first three line feeds; the size of `text` when there is none. The reference every vector
// scan must agree with, and the end of each of them, where less than a step is left.
size_t scalarFirstStop(std::string_view text, size_t from, bool blankLines) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (size_t at = from; at < text.size(); ++at) {
    if (markerAt(p + at, end) || (blankLines && matchesAt(kBlankLineAtEventStart, p + at, end))) return at;
  }
  return text.size();
}

// One past the last "\n\n" that ends before `at` in `p`, or 0, byte by byte; `nextIsLineFeed`
// tells whether the byte at `at` is a line feed.
size_t scalarLastEventEnd(const char* p, size_t at, bool nextIsLineFeed) {
  while (at-- > 0) {
    bool lineFeed = p[at] == '\n';
    if (lineFeed && nextIsLineFeed) return at + 2;
    nextIsLineFeed = lineFeed;
  }
  return 0;
}

// A vector step gives one bit per byte of the 64 at `at`: set where a marker or three line feeds
// may begin. The bits are checked byte by byte before the scans stop at them.

// SSE2, part of every x86-64 processor: each byte test is a comparison.
[[gnu::always_inline]] inline __m128i sse2Matches(const scanMarker& marker, __m128i b0, __m128i b1, __m128i b2) {
  auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  __m128i found = is(b0, marker.first) &
                  is(_mm_or_si128(b1, _mm_set1_epi8(marker.fold)), static_cast<char>(marker.second | marker.fold));
  return marker.third == 0 ? found : found & is(b2, marker.third);
}

template <size_t... Marker>
[[gnu::always_inline]] inline __m128i sse2AnyMarker(__m128i b0, __m128i b1, __m128i b2, std::index_sequence<Marker...>) {
  return (sse2Matches(kRewriteMarkers[Marker], b0, b1, b2) | ...) | sse2Matches(kBlankLineAtEventStart, b0, b1, b2);
}

[[gnu::always_inline]] inline uint64_t sse2Step(const char* at) {
  auto load = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  uint64_t candidates = 0;
  for (size_t part = 0; part < kStepBytes; part += 16) {
    const char* p = at + part;
    __m128i marker = sse2AnyMarker(load(p), load(p + 1), load(p + 2), std::make_index_sequence<std::size(kRewriteMarkers)>());
    candidates |= uint64_t(uint16_t(_mm_movemask_epi8(marker))) << part;
  }
  return candidates;
}

// AVX2 and AVX-512 find the candidates with 16-entry tables indexed by a byte's low nibble:
// the first byte of a marker; the byte expected after it, both taken with the bits of kFold set
// (which makes 'g' and 'G' one, and 'c' and 'i', at the price of a few more candidates); and the
// third byte, for "se\"" and three line feeds, or 0 where none is needed. A byte starts a
// candidate where the differences, combined, are 0.
struct alignas(64) nibbleTable {
  char entries[64];
};

constexpr char kFold = 0x2A;
constexpr char folded(char c) { return static_cast<char>(c | kFold); }

constexpr std::array<scanMarker, std::size(kRewriteMarkers) + 1> kScanMarkers = [] {
  std::array<scanMarker, std::size(kRewriteMarkers) + 1> all{};
  std::ranges::copy(kRewriteMarkers, all.begin());
  all.back() = kBlankLineAtEventStart;
  return all;
}();

// The tables hold one marker per nibble, and a marker's own fold must be within kFold, so that
// the candidates include every place the marker is found.
constexpr bool tablesCanHoldTheMarkers() {
  for (size_t i = 0; i < kScanMarkers.size(); ++i) {
    if ((kScanMarkers[i].fold & ~kFold) != 0) return false;
    for (size_t j = 0; j < i; ++j) {
      if ((kScanMarkers[i].first & 0x0F) == (kScanMarkers[j].first & 0x0F)) return false;
    }
  }
  return true;
}
static_assert(tablesCanHoldTheMarkers());

enum class markerByte { first, second, third };

// The entries of one byte of the markers, at the first byte's low nibble, repeated for each
// 16-byte lane, as the byte shuffle looks up within lanes.
constexpr nibbleTable markerTable(markerByte which) {
  std::array<char, 16> entries{};
  for (const scanMarker& marker : kScanMarkers) {
    char& entry = entries[static_cast<unsigned char>(marker.first) & 0x0F];
    switch (which) {
      case markerByte::first:
        entry = marker.first;
        break;
      case markerByte::second:
        entry = folded(marker.second);
        break;
      case markerByte::third:
        entry = marker.third;
        break;
    }
  }
  nibbleTable table{};
  for (size_t i = 0; i < 64; ++i) table.entries[i] = entries[i % 16];
  return table;
}

constexpr nibbleTable kFirst = markerTable(markerByte::first);
constexpr nibbleTable kSecond = markerTable(markerByte::second);
constexpr nibbleTable kThird = markerTable(markerByte::third);

[[gnu::target("avx2")]]
__m256i load32(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

[[gnu::target("avx2")]]
__m256i lookUp(const nibbleTable& table, __m256i bytes) {
  return _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(table.entries)), bytes);
}

[[gnu::target("avx2")]]
uint32_t avx2Half(const char* at) {
  __m256i b0 = load32(at), b1 = load32(at + 1), b2 = load32(at + 2);
  __m256i secondOff = _mm256_xor_si256(lookUp(kSecond, b0), _mm256_or_si256(b1, _mm256_set1_epi8(kFold)));
  __m256i third = lookUp(kThird, b0);
  __m256i thirdOff = _mm256_min_epu8(_mm256_xor_si256(b2, third), third);
  __m256i off = _mm256_or_si256(_mm256_xor_si256(lookUp(kFirst, b0), b0), _mm256_or_si256(secondOff, thirdOff));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(off, _mm256_setzero_si256())));
}

[[gnu::target("avx2")]]
uint64_t avx2Step(const char* at) { return avx2Half(at) | uint64_t(avx2Half(at + 32)) << 32; }

// Ternary-logic tables over inputs a, b, c.
constexpr int kAXorBOrC = 0xBE;      // (a ^ b) | c
constexpr int kAXorBThenOrC = 0x1E;  // a ^ (b | c)

[[gnu::target("avx512f,avx512bw")]]
__m512i lookUp(const nibbleTable& table, __m512i bytes) {
  return _mm512_shuffle_epi8(_mm512_load_si512(table.entries), bytes);
}

[[gnu::target("avx512f,avx512bw")]]
uint64_t avx512Step(const char* at) {
  __m512i b0 = _mm512_loadu_si512(at), b1 = _mm512_loadu_si512(at + 1), b2 = _mm512_loadu_si512(at + 2);
  __m512i secondOff = _mm512_ternarylogic_epi32(lookUp(kSecond, b0), b1, _mm512_set1_epi8(kFold), kAXorBThenOrC);
  __m512i third = lookUp(kThird, b0);
  __m512i thirdOff = _mm512_min_epu8(_mm512_xor_si512(b2, third), third);
  __m512i off = _mm512_or_si512(_mm512_ternarylogic_epi32(lookUp(kFirst, b0), b0, secondOff, kAXorBOrC), thirdOff);
  return _mm512_testn_epi8_mask(off, off);
}

// scalarFirstStop from the start of `text`, with candidates found a vector step at a time.
template <uint64_t (*Step)(const char*)>
size_t firstStop(std::string_view text, bool blankLines) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto stopsAt = [&](size_t at) {
    return markerAt(p + at, end) || (blankLines && matchesAt(kBlankLineAtEventStart, p + at, end));
  };
  size_t at = 0;
  for (; at + kStepBytes + kStepReach <= text.size(); at += kStepBytes) {
    for (uint64_t candidates = Step(p + at); candidates != 0; candidates &= candidates - 1) {
      size_t candidate = at + static_cast<size_t>(std::countr_zero(candidates));
      if (stopsAt(candidate)) return candidate;
    }
  }
  return scalarFirstStop(text, at, blankLines);
}

size_t scalarFirstStop(std::string_view text, bool blankLines) { return scalarFirstStop(text, 0, blankLines); }

// One past the last "\n\n" in `bytes`, or 0: sixteen bytes at a time from the end.
size_t vectorLastEventEnd(std::string_view bytes) {
  const char* p = bytes.data();
  size_t at = bytes.size();
  uint32_t nextIsLineFeed = 0;  // the byte at `at`
  for (; at >= 16; at -= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at - 16));
    uint32_t lineFeeds = uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))));
    uint32_t pairs = lineFeeds & ((lineFeeds | nextIsLineFeed << 16) >> 1);
    if (pairs) return at - 16 + static_cast<size_t>(std::bit_width(pairs)) + 1;
    nextIsLineFeed = lineFeeds & 1;
  }
  return scalarLastEventEnd(p, at, nextIsLineFeed != 0);
}

size_t scalarLastEventEnd(std::string_view bytes) { return scalarLastEventEnd(bytes.data(), bytes.size(), false); }

template <size_t (*FirstStop)(std::string_view, bool)>
bool anyMarker(std::string_view text) {
  return FirstStop(text, false) < text.size();
}

// A blank line at the start stands where an event should begin; three line feeds end the run
// with the event that the first two end.
template <size_t (*FirstStop)(std::string_view, bool), size_t (*LastEventEnd)(std::string_view)>
size_t unchangedLength(std::string_view bytes) {
  if (bytes.empty() || bytes[0] == '\n') return 0;
  size_t stop = FirstStop(bytes, true);
  if (stop < bytes.size() && bytes[stop] == '\n') return stop + 2;
  return LastEventEnd(bytes.substr(0, stop));
}

bool scalarMarkers(std::string_view text) { return anyMarker<scalarFirstStop>(text); }
size_t scalarEvents(std::string_view bytes) { return unchangedLength<scalarFirstStop, scalarLastEventEnd>(bytes); }

bool sse2Markers(std::string_view text) { return anyMarker<firstStop<sse2Step>>(text); }
size_t sse2Events(std::string_view bytes) { return unchangedLength<firstStop<sse2Step>, vectorLastEventEnd>(bytes); }

// Flattened so that the scans and their step are compiled together, for this processor. The
// target is given per function: clang ignores a target pragma.
[[gnu::target("avx2")]]
[[gnu::flatten]] bool avx2Markers(std::string_view text) { return anyMarker<firstStop<avx2Step>>(text); }
[[gnu::target("avx2")]]
[[gnu::flatten]] size_t avx2Events(std::string_view bytes) {
  return unchangedLength<firstStop<avx2Step>, vectorLastEventEnd>(bytes);
}

[[gnu::target("avx512f,avx512bw")]]
[[gnu::flatten]] bool avx512Markers(std::string_view text) { return anyMarker<firstStop<avx512Step>>(text); }
[[gnu::target("avx512f,avx512bw")]]
[[gnu::flatten]] size_t avx512Events(std::string_view bytes) {
  return unchangedLength<firstStop<avx512Step>, vectorLastEventEnd>(bytes);
}

struct scanFunctions {
  bool (*markers)(std::string_view);
  size_t (*events)(std::string_view);
};

scanFunctions functionsOf(sseScanKernel kernel) {
  switch (kernel) {
    case sseScanKernel::avx512:
      return {avx512Markers, avx512Events};
    case sseScanKernel::avx2:
      return {avx2Markers, avx2Events};
    case sseScanKernel::sse2:
      return {sse2Markers, sse2Events};
    case sseScanKernel::scalar:
      break;
  }
  return {scalarMarkers, scalarEvents};
}

const scanFunctions& fastest() {
  static const scanFunctions functions = functionsOf(availableSSEScanKernels().back());
  return functions;
}

}  // namespace

const std::vector<sseScanKernel>& availableSSEScanKernels() {
  static const std::vector<sseScanKernel> kernels = [] {
    std::vector<sseScanKernel> found{sseScanKernel::scalar, sseScanKernel::sse2};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) found.push_back(sseScanKernel::avx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) found.push_back(sseScanKernel::avx512);
    return found;
  }();
  return kernels;
}

bool mayNeedRewrite(std::string_view text) { return fastest().markers(text); }
bool mayNeedRewrite(std::string_view text, sseScanKernel kernel) { return functionsOf(kernel).markers(text); }

size_t unchangedEventsLength(std::string_view bytes) { return fastest().events(bytes); }
size_t unchangedEventsLength(std::string_view bytes, sseScanKernel kernel) { return functionsOf(kernel).events(bytes); }

}  // namespace varevo
