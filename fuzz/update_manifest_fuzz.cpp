// The update manifest: any document is read or refused, and an accepted one has a version fit
// for file names and a SHA-256 of 64 lower-case hexadecimal digits.
#include "fuzz_support.h"
#include "update/update_manifest.h"

using namespace varevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto manifest = parseVarevoUpdateManifest(fuzzing::asText(data, size));
  if (!manifest) return 0;
  FUZZ_CHECK(!manifest->Version.empty());
  FUZZ_CHECK(manifest->Version.find_first_of("/\\:") == std::string::npos);
  FUZZ_CHECK(manifest->SHA256.size() == 64);
  for (char c : manifest->SHA256) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  return 0;
}
