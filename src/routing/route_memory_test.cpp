#include "routing/route_memory.h"

#include <gtest/gtest.h>

#include "routing/decision_printer.h"

namespace varevo {
namespace {

smartRouteDecision withText(std::string model) { return {std::move(model), "medium", "structured_batch", 12, 0}; }
smartRouteDecision withoutInput() { return {"grok-4.6", "low", "policy_default", 0, 0}; }

TEST(RouteMemory, ContinuesAConversationWithoutUserInput) {
  smartRouteMemory memory;
  EXPECT_EQ(memory.resolve(" key-1 ", withText("gpt-5.6-kemo")), withText("gpt-5.6-kemo"));
  EXPECT_EQ(memory.resolve("key-1", withoutInput()),
            (smartRouteDecision{"gpt-5.6-kemo", "medium", "session_continuation", 0, 0}));
  EXPECT_EQ(memory.resolve("key-2", withoutInput()), withoutInput()) << "an unknown conversation";
  EXPECT_EQ(memory.resolve("  ", withoutInput()), withoutInput()) << "no key";

  smartRouteDecision files{"gpt-5.6-ruvo", "medium", "large_multi_document", 0, 6};
  EXPECT_EQ(memory.resolve("key-1", files), files) << "files alone are input too";
  EXPECT_EQ(memory.resolve("key-1", withoutInput()).Model, "gpt-5.6-ruvo");
}

TEST(RouteMemory, ForgetsTheFirstStoredConversationFirst) {
  smartRouteMemory memory(256);
  for (int i = 0; i < 256; ++i) memory.resolve("c" + std::to_string(i), withText("gpt-5.6-kemo"));
  // Updating the oldest conversation does not move it back in line.
  memory.resolve("c0", withText("gpt-5.6-nivo"));
  EXPECT_EQ(memory.resolve("c0", withoutInput()).Model, "gpt-5.6-nivo");
  memory.resolve("c256", withText("gpt-5.6-kemo"));

  EXPECT_EQ(memory.resolve("c0", withoutInput()).Reason, "policy_default") << "the 257th conversation evicts the first";
  EXPECT_EQ(memory.resolve("c1", withoutInput()).Reason, "session_continuation");
  EXPECT_EQ(memory.resolve("c256", withoutInput()).Reason, "session_continuation");
}

}  // namespace
}  // namespace varevo
