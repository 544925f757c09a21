#include "proxy/health_route.h"

#include "common/build_constants.h"
#include "common/json.h"
#include "proxy/routes.h"

namespace varevo {

requestHandler healthRoute(policyVersionSource policyVersion) {
  return [policyVersion = std::move(policyVersion)](incomingRequest&, responseSink& sink) {
    Json body = {{"routing_policy", policyVersion()}, {"status", "ok"}, {"version", std::string(kVersion)}};
    respondJson(sink, 200, body, {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/json"}});
  };
}

}  // namespace varevo
