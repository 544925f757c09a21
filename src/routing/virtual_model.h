// The virtual model "halcyra-auto" and the list rule that offers it only when the upstream offers
// all four routing targets.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace varevo {

inline constexpr std::string_view kSmartRouterModel = "halcyra-auto";

// The four routing targets, in this order.
inline constexpr std::array<std::string_view, 4> smartRouteModels = {"grok-4.6", "gpt-5.6-ruvo", "gpt-5.6-kemo",
                                                                       "gpt-5.6-nivo"};

// Names trimmed; empty names, "halcyra-auto" and repeats dropped; "halcyra-auto" added back when
// all four targets remain; sorted in ascending byte order.
std::vector<std::string> withSmartRouterModel(const std::vector<std::string>& models);

// Whether a request's model names the virtual model (compared exactly after trimming).
bool isSmartRouterModel(std::string_view model);

}  // namespace varevo
