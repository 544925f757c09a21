// The two outside services the window talks to; the build's origins unless a caller says otherwise.
#pragma once

#include <string>

#include "common/build_constants.h"

namespace varevo {

struct serviceOrigins {
  std::string relay{kRelayOrigin};                // account API below "/api/v1", models below "/v1"
  std::string distribution{kDistributionOrigin};  // the banner and update documents below "/download/"
  // PEM roots that the update client trusts in place of the system's store. Only the window
  // tests' program sets it, for its loopback distribution host; the product leaves it empty.
  std::string trustedRootsPem;
};

}  // namespace varevo
