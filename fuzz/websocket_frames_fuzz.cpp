// WebSocket frames without a socket: any bytes an endpoint sends after the handshake are read as
// frames and joined into text messages, within the frame and message limits, until they run out.
#include "devtools/websocket_client.h"
#include "fuzz_support.h"

using namespace varevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzzing::asText(data, size);
  auto readExact = [&rest](char* out, size_t count) -> MaybeError {
    if (count > rest.size()) return Error("end of the bytes", ErrorKind::closed);
    std::memcpy(out, rest.data(), count);
    rest.remove_prefix(count);
    return std::nullopt;
  };
  websocketMessageJoiner joiner;
  for (;;) {
    auto frame = readWebSocketFrame(readExact);
    if (!frame) break;
    FUZZ_CHECK(frame->payload.size() <= kMaxWebSocketFrame);
    if (frame->opcode == kOpPing) continue;
    auto message = joiner.take(std::move(*frame));
    if (!message) break;
  }
  return 0;
}
