#include "app/version_footer.h"

#include "common/build_constants.h"

namespace varevo {

std::string versionFooterText() { return "Halcyra服务器更新源  ·  Varevo v" + std::string(kVersion); }

}  // namespace varevo
