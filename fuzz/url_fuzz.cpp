// URL parsing and resolution: no input crashes them, a parsed authority is followed by an
// absolute path, and an address rebuilt from its parts reads back with the same host.
#include "common/url.h"
#include "fuzz_support.h"

using namespace varevo;

namespace {

void checkParsed(const parsedUrl& url) {
  if (url.hasAuthority) FUZZ_CHECK(url.rawPath.empty() || url.rawPath.front() == '/');
  if (!url.hasAuthority || url.scheme.empty()) return;
  auto again = parseUrl(url.withoutFragment());
  if (!again) return;
  FUZZ_CHECK(again->hostname == url.hostname);
  FUZZ_CHECK(again->port == url.port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::inputReader input(data, size);
  std::string_view reference = input.text(512);
  std::string_view text = input.rest();
  if (auto parsed = parseUrl(text)) checkParsed(*parsed);
  if (auto resolved = resolveUrl(text, reference)) {
    if (auto parsed = parseUrl(*resolved)) checkParsed(*parsed);
  }
  return 0;
}
