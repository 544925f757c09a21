#include "routing/virtual_model.h"

#include <algorithm>
#include <set>

#include "common/text.h"

namespace varevo {

std::vector<std::string> withSmartRouterModel(const std::vector<std::string>& models) {
  std::vector<std::string> names;
  std::set<std::string, std::less<>> seen;
  for (const auto& model : models) {
    std::string name(trimSpace(model));
    if (name.empty() || name == kSmartRouterModel || !seen.insert(name).second) continue;
    names.push_back(std::move(name));
  }
  bool offersAllTargets = std::ranges::all_of(smartRouteModels, [&](auto target) { return seen.contains(target); });
  if (offersAllTargets) names.emplace_back(kSmartRouterModel);
  std::ranges::sort(names);
  return names;
}

bool isSmartRouterModel(std::string_view model) { return trimSpace(model) == kSmartRouterModel; }

}  // namespace varevo
