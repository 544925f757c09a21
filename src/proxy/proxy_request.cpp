#include "proxy/proxy_request.h"

namespace varevo {

std::string proxyRequest::url() const {
  std::string out = scheme + "://" + host + path;
  if (!rawQuery.empty()) out += "?" + rawQuery;
  return out;
}

}  // namespace varevo
