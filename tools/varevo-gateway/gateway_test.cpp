#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "common/text.h"
#include "gateway_arguments.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using ::testing::HasSubstr;

TEST(GatewayArguments, Commands) {
  auto serve = parseGatewayArguments({"--upstream", "https://api.example/v1", "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(serve.has_value());
  EXPECT_EQ(serve->command, gatewayCommand::serve);
  EXPECT_EQ(serve->port, 0);

  auto configure = parseGatewayArguments({"configure-codex", "--model", "gpt-5.5"});
  ASSERT_TRUE(configure.has_value());
  EXPECT_EQ(configure->command, gatewayCommand::configureCodex);
  EXPECT_EQ(configure->model, "gpt-5.5");
  EXPECT_EQ(configure->baseURL, "http://127.0.0.1:9230/v1");
  EXPECT_EQ(parseGatewayArguments({"configure-codex", "--model", "m", "--base-url", "http://127.0.0.1:1/v1"})->baseURL,
            "http://127.0.0.1:1/v1");

  EXPECT_EQ(parseGatewayArguments({"restore-codex"})->command, gatewayCommand::restoreCodex);
  EXPECT_EQ(parseGatewayArguments({"--help"})->command, gatewayCommand::help);
  EXPECT_EQ(parseGatewayArguments({"configure-codex", "--help"})->command, gatewayCommand::help);
}

TEST(GatewayArguments, Mistakes) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "--upstream is required"},
      {{"configure-codex"}, "--model is required"},
      {{"configure-codex", "--model"}, "--model needs a value"},
      {{"configure-codex", "--model", "m", "--upstream", "x"}, "unknown argument --upstream"},
      {{"restore-codex", "--model", "m"}, "unknown argument --model"},
      {{"--upstream", "x", "--model", "m"}, "unknown argument --model"},
      {{"--upstream", "x", "--listen", "0.0.0.0:1"}, "--listen must be 127.0.0.1:PORT"},
  };
  for (const auto& [arguments, message] : cases) {
    auto parsed = parseGatewayArguments(arguments);
    ASSERT_FALSE(parsed.has_value()) << message;
    EXPECT_EQ(parsed.error().message, message);
  }
}

// The gateway beside this test, run with CODEX_HOME and the application folder in temporary folders.
class GatewayCodexCommands : public ::testing::Test {
 protected:
  testing::temporaryFolder codexHome_;
  testing::temporaryFolder localData_;

  std::string configPath() const { return codexHome_.file("config.toml"); }
  std::string config() const { return platform::readFile(configPath(), 1 << 20).value_or("<missing>"); }
  std::vector<std::string> backups() const {
    return platform::listDirectory(localData_.file("HalcyraCodexVarevo/backups")).value_or(std::vector<std::string>{});
  }

  platform::processOutput run(std::vector<std::string> arguments,
                              std::vector<std::pair<std::string, std::string>> environment = {}) {
    std::string gateway = platform::joinPath(platform::parentPath(platform::currentExecutablePath()),
#ifdef _WIN32
                                             "varevo-gateway.exe");
#else
                                             "varevo-gateway");
#endif
    platform::processOptions options{.executable = gateway,
                                     .arguments = std::move(arguments),
                                     .environment = {{"CODEX_HOME", codexHome_.path()},
                                                     {"LOCALAPPDATA", localData_.path()}}};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    auto output = platform::runProcess(options, std::chrono::seconds(60));
    EXPECT_TRUE(output.has_value()) << (output ? "" : output.error().message);
    if (!output) return {};
    // Windows writes a text-mode standard output with CR LF.
    output->standardOutput = replaceAll(output->standardOutput, "\r\n", "\n");
    return *output;
  }
};

TEST_F(GatewayCodexCommands, ConfigureThenRestoreGivesBackTheUsersFile) {
  const std::string original = "approval_policy = \"never\"\n\n[profiles.fast] # quick\nmodel = \"o3\"\n";
  ASSERT_FALSE(platform::writeFile(configPath(), original));

  auto configured = run({"configure-codex", "--model", "gpt-5.5"});
  EXPECT_EQ(configured.exitCode, 0);
  EXPECT_EQ(configured.standardOutput, "wrote " + configPath() + "\n");
  auto table = toml::parse(config());
  EXPECT_EQ(table["model"].value<std::string>(), "gpt-5.5");
  EXPECT_EQ(table["model_provider"].value<std::string>(), "halcyra_varevo");
  EXPECT_EQ(table["model_providers"]["halcyra_varevo"]["base_url"].value<std::string>(), "http://127.0.0.1:9230/v1");
  EXPECT_EQ(table["profiles"]["fast"]["model"].value<std::string>(), "o3");
  EXPECT_EQ(backups().size(), 1u);

  auto restored = run({"restore-codex"});
  EXPECT_EQ(restored.exitCode, 0);
  EXPECT_EQ(restored.standardOutput, "wrote " + configPath() + "\n");
  EXPECT_EQ(config(), original);

  auto again = run({"restore-codex"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.standardOutput, "nothing changed in " + configPath() + "\n");
  EXPECT_EQ(backups().size(), 2u);
}

TEST_F(GatewayCodexCommands, ABaseURLIsWrittenAndAFileOfOnlyOursIsRemoved) {
  auto configured = run({"configure-codex", "--model", "m", "--base-url", "http://127.0.0.1:4000/v1/"});
  EXPECT_EQ(configured.exitCode, 0);
  EXPECT_EQ(toml::parse(config())["model_providers"]["halcyra_varevo"]["base_url"].value<std::string>(),
            "http://127.0.0.1:4000/v1");
  EXPECT_THAT(backups(), ::testing::IsEmpty());

  auto restored = run({"restore-codex"});
  EXPECT_EQ(restored.exitCode, 0);
  EXPECT_THAT(restored.standardOutput, HasSubstr("removed " + configPath()));
  EXPECT_FALSE(platform::fileExists(configPath()));
}

TEST_F(GatewayCodexCommands, AFileWithNoPlaceForTheProviderFailsAndStaysAsItWas) {
  const std::string original = "model_providers = { openai = { name = \"OpenAI\" } }\n";
  ASSERT_FALSE(platform::writeFile(configPath(), original));
  auto configured = run({"configure-codex", "--model", "m"});
  EXPECT_EQ(configured.exitCode, 1);
  EXPECT_EQ(configured.standardOutput, "");
  EXPECT_EQ(config(), original);
}

#ifndef _WIN32
TEST_F(GatewayCodexCommands, WithoutLocalAppDataBackupsGoToTheUsersConfigurationFolder) {
  ASSERT_FALSE(platform::writeFile(configPath(), "approval_policy = \"never\"\n"));
  testing::temporaryFolder configuration;
  auto configured = run({"configure-codex", "--model", "m"},
                        {{"LOCALAPPDATA", ""}, {"XDG_CONFIG_HOME", configuration.path()}});
  EXPECT_EQ(configured.exitCode, 0);
  EXPECT_EQ(platform::listDirectory(configuration.file("HalcyraCodexVarevo/backups")).value_or(std::vector<std::string>{}).size(), 1u);
}
#endif

TEST_F(GatewayCodexCommands, HelpPrintsEveryCommand) {
  auto help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* command : {"--upstream URL", "configure-codex --model MODEL [--base-url URL]", "restore-codex"}) {
    EXPECT_THAT(help.standardOutput, HasSubstr(command));
  }
  EXPECT_EQ(run({"--bogus"}).exitCode, 2);
}

}  // namespace
}  // namespace varevo
