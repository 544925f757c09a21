#include "images/image_sse_scan.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

#include <immintrin.h>

namespace varevo {

namespace {

// Bytes a vector step covers, and how far past its last byte its tests read.
constexpr size_t kStepBytes = 64;
constexpr size_t kStepReach = 2;

// The marker test at `at`, reading nothing at or past `end`.
bool markerAt(const char* at, const char* end) {
  auto next = [&](size_t k) { return static_cast<size_t>(end - at) > k ? at[k] : '\0'; };
  switch (at[0]) {
    case '\r':
      return next(1) == '\n';
    case '_':
      return (next(1) | 0x20) == 'g';
    case '\\':
      return next(1) == 'u';
    case '[':
      return next(1) == 'D';
    case '.':
      // 'c' | 0x0A and 'i' | 0x0A are both 'k' (so are 'a' and 'k', which only costs a closer look).
      return (next(1) | 0x0A) == 'k';
    case 's':
      return next(1) == 'e' && next(2) == '"';
    default:
      return false;
  }
}

// Three line feeds at `at`: the third is a blank line where an event should begin.
bool blankLineAt(const char* at, const char* end) {
  return end - at >= 3 && at[0] == '\n' && at[1] == '\n' && at[2] == '\n';
}

// A vector step gives one bit per byte of the 64 at `at`: set where a marker or three line feeds
// may begin. The bits are checked byte by byte before the scans stop at them.

// SSE2, part of every x86-64 processor: each byte test is a comparison.
[[gnu::always_inline]] inline uint64_t sse2Step(const char* at) {
  auto load = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  auto folded = [](__m128i bytes, char bits) { return _mm_or_si128(bytes, _mm_set1_epi8(bits)); };
  uint64_t candidates = 0;
  for (size_t part = 0; part < kStepBytes; part += 16) {
    const char* p = at + part;
    __m128i b0 = load(p), b1 = load(p + 1), b2 = load(p + 2);
    __m128i lineFeed1 = is(b1, '\n');
    __m128i marker = (is(b0, '\r') & lineFeed1) | (is(b0, '_') & is(folded(b1, 0x20), 'g')) |
                     (is(b0, '\\') & is(b1, 'u')) | (is(b0, '[') & is(b1, 'D')) | (is(b0, '.') & is(folded(b1, 0x0A), 'k')) |
                     (is(b0, 's') & is(b1, 'e') & is(b2, '"')) | (is(b0, '\n') & lineFeed1 & is(b2, '\n'));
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

// The 16 entries repeated for each 16-byte lane, as the byte shuffle looks up within lanes.
constexpr nibbleTable laneTable(std::array<char, 16> entries) {
  nibbleTable table{};
  for (size_t i = 0; i < 64; ++i) table.entries[i] = entries[i % 16];
  return table;
}

constexpr char kFold = 0x2A;
constexpr char folded(char c) { return static_cast<char>(c | kFold); }

//                                         0  1  2  3    4  5  6  7  8  9  A     B    C     D     E    F
constexpr nibbleTable kFirst = laneTable({0, 0, 0, 's', 0, 0, 0, 0, 0, 0, '\n', '[', '\\', '\r', '.', '_'});
constexpr nibbleTable kSecond = laneTable({0, 0, 0, folded('e'), 0, 0, 0, 0, 0, 0, folded('\n'), folded('D'), folded('u'),
                                           folded('\n'), folded('c'), folded('g')});
constexpr nibbleTable kThird = laneTable({0, 0, 0, '"', 0, 0, 0, 0, 0, 0, '\n', 0, 0, 0, 0, 0});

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

// Where the scan of `text` stops: the first marker or, when asked, the first three line feeds;
// the size of `text` when there is none.
template <uint64_t (*Step)(const char*)>
size_t firstStop(std::string_view text, bool blankLines) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto stopsAt = [&](size_t at) { return markerAt(p + at, end) || (blankLines && blankLineAt(p + at, end)); };
  size_t at = 0;
  for (; at + kStepBytes + kStepReach <= text.size(); at += kStepBytes) {
    for (uint64_t candidates = Step(p + at); candidates != 0; candidates &= candidates - 1) {
      size_t candidate = at + static_cast<size_t>(std::countr_zero(candidates));
      if (stopsAt(candidate)) return candidate;
    }
  }
  for (; at < text.size(); ++at) {
    if (stopsAt(at)) return at;
  }
  return text.size();
}

// One past the last "\n\n" in `bytes`, or 0: sixteen bytes at a time from the end.
size_t lastEventEnd(std::string_view bytes) {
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
  while (at-- > 0) {
    uint32_t lineFeed = p[at] == '\n';
    if (lineFeed && nextIsLineFeed) return at + 2;
    nextIsLineFeed = lineFeed;
  }
  return 0;
}

template <uint64_t (*Step)(const char*)>
bool anyMarker(std::string_view text) {
  return firstStop<Step>(text, false) < text.size();
}

// A blank line at the start stands where an event should begin; three line feeds end the run
// with the event that the first two end.
template <uint64_t (*Step)(const char*)>
size_t unchangedLength(std::string_view bytes) {
  if (bytes.empty() || bytes[0] == '\n') return 0;
  size_t stop = firstStop<Step>(bytes, true);
  if (stop < bytes.size() && bytes[stop] == '\n') return stop + 2;
  return lastEventEnd(bytes.substr(0, stop));
}

bool sse2Markers(std::string_view text) { return anyMarker<sse2Step>(text); }
size_t sse2Events(std::string_view bytes) { return unchangedLength<sse2Step>(bytes); }

// Flattened so that the scans and their step are compiled together, for this processor. The
// target is given per function: clang ignores a target pragma.
[[gnu::target("avx2")]]
[[gnu::flatten]] bool avx2Markers(std::string_view text) { return anyMarker<avx2Step>(text); }
[[gnu::target("avx2")]]
[[gnu::flatten]] size_t avx2Events(std::string_view bytes) { return unchangedLength<avx2Step>(bytes); }

[[gnu::target("avx512f,avx512bw")]]
[[gnu::flatten]] bool avx512Markers(std::string_view text) { return anyMarker<avx512Step>(text); }
[[gnu::target("avx512f,avx512bw")]]
[[gnu::flatten]] size_t avx512Events(std::string_view bytes) { return unchangedLength<avx512Step>(bytes); }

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
      break;
  }
  return {sse2Markers, sse2Events};
}

const scanFunctions& fastest() {
  static const scanFunctions functions = functionsOf(availableSSEScanKernels().back());
  return functions;
}

}  // namespace

const std::vector<sseScanKernel>& availableSSEScanKernels() {
  static const std::vector<sseScanKernel> kernels = [] {
    std::vector<sseScanKernel> found{sseScanKernel::sse2};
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
