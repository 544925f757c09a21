// The two outside services the window talks to; the build's origins unless a caller says otherwise.
#pragma once

#include <string>

#include "common/build_constants.h"

namespace varevo {

struct serviceOrigins {
  std::string relay{kRelayOrigin};                // account API below "/api/v1", models below "/v1"
  std::string distribution{kDistributionOrigin};  // the banner document below "/download/"
};

}  // namespace varevo
