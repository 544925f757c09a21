// Base64: the strict decoder on any text, and encoding round trips.
#include "common/base64.h"
#include "fuzz_support.h"

using namespace varevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzing::asText(data, size);
  auto decoded = base64Decode(text);
  if (decoded) {
    auto again = base64Decode(base64Encode(*decoded));
    FUZZ_CHECK(again && *again == *decoded);
  }
  auto roundTrip = base64Decode(base64Encode(text));
  FUZZ_CHECK(roundTrip && *roundTrip == text);
  return 0;
}
