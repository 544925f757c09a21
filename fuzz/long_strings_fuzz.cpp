// JSON with long strings, as image events carry them: every "~" of the input stands for 4,096
// letters, so that strings long enough to be lifted out of the text, or left in it, are common.
// Both long-string parses agree with the plain parser, and a document whose strings were left in
// the text is the same once they are put back.
#include <string>

#include "fuzz_support.h"
#include "images/long_string_json.h"

using namespace varevo;

namespace {

constexpr size_t kLettersPerMark = 4096;

std::string withLongRuns(std::string_view input) {
  std::string text;
  for (char c : input) {
    if (c == '~') {
      text.append(kLettersPerMark, 'A');
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = withLongRuns(fuzzing::asText(data, size));
  auto expected = parseJson(text);
  auto lifted = parseJsonWithLongStrings(text);
  FUZZ_CHECK(lifted.has_value() == expected.has_value());
  if (expected) FUZZ_CHECK(*lifted == *expected);

  auto left = parseJsonLeavingLongStrings(text, 2 * kLettersPerMark);
  FUZZ_CHECK(left.has_value() == expected.has_value());
  if (!expected) return 0;
  for (const auto& [string, content] : left->left) {
    FUZZ_CHECK(string->empty() && left->textOf(*string) == content);
  }
  left->putBack();
  FUZZ_CHECK(left->left.empty() && left->value == *expected);
  return 0;
}
