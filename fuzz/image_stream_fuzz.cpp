// The image-compatible event stream and the capture of images from answers: an upstream stream
// of any bytes, arriving in pieces of any size, is rewritten through the body Codex reads and
// through the whole-stream rewrite with the same output; every scan kernel gives the same answers.
#include "fuzz_support.h"
#include "images/image_capture.h"
#include "images/image_sse.h"
#include "images/image_sse_scan.h"
#include "images/image_store.h"

using namespace varevo;

namespace {

// What Codex receives through the body that rewrites as it is read, with reads of `readSize`.
std::optional<std::string> readRewrittenBody(std::string stream, std::string pieces, size_t readSize) {
  auto store = std::make_shared<imageStore>("", nullptr);
  auto body = newImageCompatibleSSEBody(std::make_unique<fuzzing::scriptedBody>(std::move(stream), std::move(pieces)),
                                        store, nullptr);
  std::string out;
  std::string buffer(readSize, '\0');
  for (;;) {
    auto count = body->read(buffer.data(), buffer.size());
    if (!count) return std::nullopt;
    if (*count == 0) break;
    FUZZ_CHECK(*count <= buffer.size());
    out.append(buffer.data(), *count);
  }
  body->close();
  return out;
}

std::optional<std::string> rewriteWhole(std::string stream, std::string pieces) {
  imageStore store("", nullptr);
  fuzzing::scriptedBody source(std::move(stream), std::move(pieces));
  std::string out;
  auto failure = transformImageSSE(source, [&](std::string_view part) -> MaybeError {
    out += part;
    return std::nullopt;
  }, &store, nullptr);
  if (failure) return std::nullopt;
  return out;
}

// The output with the digits of what the rewrite makes up from the clock (the synthetic response's
// id and creation time) replaced, so that two rewrites of one stream compare equal.
std::string withoutClock(std::string text) {
  for (std::string_view marker : {"resp_halcyra_", "\"created_at\":"}) {
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
      at += marker.size();
      size_t end = text.find_first_not_of("0123456789", at);
      text.replace(at, (end == std::string::npos ? text.size() : end) - at, "N");
    }
  }
  return text;
}

void checkScanKernels(std::string_view text) {
  for (auto kernel : availableSSEScanKernels()) {
    FUZZ_CHECK(mayNeedRewrite(text, kernel) == mayNeedRewrite(text, sseScanKernel::scalar));
    FUZZ_CHECK(unchangedEventsLength(text, kernel) == unchangedEventsLength(text, sseScanKernel::scalar));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::inputReader input(data, size);
  size_t readSize = 1 + input.upTo(8191);
  std::string pieces(input.text(16));
  std::string contentType(input.text(64));
  std::string stream(input.rest());

  checkScanKernels(stream);
  auto streamed = readRewrittenBody(stream, pieces, readSize);
  auto whole = rewriteWhole(stream, pieces);
  FUZZ_CHECK(streamed.has_value() == whole.has_value());
  if (streamed) FUZZ_CHECK(withoutClock(*streamed) == withoutClock(*whole));

  imageStore store("", nullptr);
  captureResponseImages(stream, contentType, &store);
  captureReadCloser capture(std::make_unique<fuzzing::scriptedBody>(stream, pieces), contentType,
                            std::make_shared<imageStore>("", nullptr));
  std::string passed;
  char buffer[4096];
  for (;;) {
    auto count = capture.read(buffer, sizeof buffer);
    if (!count || *count == 0) break;
    passed.append(buffer, *count);
  }
  capture.close();
  FUZZ_CHECK(passed == stream);
  return 0;
}
