#include "platform/clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "platform/environment.h"

#ifndef _WIN32
#include <ctime>
#endif

namespace varevo::platform {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr int64_t kMarch1st2025At060509Utc = 1740809109;

TEST(ClockTest, LocalTimeHasTheRfc3339Shape) {
  std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))");
  EXPECT_TRUE(std::regex_match(localTimeRFC3339(), shape)) << localTimeRFC3339();
  EXPECT_TRUE(std::regex_match(localTimeFormatted("%Y%m%d-%H%M%S"), std::regex(R"(\d{8}-\d{6})")));
  EXPECT_NEAR(static_cast<double>(unixMillisNow()),
              static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      system_clock::now().time_since_epoch())
                                      .count()),
              60000.0);
}

#ifndef _WIN32
system_clock::time_point at(int64_t unixSeconds) { return system_clock::time_point(seconds(unixSeconds)); }

// The zone comes from TZ; each case sets it and reads the same instant.
class FixedZoneTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = lookupEnvironment("TZ"); }
  void TearDown() override {
    if (saved_) {
      setEnvironment("TZ", *saved_);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  void useZone(const char* zone) {
    setEnvironment("TZ", zone);
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(FixedZoneTest, OffsetOrZ) {
  struct zoneCase {
    const char* zone;
    const char* expected;
  };
  const zoneCase cases[] = {
      {"UTC0", "2025-03-01T06:05:09Z"},
      {"CST-8", "2025-03-01T14:05:09+08:00"},
      {"EST5", "2025-03-01T01:05:09-05:00"},
      {"IST-5:30", "2025-03-01T11:35:09+05:30"},
      {"NST3:30", "2025-03-01T02:35:09-03:30"},
  };
  for (const auto& c : cases) {
    useZone(c.zone);
    EXPECT_EQ(localTimeRFC3339(at(kMarch1st2025At060509Utc)), c.expected) << c.zone;
  }
  useZone("CST-8");
  EXPECT_EQ(localTimeFormatted("%Y%m%d-%H%M%S", at(kMarch1st2025At060509Utc)), "20250301-140509");
}
#endif

TEST(HttpDateTest, FormatsAndParsesTheThreeForms) {
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_EQ(parseHttpDate(httpDate(kMarch1st2025At060509Utc)), kMarch1st2025At060509Utc);
}

TEST(HttpDateTest, RejectsMalformedDates) {
  for (const char* text : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 GMT ", "Mon, 06 Nov 1994 08:49:37 GMT",
                           "Sun, 31 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 6 Nov 1994 08:49:37 GMT",
                           "Tue, 29 Feb 2001 00:00:00 GMT", "garbage"}) {
    EXPECT_FALSE(parseHttpDate(text)) << text;
  }
}

}  // namespace
}  // namespace varevo::platform
