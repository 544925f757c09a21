// The transport of the forwarding path: one round trip of a forwarded request to the upstream's
// answer. On return the request is the one that produced the answer (a retry or a fallback may
// have changed it), so that later stages see the model actually asked for.
#pragma once

#include <functional>

#include "common/error.h"
#include "platform/http_client.h"
#include "proxy/proxy_request.h"

namespace varevo {

using proxyTransport = std::function<Result<platform::httpResponse>(proxyRequest& request)>;

}  // namespace varevo
