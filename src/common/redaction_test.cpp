#include "common/redaction.h"

#include <gtest/gtest.h>

#include "common/log_field.h"
#include "testing/log_recorder.h"

namespace varevo {
namespace {

TEST(Redaction, HidesTheKeyBearerTokensAndApiKeys) {
  struct row {
    std::string text;
    std::string secret;
    std::string expected;
  };
  const row rows[] = {
      {"invalid key abc123XYZ", " abc123XYZ\n", "invalid key [redacted]"},
      {"{\"error\":\"Authorization: Bearer tok.en-_~+/==\"}", "", "{\"error\":\"Authorization: Bearer [redacted]\"}"},
      {"bearer\tabc, BEARER  xyz", "", "bearer\t[redacted], BEARER  [redacted]"},
      {"key sk-proj-AbC_123 refused", "", "key [redacted] refused"},
      {"(sk-abcd) sk-abcdefgh", "", "([redacted]) [redacted]"},
      {"the other key sk-live-9 and this one", "sk-live-9", "the other key [redacted] and this one"},
      // Ordinary words stay.
      {"Bearer, risk-free, task-abcdef, desk-lamp, sk-1, bearers", "", "Bearer, risk-free, task-abcdef, desk-lamp, sk-1, bearers"},
      {"nothing to hide", "  ", "nothing to hide"},
  };
  for (const row& each : rows) EXPECT_EQ(redactSecrets(each.text, each.secret), each.expected) << each.text;
}

TEST(Redaction, WrapsALogger) {
  testing::logRecorder log;
  Logger redacting = redactingLogger(log.logger(), "my-key-1");
  redacting("proxy.error", "upstream said my-key-1 and Bearer other");
  EXPECT_EQ(log.details("proxy.error"), (std::vector<std::string>{"upstream said [redacted] and Bearer [redacted]"}));
  EXPECT_FALSE(redactingLogger(Logger{}, "k"));
}

TEST(LogField, CutsLongValuesOnACharacterBoundaryAndKeepsOneLine) {
  EXPECT_EQ(logField("/v1/responses"), "/v1/responses");
  EXPECT_EQ(logField("a\r\nb"), "a  b");
  std::string path(900 * 1024, 'p');
  EXPECT_EQ(logField(path), std::string(512, 'p') + "…(cut, 921600 bytes)");
  std::string chinese = std::string(511, 'x') + "中文";
  EXPECT_EQ(logField(chinese), std::string(511, 'x') + "…(cut, 517 bytes)");
}

}  // namespace
}  // namespace varevo
