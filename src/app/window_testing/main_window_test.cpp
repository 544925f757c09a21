// The window program under Wine (or Windows): started with its folders in a temporary folder and
// its services on loopback, driven and read through window messages by window-inspector.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "app/testing/fake_relay.h"
#include "app/version_footer.h"
#include "app/window_controls.h"
#include "app/window_layout.h"
#include "banner/advertisement_cache.h"
#include "common/build_constants.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/processes.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"
#include "testing/tls_loopback_server.h"
#include "update/replacement_helper.h"

namespace varevo {

// How a failed layout check shows a rectangle.
void PrintTo(const windowRect& rect, std::ostream* out) {
  *out << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
}

namespace {

using namespace std::chrono_literals;

constexpr int kIdOk = 1, kIdYes = 6, kIdNo = 7;
constexpr uint32_t kVisibleStyle = 0x10000000;
const std::string kWait = "30000";

std::string arg(int value) { return std::to_string(value); }

std::string programFolder() { return platform::parentPath(platform::currentExecutablePath()); }

// Wine shows the host's file system as drive Z:.
bool underWine() { return platform::fileExists("Z:\\bin\\sh"); }
std::string hostPath(std::string_view windowsPath) { return replaceAll(windowsPath.substr(2), "\\", "/"); }
std::string windowsPathOf(std::string_view hostFile) { return "Z:" + replaceAll(hostFile, "/", "\\"); }

std::string formatMarker(int run) {
  return "marker-" + std::to_string(platform::currentProcessId()) + "-" + std::to_string(run);
}

// Runs a host shell command. Wine starts host programs but cannot wait for them, so the command
// leaves its exit status in a marker file, which appears in one rename.
int runHostShell(const std::string& script) {
  static int runs = 0;
  std::string folder = platform::joinPath(programFolder(), "window-test-shell");
  EXPECT_FALSE(platform::createDirectories(folder));
  std::string marker = hostPath(platform::joinPath(folder, formatMarker(++runs)));
  platform::removeFile(windowsPathOf(marker));
  platform::processOptions options;
  options.executable = "Z:\\bin\\sh";
  options.arguments = {"-c", "(" + script + ") >/dev/null 2>&1; echo $? > " + marker + ".part; mv " + marker +
                                 ".part " + marker};
  auto started = platform::startProcess(options);
  if (!started) return -1;
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (auto status = platform::readFile(windowsPathOf(marker), 64)) {
      platform::removeFile(windowsPathOf(marker));
      return std::stoi(*status);
    }
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

const Json& controlOf(const Json& listing, int index) { return listing.at("controls").at(index - 1); }

// The running window program and the inspector that drives it.
// Runs inspector commands against the window of process `id`; the JSON documents they print.
std::vector<Json> inspectWindowOf(uint32_t id, std::vector<std::string> commands, bool mustSucceed = true) {
  platform::processOptions options;
  options.executable = platform::joinPath(programFolder(), "window-inspector.exe");
  options.arguments = {std::to_string(id)};
  options.arguments.insert(options.arguments.end(), commands.begin(), commands.end());
  auto run = platform::runProcess(options, 120s);
  std::vector<Json> documents;
  if (!run) {
    if (mustSucceed) ADD_FAILURE() << run.error().message;
    return documents;
  }
  for (const auto& line : splitString(run->standardOutput, '\n')) {
    if (!trimSpace(line).empty()) documents.push_back(parseJson(line).value_or(Json{{"error", line}}));
  }
  if (mustSucceed && run->exitCode != 0) {
    ADD_FAILURE() << "inspector " << joinStrings(commands, " ") << ": " << run->standardOutput;
  }
  return documents;
}

class varevoWindow {
 public:
  varevoWindow(std::string executable, std::vector<std::pair<std::string, std::string>> environment) {
    platform::processOptions options;
    options.executable = std::move(executable);
    options.environment = std::move(environment);
    auto started = platform::startProcess(options);
    if (!started) {
      ADD_FAILURE() << started.error().message;
      return;
    }
    process_ = std::move(*started);
    inspect({"wait-window", kWait});
  }

  // Closes the window as a user would, answering the proxy's question; ends the process when a
  // failed test left it unable to close.
  ~varevoWindow() {
    if (exited_ || process_.id() == 0) return;
    inspect({"close"}, false);
    if (waitForExit(3s)) return;
    inspect({"wait-box", "2000", "press-box", arg(kIdYes)}, false);
    if (waitForExit(10s)) return;
    ADD_FAILURE() << "the window did not close";
    inspect({"terminate"}, false);
    waitForExit(10s);
  }

  // Runs inspector commands; the JSON documents they print.
  std::vector<Json> inspect(std::vector<std::string> commands, bool mustSucceed = true) {
    return inspectWindowOf(process_.id(), std::move(commands), mustSucceed);
  }

  Json list() {
    auto documents = inspect({"list"});
    return documents.empty() ? Json::object() : documents.front();
  }

  // The message box the window shows next, as {"title", "texts", "buttons"}.
  Json nextBox() {
    auto documents = inspect({"wait-box", kWait});
    return documents.empty() ? Json::object() : documents.front().value("box", Json::object());
  }

  bool waitForExit(std::chrono::milliseconds timeout) {
    exited_ = exited_ || process_.waitFor(timeout).has_value();
    return exited_;
  }

 private:
  platform::process process_;
  bool exited_ = false;
};

// The texts a box shows, joined; the message itself is one of them.
std::string boxText(const Json& box) {
  std::string all;
  for (const auto& text : box.value("texts", Json::array())) all += text.get<std::string>() + "\n";
  return all;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // ctest runs these tests through with-virtual-display; Wine's windows need the display set
    // before the test program starts.
    if (underWine()) {
      ASSERT_FALSE(platform::getEnvironment("DISPLAY").empty()) << "DISPLAY is not set";
    }
    ASSERT_FALSE(platform::createDirectories(localAppData()));
    ASSERT_FALSE(platform::createDirectories(folder_.file("profile")));
  }

  // Starts the test program (or another copy of it) with its folders here and its services on
  // loopback; `extra` adds variables or replaces these.
  varevoWindow& launch(std::vector<std::pair<std::string, std::string>> extra = {},
                       std::string program = platform::joinPath(programFolder(), "HalcyraCodexVarevoTestHost.exe")) {
    std::vector<std::pair<std::string, std::string>> environment = {
        {"LOCALAPPDATA", localAppData()},
        {"USERPROFILE", folder_.file("profile")},
        {"VAREVO_TEST_RELAY_ORIGIN", relay_.origin()},
        {"VAREVO_TEST_DISTRIBUTION_ORIGIN", index_.origin()},
    };
    for (auto& variable : extra) {
      auto same = std::find_if(environment.begin(), environment.end(),
                               [&](const auto& present) { return present.first == variable.first; });
      if (same == environment.end()) {
        environment.push_back(std::move(variable));
      } else {
        same->second = std::move(variable.second);
      }
    }
    window_ = std::make_unique<varevoWindow>(std::move(program), std::move(environment));
    return *window_;
  }

  void publishBanner(int status, std::string body) {
    std::lock_guard lock(mutex_);
    bannerStatus_ = status;
    bannerBody_ = std::move(body);
  }

  std::string localAppData() const { return folder_.file("local"); }
  std::string appFile(std::string_view name) const {
    return platform::joinPath(platform::joinPath(localAppData(), "HalcyraCodexVarevo"), name);
  }
  std::string logText() const { return platform::readFile(appFile("varevo.log"), 1 << 20).value_or(""); }

  bool logEventually(std::string_view part) const {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (logText().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  testing::temporaryFolder folder_;
  testing::fakeRelay relay_{accountWithAllRoutingTargets()};
  std::unique_ptr<varevoWindow> window_;

 private:
  static testing::fakeRelayAccount accountWithAllRoutingTargets() {
    testing::fakeRelayAccount account;
    account.modelsByKey["sk-all"] = {"grok-4.6", "gpt-5.6-ruvo", "gpt-5.6-kemo", "gpt-5.6-nivo", "gpt-5.5"};
    return account;
  }

  std::mutex mutex_;
  int bannerStatus_ = 404;  // guarded by mutex_
  std::string bannerBody_ = "not found";
  testing::loopbackServer index_{[this](const testing::recordedRequest&, testing::responseWriter& out) {
    std::lock_guard lock(mutex_);
    out.respond(bannerStatus_, {{"Content-Type", "application/json"}}, bannerBody_);
  }};
};

struct expectedControl {
  int index;
  std::string className;
  std::string text;
  uint32_t style;
  int id;
  bool relay;  // shown in the relay account mode
  bool api;    // shown in the external API mode
};

std::vector<expectedControl> expectedControls(const std::string& relayOrigin) {
  return {
      {titleLabel, "Static", "Halcyra（Tovik）", 0x50000000, 0, true, true},
      {subtitleLabel, "Static", "Codex Varevo  ·  安全连接中转 API", 0x50000000, 0, true, true},
      {relayModeRadio, "Button", "Halcyra账号", 0x50010009, 105, true, true},
      {apiModeRadio, "Button", "外部 API", 0x50010009, 106, true, true},
      {usernameEdit, "Edit", "用户", 0x50810080, 111, true, false},
      {passwordEdit, "Edit", "密码", 0x508100A0, 112, true, false},
      {loginButton, "Button", "登录", 0x50010001, 107, true, false},
      {logoutButton, "Button", "退出", 0x50010000, 108, true, false},
      {membershipLabel, "Static", "未登录", 0x50800200, 0, true, false},
      {providerLabel, "Static", "上游", 0x50000000, 0, true, false},
      {modelLabel, "Static", "模型", 0x50000000, 0, true, false},
      {providerCombo, "ComboBox", "", 0x50210203, 109, true, false},
      {modelCombo, "ComboBox", "", 0x50210203, 110, true, false},
      {usageLabel, "Static", "订阅用量", 0x50000000, 0, true, false},
      {usageList, "ListBox", "", 0x50A00000, 0, true, false},
      {advertisementLabel, "Static", "  Halcyra API 服务  ·  多模型统一接入，套餐与使用说明", 0x50800200, 0, true, true},
      {advertisementButton, "Button", "点我咨询购买", 0x50010000, 104, true, true},
      {apiBaseLabel, "Static", "API 接口", 0x50000000, 0, false, true},
      {apiBaseEdit, "Edit", relayOrigin + "/v1", 0x50810080, 0, false, true},
      {apiKeyLabel, "Static", "API Key（使用 Windows DPAPI 加密，仅保存在本机）", 0x50000000, 0, false, true},
      {apiKeyEdit, "Edit", "", 0x508100A0, 0, false, true},
      {fetchModelsButton, "Button", "获取模型", 0x50010000, 101, false, true},
      {saveLaunchButton, "Button", "保存并启动 Codex", 0x50010000, 102, true, true},
      {nativeLaunchButton, "Button", "原生账号启动", 0x50010000, 113, true, true},
      {updateButton, "Button", "检查Halcyra更新", 0x50010000, 103, true, true},
      {modelsLabel, "Static", "API 返回的模型", 0x50000000, 0, false, true},
      {modelsList, "ListBox", "", 0x50A00001, 0, false, true},
      {statusLabel, "Static", "运行状态", 0x50000000, 0, true, true},
      {statusEdit, "Edit", "登录后选择上游和模型。", 0x50800880, 0, true, true},
      {progressLabel, "Static", "更新进度  0%", 0x50000000, 0, true, true},
      {progressBar, "msctls_progress32", "", 0x50800000, 0, true, true},
      {versionLabel, "Static", versionFooterText(), 0x50000000, 0, true, true},
  };
}

// Style bits that change after creation: visibility follows the mode; edit controls draw their
// own border in place of WS_BORDER; lists show WS_VSCROLL only while they scroll; an unchecked
// radio button is no tab stop; the password field shows its placeholder unmasked.
uint32_t runtimeStyleBits(const expectedControl& control) {
  constexpr uint32_t kBorder = 0x00800000, kVerticalScroll = 0x00200000, kTabStop = 0x00010000, kPassword = 0x20;
  uint32_t bits = kVisibleStyle;
  if (control.className == "Edit") bits |= kBorder;
  if (control.className == "ListBox" || control.className == "ComboBox") bits |= kVerticalScroll;
  if (control.index == relayModeRadio || control.index == apiModeRadio) bits |= kTabStop;
  if (control.index == passwordEdit) bits |= kPassword;
  return bits;
}

TEST_F(MainWindow, OpensWithEveryControlInOrder) {
  Json listing = launch().list();
  ASSERT_TRUE(listing.contains("controls")) << listing.dump();
  const Json& window = listing["window"];
  EXPECT_EQ(window["class"], "HalcyraCodexVarevoWindow");
  EXPECT_EQ(window["title"], "Halcyra（Tovik）");
  EXPECT_EQ(window["style"].get<uint32_t>() & 0x10CF0000u, 0x10CF0000u);
  ASSERT_EQ(listing["controls"].size(), 32u);
  for (const auto& expected : expectedControls(relay_.origin())) {
    const Json& actual = controlOf(listing, expected.index);
    SCOPED_TRACE("control " + std::to_string(expected.index) + " " + expected.text);
    EXPECT_TRUE(equalsIgnoreCaseAscii(actual["class"].get<std::string>(), expected.className)) << actual["class"];
    EXPECT_EQ(actual["text"], expected.text);
    EXPECT_EQ(actual["id"], expected.id);
    uint32_t differs = (actual["style"].get<uint32_t>() ^ expected.style) & ~runtimeStyleBits(expected);
    EXPECT_EQ(differs, 0u) << std::hex << actual["style"].get<uint32_t>();
    EXPECT_EQ(actual["exStyle"], 0);
    EXPECT_EQ(actual["visible"], expected.relay);
    EXPECT_EQ(actual["enabled"], true);
  }
  EXPECT_EQ(controlOf(listing, relayModeRadio)["checked"], 1);
  EXPECT_EQ(controlOf(listing, apiModeRadio)["checked"], 0);
  EXPECT_EQ(controlOf(listing, passwordEdit)["passwordChar"], 0);  // the placeholder is readable
  EXPECT_NE(controlOf(listing, apiKeyEdit)["passwordChar"], 0);
  EXPECT_EQ(controlOf(listing, usageList)["items"],
            Json({"每日用量    登录后显示", "每周用量    登录后显示", "每月用量    登录后显示"}));
  EXPECT_EQ(controlOf(listing, progressBar)["position"], 0);
}

windowRect placeOf(const Json& control) {
  return {control["x"].get<int64_t>(), control["y"].get<int64_t>(), control["width"].get<int64_t>(),
          control["height"].get<int64_t>()};
}

// Every visible control sits where the layout for the window's client size puts it. A drop-down
// list's own height is the closed field's, so only its position and width count; a list box
// shows whole lines, so its height may fall short by less than one line.
void expectLaidOut(const Json& listing, bool showAdvertisement, bool accountMode) {
  const Json& window = listing.at("window");
  windowLayout layout =
      calculateWindowLayoutForMode(window["clientWidth"].get<int64_t>(), window["clientHeight"].get<int64_t>(),
                                   showAdvertisement, accountMode, window["dpi"].get<int64_t>());
  for (const auto& [index, member] : kControlPlaces) {
    const Json& control = controlOf(listing, index);
    const windowRect& expected = layout.*member;
    EXPECT_EQ(control["visible"].get<bool>(), expected.placed()) << "control " << index;
    if (!expected.placed()) continue;
    windowRect actual = placeOf(control);
    bool wholeLines = index == usageList || index == modelsList;
    if (index == providerCombo || index == modelCombo ||
        (wholeLines && actual.height <= expected.height && actual.height > expected.height - 24)) {
      actual.height = expected.height;
    }
    EXPECT_EQ(actual, expected) << "control " << index;
  }
}

// Saves the screen's part under the window as PNG beside the test program, and reads the
// colours at the given points of the client area ("srgb(r,g,b)").
std::vector<std::string> screenshot(varevoWindow& varevo, const Json& listing, const std::string& name,
                                    std::vector<std::pair<int, int>> points = {}) {
  if (!underWine()) return {};
  varevo.inspect({"repaint"});
  const Json& window = listing.at("window");
  std::string folder = platform::joinPath(programFolder(), "window-screenshots");
  EXPECT_FALSE(platform::createDirectories(folder));
  std::string png = hostPath(platform::joinPath(folder, name + ".png"));
  std::string screen = png + ".screen.png";
  std::string colours = png + ".colours";
  int x = window["clientX"], y = window["clientY"];
  std::string crop = std::to_string(window["clientWidth"].get<int>()) + "x" +
                     std::to_string(window["clientHeight"].get<int>()) + "+" + std::to_string(x) + "+" +
                     std::to_string(y);
  std::string format;
  for (const auto& [px, py] : points) format += "%[pixel:p{" + std::to_string(x + px) + "," + std::to_string(y + py) + "}] ";
  std::string script = "import -window root " + screen + " && convert " + screen + " -crop " + crop + " +repage " +
                       png + " && convert " + screen + " -format '" + format + "' info: > " + colours +
                       "; status=$?; rm -f " + screen + "; exit $status";
  EXPECT_EQ(runHostShell(script), 0) << script;
  std::vector<std::string> read;
  for (const auto& colour : splitString(platform::readFile(windowsPathOf(colours), 4096).value_or(""), ' ')) {
    if (!trimSpace(colour).empty()) read.emplace_back(trimSpace(colour));
  }
  platform::removeFile(windowsPathOf(colours));
  return read;
}

TEST_F(MainWindow, FillsTheFieldsFromTheSavedSettings) {
  ASSERT_FALSE(saveApplicationConfig(platform::joinPath(localAppData(), "HalcyraCodexVarevo"), "http://saved.test/v1",
                                     "sk-saved", {"model-b", "model-a"}, "model-a"));
  Json listing = launch().list();
  EXPECT_EQ(controlOf(listing, apiBaseEdit)["text"], "http://saved.test/v1");
  EXPECT_EQ(controlOf(listing, apiKeyEdit)["text"], "sk-saved");  // protected for this user, read back
  EXPECT_EQ(controlOf(listing, modelsList)["items"], Json({"model-a", "model-b"}));
  EXPECT_EQ(controlOf(listing, modelsList)["selection"], 0);
  EXPECT_EQ(controlOf(listing, statusEdit)["text"], "登录后选择上游和模型。");  // the mode's hint comes last
}

TEST_F(MainWindow, LaysOutAtTheFirstAndTheMinimumSize) {
  varevoWindow& window = launch();
  window.inspect({"resize-client", "744", "771"});
  Json first = window.list();
  ASSERT_EQ(first["window"]["clientWidth"], 744);
  ASSERT_EQ(first["window"]["clientHeight"], 771);
  expectLaidOut(first, true, true);
  EXPECT_EQ(controlOf(first, saveLaunchButton)["x"], 105);
  EXPECT_EQ(controlOf(first, nativeLaunchButton)["x"], 287);
  EXPECT_EQ(controlOf(first, updateButton)["x"], 469);
  EXPECT_EQ(controlOf(first, passwordEdit)["x"], 377);

  auto colours = screenshot(window, first, "relay-mode-signed-out", {{5, 5}, {30, 330}, {60, 140}});
  if (!colours.empty()) {
    EXPECT_EQ(colours, (std::vector<std::string>{"srgb(247,247,244)", "srgb(238,243,234)", "srgb(255,255,255)"}));
  }

  window.inspect({"resize", "100", "100"});
  Json smallest = window.list();
  EXPECT_EQ(smallest["window"]["width"], 540);
  EXPECT_EQ(smallest["window"]["height"], 760);
  expectLaidOut(smallest, true, true);
}

// The display's DPI: 96 unless the Wine prefix was made with another (VAREVO_WINE_DPI).
int64_t displayDpi() {
  std::string dpi = platform::getEnvironment("VAREVO_WINE_DPI");
  return dpi.empty() ? kBaseDpi : std::stoll(dpi);
}

// Every visible control lies wholly inside the client area.
void expectInsideTheWindow(const Json& listing) {
  const Json& window = listing.at("window");
  for (int index = titleLabel; index <= versionLabel; ++index) {
    const Json& control = controlOf(listing, index);
    if (!control["visible"].get<bool>() || index == providerCombo || index == modelCombo) continue;
    windowRect place = placeOf(control);
    EXPECT_GE(place.x, 0) << "control " << index;
    EXPECT_GE(place.y, 0) << "control " << index;
    EXPECT_LE(place.x + place.width, window["clientWidth"].get<int64_t>()) << "control " << index;
    EXPECT_LE(place.y + place.height, window["clientHeight"].get<int64_t>()) << "control " << index;
  }
}

// The window follows the display's DPI (the prefix's LogPixels): the first size, the layout and
// the minimum size are the 96-DPI ones scaled. The screenshots show both modes at that DPI.
TEST_F(MainWindow, ScalesWithTheDisplaysDpi) {
  int64_t dpi = displayDpi();
  varevoWindow& window = launch();
  Json opened = window.list();
  ASSERT_EQ(opened["window"]["dpi"], dpi);
  expectLaidOut(opened, true, true);

  std::string first = std::to_string(scaleForDpi(744, dpi)), firstHeight = std::to_string(scaleForDpi(771, dpi));
  window.inspect({"resize-client", first, firstHeight});
  Json relay = window.list();
  expectLaidOut(relay, true, true);
  expectInsideTheWindow(relay);
  screenshot(window, relay, "dpi-" + std::to_string(dpi) + "-relay-mode");

  window.inspect({"click", arg(apiModeRadio), "wait-text", arg(statusEdit), "填入 API 地址和 Key", kWait});
  Json api = window.list();
  expectLaidOut(api, true, false);
  expectInsideTheWindow(api);
  screenshot(window, api, "dpi-" + std::to_string(dpi) + "-api-mode");

  window.inspect({"resize", "100", "100"});
  Json smallest = window.list();
  EXPECT_EQ(smallest["window"]["width"], scaleForDpi(540, dpi));
  EXPECT_EQ(smallest["window"]["height"], scaleForDpi(760, dpi));
}

TEST_F(MainWindow, SwitchesBetweenTheTwoModesKeepingWhatWasTyped) {
  varevoWindow& window = launch();
  window.inspect({"resize-client", "744", "771", "settext", arg(apiKeyEdit), "sk-typed", "click", arg(apiModeRadio),
                  "wait-text", arg(statusEdit), "填入 API 地址和 Key，点击“获取模型”。", kWait});
  Json api = window.list();
  expectLaidOut(api, true, false);
  EXPECT_EQ(controlOf(api, apiModeRadio)["checked"], 1);
  EXPECT_EQ(controlOf(api, relayModeRadio)["checked"], 0);
  EXPECT_EQ(controlOf(api, saveLaunchButton)["y"], 482);
  screenshot(window, api, "api-mode");

  // Enter in a login field is no sign-in while the other mode shows: no box, no request.
  window.inspect({"enter", arg(usernameEdit), "click", arg(relayModeRadio), "wait-text", arg(statusEdit),
                  "登录后选择上游和模型。", kWait});
  Json relay = window.list();
  expectLaidOut(relay, true, true);
  EXPECT_EQ(controlOf(relay, apiKeyEdit)["text"], "sk-typed");
  EXPECT_EQ(controlOf(relay, usernameEdit)["text"], "用户");
  EXPECT_EQ(relay_.requests().size(), 0u);
  EXPECT_TRUE(window.inspect({"wait-box", "500"}, false).front().contains("error"));
}

TEST_F(MainWindow, FetchesTheExternalApiModels) {
  varevoWindow& window = launch();
  window.inspect({"click", arg(apiModeRadio), "settext", arg(apiBaseEdit), std::string(" ") + relay_.origin() + "/v1/ ", "settext",
                  arg(apiKeyEdit), "sk-all", "click", arg(fetchModelsButton), "wait-items", arg(modelsList), "6", kWait,
                  "wait-enabled", arg(fetchModelsButton), "1", kWait});
  Json listing = window.list();
  EXPECT_EQ(controlOf(listing, modelsList)["items"],
            Json({"gpt-5.5", "gpt-5.6-kemo", "gpt-5.6-nivo", "gpt-5.6-ruvo", "grok-4.6", "智能路由（Auto）"}));
  EXPECT_EQ(controlOf(listing, modelsList)["selection"], 0);
  EXPECT_EQ(controlOf(listing, statusEdit)["text"], "成功获取 6 个模型。");
  EXPECT_EQ(relay_.requests().back().headers.get("Authorization"), "Bearer sk-all");
  screenshot(window, listing, "api-mode-models");

  // A refused key: the error box quotes the log, the status line the shortened error.
  window.inspect({"settext", arg(apiKeyEdit), "sk-refused", "click", arg(fetchModelsButton)});
  Json box = window.nextBox();
  std::string logPath = appFile("varevo.log");
  EXPECT_EQ(box["title"], "Halcyra（Tovik）");
  EXPECT_NE(boxText(box).find("模型接口返回 HTTP 401：{\"error\": {\"message\": \"invalid api key\"}}\n\n诊断日志：" + logPath),
            std::string::npos)
      << boxText(box);
  EXPECT_EQ(box["buttons"], Json({kIdOk}));
  EXPECT_FALSE(controlOf(window.list(), fetchModelsButton)["enabled"]);  // busy until the box is closed
  window.inspect({"press-box", arg(kIdOk), "wait-no-box", kWait, "wait-enabled", arg(fetchModelsButton), "1", kWait});
  listing = window.list();
  EXPECT_TRUE(controlOf(listing, statusEdit)["text"].get<std::string>().starts_with("操作失败：模型接口返回 HTTP 401："));
  EXPECT_EQ(controlOf(listing, modelsList)["items"].size(), 6u);  // the earlier list stays
  EXPECT_NE(logText().find("[operation.failed] 模型接口返回 HTTP 401："), std::string::npos);
}

TEST_F(MainWindow, SignsInToTheRelayAndOutAgain) {
  varevoWindow& window = launch();
  // The fields still show their placeholders, which count as empty.
  window.inspect({"enter", arg(passwordEdit)});
  Json warning = window.nextBox();
  EXPECT_NE(boxText(warning).find("请输入用户和密码。"), std::string::npos) << boxText(warning);
  window.inspect({"press-box", arg(kIdOk), "wait-no-box", kWait});

  // Focusing a field takes its placeholder away; the password is masked from then on.
  window.inspect({"focus", arg(usernameEdit), "wait-text-equals", arg(usernameEdit), "", kWait, "settext",
                  arg(usernameEdit), "  neo@relay.test  ", "focus", arg(passwordEdit), "wait-text-equals",
                  arg(passwordEdit), "", kWait, "settext", arg(passwordEdit), "wrong"});
  EXPECT_EQ(controlOf(window.list(), passwordEdit)["passwordChar"], '*');

  // A held-down Enter repeats: the repeats are no sign-in. The mode switch posted after it
  // shows that it was handled, and it started nothing: no request, no busy account panel.
  window.inspect({"enter-repeat", arg(passwordEdit), "click", arg(apiModeRadio), "wait-text", arg(statusEdit),
                  "填入 API 地址和 Key", kWait});
  EXPECT_TRUE(controlOf(window.list(), loginButton)["enabled"]);
  EXPECT_EQ(relay_.requestsTo("/api/v1/auth/login"), 0u);
  window.inspect({"click", arg(relayModeRadio), "wait-text", arg(statusEdit), "登录后选择上游和模型。", kWait});

  // A refused sign-in: the error, then the fields usable again with what was typed.
  window.inspect({"enter", arg(passwordEdit)});
  Json refused = window.nextBox();
  EXPECT_NE(boxText(refused).find("用户名或密码错误\n\n诊断日志：" + appFile("varevo.log")), std::string::npos)
      << boxText(refused);
  window.inspect({"press-box", arg(kIdOk), "wait-enabled", arg(loginButton), "1", kWait});
  Json afterFailure = window.list();
  EXPECT_EQ(controlOf(afterFailure, usernameEdit)["text"], "  neo@relay.test  ");
  EXPECT_EQ(controlOf(afterFailure, passwordEdit)["text"], "wrong");
  EXPECT_TRUE(controlOf(afterFailure, apiModeRadio)["enabled"]);

  window.inspect({"settext", arg(passwordEdit), " pass word ", "click", arg(loginButton), "wait-text",
                  arg(membershipLabel), "neo@relay.test", kWait, "wait-items", arg(modelCombo), "2", kWait});
  Json signedIn = window.list();
  EXPECT_EQ(controlOf(signedIn, membershipLabel)["text"], "neo@relay.test  ·  Gemini 月卡、Grok 周卡");
  EXPECT_EQ(controlOf(signedIn, usageList)["items"],
            Json({"每日用量    $3.00 / $20.00    15%", "每周用量    暂无数据", "每月用量    已用 $0.50    未设置额度"}));
  EXPECT_EQ(controlOf(signedIn, providerCombo)["items"], Json({"Gemini", "Grok"}));
  EXPECT_EQ(controlOf(signedIn, providerCombo)["selection"], 0);
  EXPECT_EQ(controlOf(signedIn, modelCombo)["items"], Json({"gemini-3-flash", "gemini-3-pro"}));
  EXPECT_EQ(controlOf(signedIn, modelCombo)["selection"], 0);
  EXPECT_EQ(controlOf(signedIn, statusEdit)["text"], "Gemini 已获取 2 个模型。");
  for (int accountControl : {usernameEdit, passwordEdit, loginButton, logoutButton, relayModeRadio, apiModeRadio}) {
    EXPECT_TRUE(controlOf(signedIn, accountControl)["enabled"]) << accountControl;
  }
  auto logins = relay_.requests();
  std::erase_if(logins, [](const auto& request) { return request.path != "/api/v1/auth/login"; });
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(parseJson(logins[1].body).value(), (Json{{"email", "neo@relay.test"}, {"password", " pass word "}}));
  screenshot(window, signedIn, "relay-mode-signed-in");

  // Another provider fetches its own list; coming back to the first one uses its cached list.
  window.inspect({"select", arg(providerCombo), "1", "wait-text", arg(statusEdit), "Grok 已获取 2 个模型。", kWait,
                  "wait-text-equals", arg(modelCombo), "grok-4.6", kWait});
  EXPECT_EQ(controlOf(window.list(), modelCombo)["items"], Json({"grok-4.6", "grok-code"}));
  window.inspect({"select", arg(providerCombo), "0", "wait-text-equals", arg(modelCombo), "gemini-3-flash", kWait});
  EXPECT_EQ(relay_.requestsTo("/v1/models"), 2u);

  window.inspect({"click", arg(logoutButton), "wait-text", arg(statusEdit), "已退出Halcyra账号。", kWait});
  Json signedOut = window.list();
  EXPECT_EQ(controlOf(signedOut, usernameEdit)["text"], "用户");
  EXPECT_EQ(controlOf(signedOut, passwordEdit)["text"], "密码");
  EXPECT_EQ(controlOf(signedOut, passwordEdit)["passwordChar"], 0);
  EXPECT_EQ(controlOf(signedOut, membershipLabel)["text"], "未登录");
  EXPECT_EQ(controlOf(signedOut, providerCombo)["items"], Json::array());
  EXPECT_EQ(controlOf(signedOut, modelCombo)["items"], Json::array());
  EXPECT_EQ(controlOf(signedOut, usageList)["items"],
            Json({"每日用量    登录后显示", "每周用量    登录后显示", "每月用量    登录后显示"}));
}

TEST_F(MainWindow, KeepsTheCachedBannerWhenTheIndexFails) {
  advertisementConfig cached{true, "缓存标题", "缓存说明", "买", "https://relay.test/cached"};
  ASSERT_FALSE(saveAdvertisementCache(appFile("ad.json"), cached));
  varevoWindow& window = launch();
  ASSERT_TRUE(logEventually("[advertisement.remote_failed] 远程广告配置返回 HTTP 404")) << logText();
  Json listing = window.list();
  EXPECT_EQ(controlOf(listing, advertisementLabel)["text"], "  缓存标题  ·  缓存说明");
  EXPECT_TRUE(controlOf(listing, advertisementLabel)["visible"]);
  EXPECT_EQ(loadAdvertisementCache(appFile("ad.json")).value(), cached);
}

TEST_F(MainWindow, RefreshesTheBannerFromTheIndex) {
  publishBanner(200, R"({"enabled": true, "title": "新套餐", "description": "限时优惠", "button_text": "别的字",
                         "url": "https://relay.test/new"})");
  varevoWindow& window = launch();
  window.inspect({"wait-text", arg(advertisementLabel), "新套餐", kWait});
  Json listing = window.list();
  EXPECT_EQ(controlOf(listing, advertisementLabel)["text"], "  新套餐  ·  限时优惠");
  EXPECT_EQ(controlOf(listing, advertisementButton)["text"], "点我咨询购买");
  EXPECT_EQ(loadAdvertisementCache(appFile("ad.json")).value().Title, "新套餐");
}

TEST_F(MainWindow, HidesTheBannerWhenTheIndexTurnsItOff) {
  publishBanner(200, R"({"enabled": false})");
  varevoWindow& window = launch();
  window.inspect({"resize-client", "744", "771", "wait-visible", arg(advertisementLabel), "0", kWait});
  Json listing = window.list();
  EXPECT_FALSE(controlOf(listing, advertisementButton)["visible"]);
  expectLaidOut(listing, false, true);  // the buttons keep their row
  EXPECT_EQ(controlOf(listing, saveLaunchButton)["y"], 382);
  EXPECT_FALSE(loadAdvertisementCache(appFile("ad.json")).value().Enabled);
  screenshot(window, listing, "relay-mode-without-banner");
}

TEST_F(MainWindow, ClosesWithoutAQuestionWhenNoProxyRuns) {
  varevoWindow& window = launch();
  window.inspect({"close"});
  EXPECT_TRUE(window.waitForExit(30s));
}

int healthStatus(int port) {
  platform::httpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/halcyra/health";
  request.timeout = 10s;
  auto response = platform::defaultHttpClient()->send(std::move(request));
  return response ? response->status : 0;
}

TEST_F(MainWindow, AsksBeforeClosingWhileTheProxyRuns) {
  int port = testing::freeLoopbackPort();
  varevoWindow& window = launch({{"VAREVO_TEST_PROXY_PORT", std::to_string(port)}});
  ASSERT_EQ(healthStatus(port), 200);

  window.inspect({"close"});
  Json question = window.nextBox();
  EXPECT_NE(boxText(question).find("Codex 正在通过 Varevo 连接中转 API。\n关闭 Varevo 后当前 Codex 对话会中断，确定退出吗？"),
            std::string::npos)
      << boxText(question);
  EXPECT_EQ(question["buttons"], Json({kIdYes, kIdNo}));
  window.inspect({"press-box", arg(kIdNo), "wait-no-box", kWait});
  EXPECT_EQ(window.list()["window"]["class"], "HalcyraCodexVarevoWindow");
  EXPECT_EQ(healthStatus(port), 200);

  window.inspect({"close"});
  window.nextBox();
  window.inspect({"press-box", arg(kIdYes)});
  EXPECT_TRUE(window.waitForExit(30s));
  EXPECT_EQ(healthStatus(port), 0);
}

// Polls, with a generous deadline, until the condition holds.
template <class Condition>
bool eventually(Condition condition) {
  for (auto until = std::chrono::steady_clock::now() + 90s; !condition();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> linesOf(std::string_view text, std::string_view ending) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find(ending, at)) != std::string_view::npos; at = end + ending.size()) {
    lines.emplace_back(text.substr(at, end - at));
  }
  return lines;
}

// The files the release step wrote for the 9.9.9 test build, beside the test program.
struct releaseFiles {
  std::string manifest, sums, executable;
};

std::optional<releaseFiles> readReleaseFiles() {
  std::string folder = platform::joinPath(programFolder(), "release-9.9.9");
  auto manifest = platform::readFile(platform::joinPath(folder, "latest.json"), 1 << 20);
  auto sums = platform::readFile(platform::joinPath(folder, "SHA256SUMS"), 1 << 20);
  auto executable = platform::readFile(platform::joinPath(folder, "HalcyraCodexVarevo-v9.9.9.exe"), 64 << 20);
  if (!manifest || !sums || !executable) return std::nullopt;
  return releaseFiles{*manifest, *sums, *executable};
}

// The update button against a distribution index on loopback HTTPS, whose test root only the
// program's update client trusts. The program runs from a copy installed in the temporary
// folder, which the update replaces with the new build; the new build is the replacement tests'
// stand-in of version 9.9.9, which records "started 9.9.9 pid=ID" in "started.txt" beside itself.
class UpdateButton : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    ASSERT_FALSE(httpsIndex_.startFailure()) << httpsIndex_.startFailure()->message;
    std::string standIn = platform::joinPath(platform::joinPath(platform::parentPath(programFolder()), "update"),
                                              "update_fixture_new.exe");
    auto build = platform::readFile(standIn, 64 << 20);
    ASSERT_TRUE(build.has_value()) << "the new build " << standIn << " is not built: " << build.error().message;
    newBuild_ = *build;
    ASSERT_FALSE(copyFile(platform::joinPath(programFolder(), "HalcyraCodexVarevoTestHost.exe"), installed_));
    ASSERT_FALSE(platform::writeFile(roots_, testing::testRootCertificatePem()));
    offer("9.9.9", hexEncode(platform::sha256(newBuild_)));
  }

  void TearDown() override {
    openDownload();
    // A case that failed half-way can leave a program from the installed copy waiting on its
    // message box; it would outlive the test and hold the test runner's output open.
    if (HasFailure()) platform::endProcessesByImageName("HalcyraCodexVarevo.exe");
    // The programs started from the installed copy end before the folder goes; a running
    // helper copy cannot be removed, so its removal also waits for it.
    for (const auto& line : startedLines()) {
      if (auto pid = line.find(" pid="); pid != std::string::npos) {
        platform::waitForProcessExit(parseProcessId(line.substr(pid + 5)), 60s);
      }
    }
    std::string helper = updatesFile("HalcyraVarevoUpdater-v9.9.9.exe");
    if (platform::fileExists(helper)) {
      EXPECT_TRUE(eventually([&] { return !platform::removeFile(helper); })) << helper;
    }
  }

  // The installed copy, with the HTTPS index and its root.
  varevoWindow& launchInstalled(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("VAREVO_TEST_DISTRIBUTION_ORIGIN", origin());
    extra.emplace_back("VAREVO_TEST_TRUSTED_ROOTS", roots_);
    return launch(std::move(extra), installed_);
  }

  // Serves what the release step wrote, on this host in place of the distribution host.
  void offerRelease(releaseFiles files) {
    std::lock_guard lock(indexMutex_);
    release_ = std::move(files);
  }

  void offer(std::string version, std::string sha256) {
    std::lock_guard lock(indexMutex_);
    offeredVersion_ = std::move(version);
    offeredSha256_ = std::move(sha256);
  }

  // The download sends its first half, then waits for this.
  void holdDownloadHalfway() {
    std::lock_guard lock(indexMutex_);
    holdDownload_ = true;
  }
  void openDownload() {
    std::lock_guard lock(indexMutex_);
    holdDownload_ = false;
    downloadOpened_.notify_all();
  }

  std::string origin() const { return "https://localhost:" + std::to_string(httpsIndex_.port()); }
  std::string updatesFile(std::string_view name) const { return platform::joinPath(appFile("updates"), name); }
  std::string contentOf(const std::string& path) const { return platform::readFile(path, 64 << 20).value_or(""); }
  std::vector<std::string> startedLines() const {
    return linesOf(contentOf(platform::joinPath(folder_.file("Halcyra"), "started.txt")), "\n");
  }
  // The helper log's messages, without the time in front.
  std::vector<std::string> helperLogMessages() const {
    std::vector<std::string> messages;
    for (const auto& line : linesOf(contentOf(updatesFile("update-v9.9.9.log")), "\r\n")) {
      auto space = line.find(' ');
      messages.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return messages;
  }
  std::vector<testing::recordedRequest> indexRequests() const { return httpsIndex_.plain().requests(); }
  size_t downloads() const {
    auto requests = indexRequests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& request) { return request.path == "/download/HalcyraCodexVarevo-v9.9.9.exe"; });
  }

  std::string newBuild_;
  std::string installed_ = platform::joinPath(folder_.file("Halcyra"), "HalcyraCodexVarevo.exe");
  std::string roots_ = folder_.file("test-root.pem");

 private:
  void answer(const testing::recordedRequest& request, testing::responseWriter& out) {
    if (request.path == "/download/latest.json") {
      out.respond(200, {{"Content-Type", "application/json"}}, manifest());
    } else if (request.path == "/download/HalcyraCodexVarevo-v9.9.9.exe") {
      std::string_view body = servedBuild();
      out.begin(200, {{"Content-Type", "application/octet-stream"}}, body.size());
      if (!out.write(body.substr(0, body.size() / 2))) return;
      {
        std::unique_lock lock(indexMutex_);
        downloadOpened_.wait_for(lock, 120s, [&] { return !holdDownload_; });
      }
      out.write(body.substr(body.size() / 2));
      out.finish();
    } else {
      out.respond(404, {{"Content-Type", "text/plain"}}, "not found");
    }
  }

  std::string manifest() const {
    std::lock_guard lock(indexMutex_);
    if (release_) return replaceAll(release_->manifest, kDistributionOrigin, origin());
    Json document = {{"version", offeredVersion_},
                     {"download_url", origin() + "/download/HalcyraCodexVarevo-v9.9.9.exe"},
                     {"sha256", offeredSha256_},
                     {"notes", "修复了若干问题。"}};
    return document.dump();
  }

  std::string_view servedBuild() const {
    std::lock_guard lock(indexMutex_);
    return release_ ? std::string_view(release_->executable) : std::string_view(newBuild_);
  }

  mutable std::mutex indexMutex_;
  std::condition_variable downloadOpened_;
  std::string offeredVersion_;  // guarded by indexMutex_, as are the two below
  std::string offeredSha256_;
  bool holdDownload_ = false;
  std::optional<releaseFiles> release_;
  mutable testing::tlsLoopbackServer httpsIndex_{
      [this](const testing::recordedRequest& request, testing::responseWriter& out) { answer(request, out); }};
};

constexpr int kActionButtons[] = {fetchModelsButton, saveLaunchButton, nativeLaunchButton, updateButton};

TEST_F(UpdateButton, InstallsTheNewBuildAndStartsIt) {
  std::string upperCase = hexEncode(platform::sha256(newBuild_));
  std::transform(upperCase.begin(), upperCase.end(), upperCase.begin(), [](char c) { return std::toupper(c); });
  offer("v9.9.9", upperCase);
  holdDownloadHalfway();
  // With a proxy running, closing would ask first; the update stops it before it closes.
  int port = testing::freeLoopbackPort();
  varevoWindow& window = launchInstalled({{"VAREVO_TEST_PROXY_PORT", std::to_string(port)}});
  ASSERT_EQ(healthStatus(port), 200);

  window.inspect({"click", arg(updateButton)});
  Json question = window.nextBox();
  EXPECT_NE(boxText(question).find("检测到 Varevo v9.9.9（当前 v1.5.1）。\n\n修复了若干问题。\n\n是否下载、安装并重启 Varevo？"),
            std::string::npos)
      << boxText(question);
  EXPECT_EQ(question["title"], "Halcyra（Tovik）");
  EXPECT_EQ(question["buttons"], Json({kIdYes, kIdNo}));
  Json asking = window.list();
  for (int button : kActionButtons) EXPECT_FALSE(controlOf(asking, button)["enabled"]) << button;
  EXPECT_EQ(controlOf(asking, statusEdit)["text"], "正在检查 Varevo 更新…");
  EXPECT_EQ(controlOf(asking, progressBar)["position"], 0);

  // Half the download has arrived: the bar stands in the download's share, 5 % to 37 %.
  window.inspect({"press-box", arg(kIdYes), "wait-no-box", kWait, "wait-text", arg(statusEdit), "正在下载 Varevo v9.9.9… ",
                  kWait});
  Json downloading = window.list();
  int position = controlOf(downloading, progressBar)["position"];
  EXPECT_GE(position, 5);
  EXPECT_LE(position, 37);
  EXPECT_TRUE(controlOf(downloading, progressLabel)["text"].get<std::string>().starts_with("更新进度  "));
  EXPECT_FALSE(controlOf(downloading, updateButton)["enabled"]);
  openDownload();

  ASSERT_TRUE(window.waitForExit(120s)) << "the window did not close for the update";
  EXPECT_EQ(healthStatus(port), 0);
  ASSERT_TRUE(eventually([&] {
    auto messages = helperLogMessages();
    return !messages.empty() && messages.back().starts_with("restart ");
  })) << contentOf(updatesFile("update-v9.9.9.log"));
  EXPECT_EQ(helperLogMessages(),
            (std::vector<std::string>{"installing staged=" + updatesFile("HalcyraCodexVarevo-v9.9.9.exe") +
                                          " current=" + installed_,
                                      "replace successful", "restart successful"}));
  ASSERT_TRUE(eventually([&] { return !startedLines().empty(); }));
  EXPECT_TRUE(startedLines().front().starts_with("started 9.9.9 pid=")) << startedLines().front();
  EXPECT_EQ(startedLines().size(), 1u);
  EXPECT_TRUE(contentOf(installed_) == newBuild_) << "the installed program is not the new build";
  EXPECT_TRUE(contentOf(updatesFile("HalcyraCodexVarevo-v1.5.1.backup.exe")) ==
              contentOf(platform::joinPath(programFolder(), "HalcyraCodexVarevoTestHost.exe")))
      << "the backup is not the old program";
  EXPECT_FALSE(platform::fileExists(updatesFile("HalcyraCodexVarevo-v9.9.9.exe")));
  EXPECT_NE(logText().find("[update.ready] source=HalcyraServer from=1.5.1 to=9.9.9 sha256=" +
                           hexEncode(platform::sha256(newBuild_))),
            std::string::npos)
      << logText();
  auto manifestRequest = indexRequests().front();
  EXPECT_EQ(manifestRequest.path, "/download/latest.json");
  EXPECT_EQ(manifestRequest.headers.get("User-Agent"), "HalcyraCodexVarevo/1.5.1");
  EXPECT_EQ(manifestRequest.headers.get("Accept"), "application/json");
  EXPECT_EQ(downloads(), 1u);
}

// The release step's latest.json and executable, as published, take the program from its
// version to 9.9.9: the manifest is accepted, the download verified and installed.
TEST_F(UpdateButton, InstallsWhatTheReleaseStepWrote) {
  auto release = readReleaseFiles();
  ASSERT_TRUE(release.has_value()) << "the release files of the 9.9.9 build are not written";
  Json published = parseJson(release->manifest).value_or(Json::object());
  EXPECT_EQ(published.value("version", ""), "9.9.9");
  EXPECT_EQ(published.value("download_url", ""),
            std::string(kDistributionOrigin) + "/download/HalcyraCodexVarevo-v9.9.9.exe");
  std::string sha256 = hexEncode(platform::sha256(release->executable));
  EXPECT_EQ(published.value("sha256", ""), sha256);
  EXPECT_EQ(release->sums.substr(0, release->sums.find('\n')), sha256 + "  HalcyraCodexVarevo-v9.9.9.exe");
  EXPECT_TRUE(release->executable == newBuild_);
  offerRelease(*release);

  varevoWindow& window = launchInstalled();
  window.inspect({"click", arg(updateButton)});
  Json question = window.nextBox();
  EXPECT_NE(boxText(question).find("检测到 Varevo v9.9.9（当前 v" + std::string(kVersion) +
                                   "）。\n\n修复了若干问题。\n更新检查接受发布步骤写出的清单。\n\n是否下载、安装并重启 Varevo？"),
            std::string::npos)
      << boxText(question);
  window.inspect({"press-box", arg(kIdYes)});
  ASSERT_TRUE(window.waitForExit(120s)) << "the window did not close for the update";
  ASSERT_TRUE(eventually([&] {
    auto messages = helperLogMessages();
    return !messages.empty() && messages.back().starts_with("restart ");
  })) << contentOf(updatesFile("update-v9.9.9.log"));
  EXPECT_EQ(helperLogMessages().back(), "restart successful");
  ASSERT_TRUE(eventually([&] { return !startedLines().empty(); }));
  EXPECT_TRUE(startedLines().front().starts_with("started 9.9.9 pid=")) << startedLines().front();
  EXPECT_TRUE(contentOf(installed_) == release->executable) << "the installed program is not the released build";
  EXPECT_NE(logText().find("[update.ready] source=HalcyraServer from=" + std::string(kVersion) + " to=9.9.9 sha256=" +
                           sha256),
            std::string::npos)
      << logText();
  EXPECT_EQ(downloads(), 1u);
}

// The new build ends with a failure as soon as it starts: the helper puts the old program back
// and starts it, and the old program says on start that the update did not take, and why.
TEST_F(UpdateButton, ANewBuildThatFailsToStartIsReplacedByTheOldProgramWhichSaysSo) {
  ASSERT_FALSE(platform::writeFile(platform::joinPath(folder_.file("Halcyra"), "fail-9.9.9"), ""));
  varevoWindow& window = launchInstalled();
  window.inspect({"click", arg(updateButton)});
  window.nextBox();
  window.inspect({"press-box", arg(kIdYes), "wait-no-box", kWait});
  ASSERT_TRUE(window.waitForExit(120s)) << "the window did not close for the update";
  ASSERT_TRUE(eventually([&] {
    auto messages = helperLogMessages();
    return !messages.empty() && messages.back().starts_with("restart successful pid=");
  })) << contentOf(updatesFile("update-v9.9.9.log"));
  auto messages = helperLogMessages();
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(messages.begin() + 1, messages.begin() + 4),
            (std::vector<std::string>{"replace successful", "new build failed: exit code 3", "rollback successful"}));
  ASSERT_EQ(startedLines().size(), 2u);
  EXPECT_TRUE(startedLines()[0].starts_with("started 9.9.9 pid=")) << startedLines()[0];
  EXPECT_EQ(startedLines()[1], "failing");
  EXPECT_TRUE(contentOf(installed_) == contentOf(platform::joinPath(programFolder(), "HalcyraCodexVarevoTestHost.exe")))
      << "the old program is not back in place";

  uint32_t restored = parseProcessId(messages.back().substr(std::string_view("restart successful pid=").size()));
  ASSERT_NE(restored, 0u);
  auto boxes = inspectWindowOf(restored, {"wait-window", kWait, "wait-box", kWait});
  ASSERT_FALSE(boxes.empty());
  Json box = boxes.back().value("box", Json::object());
  EXPECT_NE(boxText(box).find("更新没有完成，当前仍是之前的版本 v" + std::string(kVersion) + "。\n原因：新版本启动后立即异常退出（退出码 3）"),
            std::string::npos)
      << boxText(box);
  inspectWindowOf(restored, {"press-box", arg(kIdOk), "wait-no-box", kWait, "close"});
  EXPECT_TRUE(platform::waitForProcessExit(restored, 60s)) << "the restored program did not close";
  EXPECT_FALSE(platform::fileExists(updatesFile("update-restored.txt")));
}

TEST_F(UpdateButton, LeavesTheProgramInPlaceWhenDeclinedCurrentOrNotVerified) {
  varevoWindow& window = launchInstalled();
  auto expectIdle = [&](std::string_view status) {
    window.inspect({"wait-enabled", arg(updateButton), "1", kWait});
    Json listing = window.list();
    for (int button : kActionButtons) EXPECT_TRUE(controlOf(listing, button)["enabled"]) << button;
    EXPECT_EQ(controlOf(listing, statusEdit)["text"], status);
    EXPECT_EQ(controlOf(listing, progressBar)["position"], 0);
  };

  window.inspect({"click", arg(updateButton)});
  window.nextBox();
  window.inspect({"press-box", arg(kIdNo), "wait-no-box", kWait});
  expectIdle("已取消 Varevo 更新。");
  EXPECT_EQ(downloads(), 0u);

  offer("v1.5.1", hexEncode(platform::sha256(newBuild_)));
  window.inspect({"click", arg(updateButton), "wait-text-equals", arg(statusEdit), "当前 Varevo v1.5.1 已是最新版。", kWait});
  expectIdle("当前 Varevo v1.5.1 已是最新版。");
  EXPECT_TRUE(window.inspect({"wait-box", "500"}, false).front().contains("error"));  // no question

  // A download that does not match the manifest's checksum stays staged and is not installed.
  std::string expected(64, 'a');
  offer("9.9.9", expected);
  window.inspect({"click", arg(updateButton)});
  window.nextBox();
  window.inspect({"press-box", arg(kIdYes)});
  Json failure = window.nextBox();
  EXPECT_NE(boxText(failure).find("Varevo 更新校验失败：期望 " + expected + "，实际 " +
                                  hexEncode(platform::sha256(newBuild_)) + "\n\n诊断日志：" + appFile("varevo.log")),
            std::string::npos)
      << boxText(failure);
  window.inspect({"press-box", arg(kIdOk), "wait-no-box", kWait, "wait-enabled", arg(updateButton), "1", kWait});
  Json listing = window.list();
  EXPECT_TRUE(controlOf(listing, statusEdit)["text"].get<std::string>().starts_with("操作失败：Varevo 更新校验失败"));
  EXPECT_EQ(controlOf(listing, progressBar)["position"], 78);
  EXPECT_EQ(contentOf(installed_), contentOf(platform::joinPath(programFolder(), "HalcyraCodexVarevoTestHost.exe")));
  EXPECT_TRUE(platform::fileExists(updatesFile("HalcyraCodexVarevo-v9.9.9.exe")));
  EXPECT_FALSE(platform::fileExists(updatesFile("HalcyraVarevoUpdater-v9.9.9.exe")));
  EXPECT_EQ(logText().find("[update.ready]"), std::string::npos);
}

}  // namespace
}  // namespace varevo
