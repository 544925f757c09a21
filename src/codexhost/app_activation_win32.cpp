// IApplicationActivationManager::ActivateApplication on a COM apartment of the calling thread.
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include "codexhost/app_activation.h"
#include "common/format.h"
#include "common/text.h"

namespace varevo {

namespace {

// {45BA127D-10A8-46EA-8AB7-56EA9078943C}
constexpr CLSID kActivationManagerClass = {0x45BA127D, 0x10A8, 0x46EA, {0x8A, 0xB7, 0x56, 0xEA, 0x90, 0x78, 0x94, 0x3C}};
// {2E941141-7F97-4756-BA1D-9DECDE894A3D}
constexpr IID kActivationManagerInterface = {0x2E941141, 0x7F97, 0x4756, {0xBA, 0x1D, 0x9D, 0xEC, 0xDE, 0x89, 0x4A, 0x3D}};

// Initialises COM apartment-threaded for the life of the object when the thread allows it.
class comApartment {
 public:
  comApartment() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~comApartment() {
    if (initialized_) CoUninitialize();
  }
  comApartment(const comApartment&) = delete;
  comApartment& operator=(const comApartment&) = delete;

 private:
  bool initialized_;
};

std::wstring wide(std::string_view text) {
  std::u16string units = utf8ToUtf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string hresultText(const char* format, HRESULT result) {
  return formatText(format, static_cast<unsigned>(static_cast<uint32_t>(result)));
}

}  // namespace

Result<uint32_t> activateApplication(std::string_view aumid, std::string_view arguments) {
  comApartment apartment;
  IApplicationActivationManager* manager = nullptr;
  HRESULT created = CoCreateInstance(kActivationManagerClass, nullptr, CLSCTX_LOCAL_SERVER, kActivationManagerInterface,
                                     reinterpret_cast<void**>(&manager));
  if (FAILED(created) || manager == nullptr) return fail(hresultText("创建应用激活器失败：0x%08X", created));
  DWORD processId = 0;
  HRESULT activated = manager->ActivateApplication(wide(aumid).c_str(), wide(arguments).c_str(), AO_NONE, &processId);
  manager->Release();
  if (FAILED(activated)) return fail(hresultText("激活官方 Codex 失败：0x%08X", activated));
  return static_cast<uint32_t>(processId);
}

}  // namespace varevo
