// Other systems have no application activation manager.
#include "codexhost/app_activation.h"

namespace varevo {

Result<uint32_t> activateApplication(std::string_view, std::string_view) {
  return fail("这个系统没有 Windows 应用激活器");
}

}  // namespace varevo
