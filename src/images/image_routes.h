// The proxy's image routes as plain functions from a request to an answer: the image list, the
// association of images with a conversation, and the inline and download answers for one image.
// Every route requires the proxy's access token, as the query parameter "token" or the header
// "X-Halcyra-Token".
#pragma once

#include <string_view>

#include "images/image_store.h"
#include "platform/http_client.h"

namespace varevo {

// Only this much of an association request's body is read.
inline constexpr size_t kMaxAssociateBodyBytes = 1024 * 1024;

struct imageRouteRequest {
  std::string_view method;
  std::string_view rawQuery;  // without "?"
  const platform::headerList& headers;
  std::string_view body;  // only the first kMaxAssociateBodyBytes are looked at
};

// "/halcyra/images": the records bound to the query's "conversation_key" (all when empty).
platform::httpResponse imagesRoute(imageStore& store, std::string_view token, const imageRouteRequest& request);
// "/halcyra/associate": a POST of {"image_ids": [...], "conversation_key": "..."}.
platform::httpResponse associateRoute(imageStore& store, std::string_view token, const imageRouteRequest& request);
// "/halcyra/image/" + id (inline) and "/halcyra/download/" + id (attachment).
platform::httpResponse imageFileRoute(imageStore& store, std::string_view token, const imageRouteRequest& request,
                                      std::string_view id, bool download);

}  // namespace varevo
