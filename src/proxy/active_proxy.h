// The process's one active proxy, in a slot under one mutex: save-and-launch replaces it; the
// window's end, the official launch and the update stop it.
#pragma once

#include <memory>
#include <string_view>

#include "common/error.h"
#include "common/logger.h"
#include "proxy/api_proxy.h"

namespace varevo {

// Under the slot's mutex: closes the active proxy if any, empties the slot and waits 150 ms, then
// starts the new proxy and makes it the active one. On failure the slot stays empty.
Result<std::shared_ptr<apiProxy>> replaceAPIProxy(std::string_view baseURL, std::string_view key, Logger logger,
                                                  apiProxyOptions options = {});

bool hasActiveProxy();

// Closes the active proxy if any and empties the slot.
void stopActiveProxy();

// Closes `proxy` (nothing when it is null); empties the slot only if it holds that proxy.
void stopAPIProxy(const std::shared_ptr<apiProxy>& proxy);

}  // namespace varevo
