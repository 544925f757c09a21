// Readable test failure output for routing decisions.
#pragma once

#include <ostream>

#include "routing/rule_routing.h"

namespace varevo {

inline void PrintTo(const smartRouteDecision& d, std::ostream* out) {
  *out << "{" << d.Model << ", " << d.Effort << ", " << d.Reason << ", chars=" << d.TextChars
       << ", files=" << d.FileCount << "}";
}

}  // namespace varevo
