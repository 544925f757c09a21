// The UTF-8 helpers: decoding, repair, counting and cutting never leave valid text invalid and
// agree with each other.
#include "common/text.h"
#include "fuzz_support.h"

using namespace varevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::inputReader input(data, size);
  size_t cut = input.upTo(4096);
  std::string_view text = input.rest();

  std::string repaired = toValidUtf8(text);
  FUZZ_CHECK(isValidUtf8(repaired));
  FUZZ_CHECK(isValidUtf8(text) == (repaired == text));
  FUZZ_CHECK(codePointCount(repaired) == codePointCount(text));

  size_t decoded = 0;
  for (size_t at = 0; at < text.size(); ++decoded) {
    size_t before = at;
    char32_t codePoint = decodeUtf8(text, at);
    FUZZ_CHECK(at > before && at <= text.size());
    FUZZ_CHECK(codePoint <= 0x10FFFF);
  }
  FUZZ_CHECK(decoded == codePointCount(text));

  std::string_view firstPoints = cutCodePoints(repaired, cut);
  FUZZ_CHECK(isValidUtf8(firstPoints));
  FUZZ_CHECK(codePointCount(firstPoints) == std::min(cut, codePointCount(repaired)));
  std::string_view firstBytes = cutBytesOnBoundary(repaired, cut);
  FUZZ_CHECK(firstBytes.size() <= cut && isValidUtf8(firstBytes));
  FUZZ_CHECK(isValidUtf8(logIdentifier(repaired)));
  FUZZ_CHECK(isValidUtf8(trimSpace(repaired)));

  FUZZ_CHECK(utf16ToUtf8(utf8ToUtf16(repaired)) == repaired);
  std::string reencoded;
  for (size_t at = 0; at < repaired.size();) appendUtf8(reencoded, decodeUtf8(repaired, at));
  FUZZ_CHECK(reencoded == repaired);
  return 0;
}
