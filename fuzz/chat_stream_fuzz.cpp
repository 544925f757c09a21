// Chat stream conversion: any upstream event stream, cut into pieces anywhere, becomes a Responses
// event stream a strict client reads without a break, closed by exactly one final event, and the
// same events whatever the pieces.
#include "fuzz_support.h"
#include "proxy/chat_stream_converter.h"
#include "proxy/responses_stream_check.h"

using namespace varevo;

namespace {

const std::chrono::system_clock::time_point kMoment{std::chrono::nanoseconds(1700000000123456700LL)};

// Cuts `bytes` where its own bytes say: a piece ends after a byte whose value is a multiple of 7,
// or after 64 bytes, so every cut point is reachable from the input.
std::vector<std::string_view> piecesOf(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (static_cast<unsigned char>(bytes[at]) % 7 == 0 || at + 1 - begin == 64) {
      pieces.push_back(bytes.substr(begin, at + 1 - begin));
      begin = at + 1;
    }
  }
  if (begin < bytes.size()) pieces.push_back(bytes.substr(begin));
  return pieces;
}

enum class ending { finish, fail };

struct converted {
  std::string stream;
  std::string failure;
  bool operator==(const converted&) const = default;
};

converted convert(const std::vector<std::string_view>& pieces, ending end, bool startFirst) {
  chatStreamConverter converter("model-x", kMoment);
  std::string out;
  if (startFirst) converter.start(out);
  for (std::string_view piece : pieces) converter.feed(piece, out);
  if (end == ending::finish) {
    converter.finish(out);
  } else {
    converter.fail("connection reset by peer", out);
  }
  FUZZ_CHECK(converter.ended());

  // Once ended, nothing more is written.
  size_t length = out.size();
  converter.feed("data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n", out);
  converter.finish(out);
  converter.fail("late", out);
  FUZZ_CHECK(out.size() == length);
  return {out, converter.failure()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzzing::asText(data, size);
  bool startFirst = size % 2 == 1;
  for (ending end : {ending::finish, ending::fail}) {
    converted whole = convert({bytes}, end, startFirst);
    FUZZ_CHECK(convert(piecesOf(bytes), end, startFirst) == whole);
    testing::checkedStream checked = testing::checkResponsesStream(whole.stream);
    if (!checked.problems.empty()) {
      for (const std::string& problem : checked.problems) std::fprintf(stderr, "%s\n", problem.c_str());
      std::fprintf(stderr, "%s\n", whole.stream.c_str());
    }
    FUZZ_CHECK(checked.problems.empty());
    FUZZ_CHECK(checked.done);
    FUZZ_CHECK(!checked.terminal.empty());
    FUZZ_CHECK((checked.terminal == "response.failed") == !whole.failure.empty());
  }
  return 0;
}
