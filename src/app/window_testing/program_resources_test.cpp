// The resources of the built HalcyraCodexVarevo.exe, read back as Windows reads them: the
// application manifest (visual styles, DPI awareness, supported systems) and the version block.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/build_constants.h"
#include "common/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/wide_text_win32.h"

namespace varevo {
namespace {

std::wstring programPath() {
  std::string folder = platform::parentPath(platform::currentExecutablePath());
  return platform::toWide(platform::joinPath(folder, "HalcyraCodexVarevo.exe"));
}

class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(programPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot open the program's resources: " << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  std::string resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(module_, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    return bytes ? std::string(static_cast<const char*>(bytes), SizeofResource(module_, found)) : std::string();
  }

  HMODULE module_ = nullptr;
};

// Only the manifest and the version block: no icon, no dialog, nothing else.
TEST_F(ProgramResources, HoldTheManifestAndTheVersionAlone) {
  std::vector<std::wstring> types;
  EnumResourceTypesW(
      module_,
      [](HMODULE, LPWSTR type, LONG_PTR found) -> BOOL {
        auto& list = *reinterpret_cast<std::vector<std::wstring>*>(found);
        list.push_back(IS_INTRESOURCE(type) ? std::to_wstring(reinterpret_cast<ULONG_PTR>(type)) : std::wstring(type));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&types));
  EXPECT_EQ(types, (std::vector<std::wstring>{L"16", L"24"}));  // RT_VERSION, RT_MANIFEST
}

TEST_F(ProgramResources, ManifestAsksForVisualStylesAndPerMonitorDpi) {
  std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  std::string source = platform::getEnvironment("VAREVO_SOURCE_DIR") + "/src/app/resources/HalcyraCodexVarevo.manifest";
  EXPECT_EQ(manifest, platform::readFile("Z:" + replaceAll(source, "/", "\\"), 1 << 20).value_or(""));
  for (std::string_view part : {
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>)",
           R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
           R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
       }) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

std::string versionString(const std::vector<char>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  std::wstring path = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return {};
  return platform::fromWide(std::wstring_view(static_cast<const wchar_t*>(value), length - 1));
}

TEST_F(ProgramResources, VersionBlockNamesThisBuild) {
  DWORD size = GetFileVersionInfoSizeW(programPath().c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(programPath().c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
                        "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                        std::to_string(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, std::string(kVersion) + ".0");
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(versionString(block, L"FileVersion"), kVersion);
  EXPECT_EQ(versionString(block, L"ProductVersion"), kVersion);
  EXPECT_EQ(versionString(block, L"ProductName"), "Halcyra Codex Varevo");
  EXPECT_EQ(versionString(block, L"OriginalFilename"), "HalcyraCodexVarevo.exe");
  EXPECT_EQ(versionString(block, L"FileDescription"), "Halcyra Codex Varevo：Codex 桌面版的中转 API 连接助手");

  struct translation {
    WORD language, codePage;
  }* translations = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length));
  ASSERT_EQ(length, sizeof(translation));
  EXPECT_EQ(translations->language, 0x0804);
  EXPECT_EQ(translations->codePage, 1200);
}

}  // namespace
}  // namespace varevo
