#include "app/account_tasks.h"

#include <gtest/gtest.h>

#include "app/testing/fake_relay.h"

namespace varevo {
namespace {

using models = std::vector<std::string>;

class AccountTasks : public ::testing::Test {
 protected:
  updatePoster recorder() {
    return [this](const uiUpdate& update) { posts_.push_back(update); };
  }

  testing::fakeRelay relay_;
  std::vector<uiUpdate> posts_;
};

TEST_F(AccountTasks, SignInReportsProgressThenTheAccount) {
  runAccountLogin("neo@relay.test", " pass word ", relay_.origin(), recorder());
  ASSERT_EQ(posts_.size(), 2u);
  EXPECT_EQ(posts_[0].Status, "登录成功，正在读取订阅、分组和 Key…");
  EXPECT_FALSE(posts_[0].AccountDone);

  const uiUpdate& last = posts_[1];
  EXPECT_EQ(last.Status, "账号资料已加载。");
  EXPECT_TRUE(last.AccountDone);
  EXPECT_FALSE(last.Done);  // a sign-in never ends another flow's busy state
  ASSERT_TRUE(last.Account.has_value());
  EXPECT_EQ(last.Account->User.Email, "neo@relay.test");
  EXPECT_EQ(last.Account->ProviderKeys,
            (std::map<std::string, std::string>{{"Gemini", "sk-gemini"}, {"Grok", "sk-grok"}}));

  auto login = relay_.requests().at(0);
  EXPECT_EQ(login.path, "/api/v1/auth/login");
  EXPECT_EQ(parseJson(login.body).value()["password"], " pass word ");  // sent as typed
}

TEST_F(AccountTasks, FailedSignInEndsWithTheError) {
  runAccountLogin("neo@relay.test", "wrong", relay_.origin(), recorder());
  ASSERT_EQ(posts_.size(), 1u);
  ASSERT_TRUE(posts_[0].Error.has_value());
  EXPECT_EQ(posts_[0].Error->message, "用户名或密码错误");
  EXPECT_TRUE(posts_[0].AccountDone);
  EXPECT_FALSE(posts_[0].Account.has_value());
}

TEST_F(AccountTasks, ProviderModelsCarryTheirProviderAndNoDone) {
  runProviderModelFetch("Gemini", "sk-gemini", relay_.origin(), recorder());
  runProviderModelFetch("Grok", "sk-revoked", relay_.origin(), recorder());
  ASSERT_EQ(posts_.size(), 2u);
  EXPECT_EQ(posts_[0].Status, "Gemini 已获取 2 个模型。");
  EXPECT_EQ(posts_[0].Models, (models{"gemini-3-flash", "gemini-3-pro"}));
  EXPECT_EQ(posts_[0].Provider, "Gemini");

  ASSERT_TRUE(posts_[1].Error.has_value());
  EXPECT_TRUE(posts_[1].Error->message.starts_with("模型接口返回 HTTP 401：")) << posts_[1].Error->message;
  for (const auto& post : posts_) {
    EXPECT_FALSE(post.Done);
    EXPECT_FALSE(post.AccountDone);
  }
}

TEST_F(AccountTasks, ExternalFetchEndsWithDone) {
  runModelFetch(std::string(" ") + relay_.origin() + "/v1/models/ ", "sk-grok", recorder());
  runModelFetch(relay_.origin() + "/v1", "   ", recorder());
  ASSERT_EQ(posts_.size(), 2u);
  EXPECT_EQ(posts_[0].Status, "成功获取 2 个模型。");
  EXPECT_EQ(posts_[0].Models, (models{"grok-4.6", "grok-code"}));
  EXPECT_TRUE(posts_[0].Provider.empty());
  EXPECT_TRUE(posts_[0].Done);

  ASSERT_TRUE(posts_[1].Error.has_value());
  EXPECT_EQ(posts_[1].Error->message, "请输入 API Key");
  EXPECT_TRUE(posts_[1].Done);
}

}  // namespace
}  // namespace varevo
