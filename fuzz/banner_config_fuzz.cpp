// The banner record: any document is read or refused, and an accepted record reads back the
// same from the cache file it is written to.
#include "banner/advertisement_config.h"
#include "fuzz_support.h"

using namespace varevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config = parseAdvertisementConfig(fuzzing::asText(data, size));
  if (!config) return 0;
  auto cached = parseAdvertisementConfig(encodeAdvertisementConfig(*config));
  FUZZ_CHECK(cached && *cached == *config);
  return 0;
}
