// The process's one bridge lifetime: the renderer bridge of the latest launch with its page
// sessions, in a slot under one mutex. Beginning one ends the one before; the update and the
// window's end end it. A relay launch's bridge also ends with its proxy.
#pragma once

#include <memory>
#include <stop_token>

#include "devtools/renderer_bridge.h"

namespace varevo {

// Ends the active lifetime, if any, then starts the new bridge and makes it the active one.
std::shared_ptr<rendererBridge> beginBridgeLifetime(int port, bridgeScript script, Logger logger,
                                                    bridgeTiming timing = {}, std::stop_token endsWith = {});

// Ends the active lifetime, if any: every page session is closed when this returns.
void endBridgeLifetime();

// Ends `bridge` (nothing when it is null); empties the slot only if it holds that bridge.
void endBridgeLifetime(const std::shared_ptr<rendererBridge>& bridge);

}  // namespace varevo
