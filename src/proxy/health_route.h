// The health route "/halcyra/health": any method, a JSON object with the routing policy in force,
// "status": "ok" and the version.
#pragma once

#include <functional>
#include <string>

#include "proxy/proxy_server.h"

namespace varevo {

// Gives the policy_version of the routing policy in force.
using policyVersionSource = std::function<std::string()>;

requestHandler healthRoute(policyVersionSource policyVersion);

}  // namespace varevo
