#include "app/ui_update.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

using models = std::vector<std::string>;

uiUpdate merged(std::initializer_list<uiUpdate> posts) {
  pendingUpdateSlot slot;
  for (const auto& post : posts) slot.merge(post);
  return slot.take();
}

TEST(PendingUpdate, LaterFieldsReplaceEarlierOnesIndependently) {
  uiUpdate first{.Status = "一", .Models = models{"a"}, .Provider = "Gemini"};
  uiUpdate second{.Status = "二", .Models = models{"b", "c"}};
  uiUpdate slot = merged({first, second});
  EXPECT_EQ(slot.Status, "二");
  EXPECT_EQ(slot.Models, (models{"b", "c"}));
  EXPECT_EQ(slot.Provider, "Gemini");  // the second post named none
}

TEST(PendingUpdate, AbsentFieldsKeepWhatIsPending) {
  accountEntitlements account;
  account.User.Email = "a@relay.test";
  uiUpdate full{.Status = "载入", .Models = models{}, .Error = Error("坏了"), .Done = true, .AccountDone = true,
                .Account = account, .Provider = "Grok"};
  uiUpdate slot = merged({full, uiUpdate{}, uiUpdate{.Done = false}});
  EXPECT_EQ(slot.Status, "载入");
  ASSERT_TRUE(slot.Models.has_value());  // an empty list is a list
  EXPECT_TRUE(slot.Models->empty());
  ASSERT_TRUE(slot.Error.has_value());
  EXPECT_EQ(slot.Error->message, "坏了");
  EXPECT_TRUE(slot.Done);
  EXPECT_TRUE(slot.AccountDone);
  ASSERT_TRUE(slot.Account.has_value());
  EXPECT_EQ(slot.Account->User.Email, "a@relay.test");
  EXPECT_EQ(slot.Provider, "Grok");
}

TEST(PendingUpdate, ErrorsAndAccountsAreReplacedNotCombined) {
  accountEntitlements older, newer;
  older.User.Username = "old";
  newer.User.Username = "new";
  uiUpdate slot = merged({{.Error = Error("一"), .Account = older}, {.Error = Error("二"), .Account = newer}});
  EXPECT_EQ(slot.Error->message, "二");
  EXPECT_EQ(slot.Account->User.Username, "new");
}

TEST(PendingUpdate, ProgressIsNeverStoredAndTakingEmptiesTheSlot) {
  pendingUpdateSlot slot;
  slot.merge({.Status = "下载", .Progress = 45, .SetProgress = true});
  uiUpdate taken = slot.take();
  EXPECT_EQ(taken.Status, "下载");
  EXPECT_FALSE(taken.SetProgress);
  EXPECT_EQ(taken.Progress, 0);

  uiUpdate again = slot.take();
  EXPECT_TRUE(again.Status.empty());
  EXPECT_FALSE(again.Models.has_value());
  EXPECT_FALSE(again.Done);
}

}  // namespace
}  // namespace varevo
