#include "images/image_routes.h"

#include <optional>

#include "common/json.h"
#include "common/text.h"
#include "common/url_encoding.h"
#include "images/file_serving.h"

namespace varevo {

namespace {

using platform::headerList;
using platform::httpResponse;

void setLocalCORS(headerList& headers) {
  headers.set("Access-Control-Allow-Origin", "*");
  headers.set("Access-Control-Allow-Headers", "Content-Type");
  headers.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
}

// Compares in time independent of where the texts differ.
bool sameToken(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < given.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

bool hasToken(const imageRouteRequest& request, std::string_view token) {
  if (token.empty()) return false;
  if (auto header = request.headers.get("X-Halcyra-Token"); header && sameToken(trimSpace(*header), token)) return true;
  return sameToken(queryValue(request.rawQuery, "token"), token);
}

httpResponse forbidden() {
  headerList headers;
  setLocalCORS(headers);
  return plainTextResponse(403, "forbidden", std::move(headers));
}

httpResponse noContent(headerList headers) {
  return httpResponse{204, std::move(headers), platform::stringBodyReader(""), ""};
}

httpResponse jsonResponse(const OrderedJson& value, headerList headers) {
  headers.set("Content-Type", "application/json");
  std::string body = encodeJsonHtmlSafe(value) + "\n";
  headers.set("Content-Length", std::to_string(body.size()));
  return httpResponse{200, std::move(headers), platform::stringBodyReader(std::move(body)), ""};
}

struct associateRequest {
  std::vector<std::string> imageIDs;
  std::string conversationKey;
};

std::optional<associateRequest> decodeAssociateRequest(std::string_view body) {
  auto document = parseFirstJsonValue(body.substr(0, kMaxAssociateBodyBytes));
  if (!document || !document->is_object()) return std::nullopt;
  associateRequest request;
  if (auto ids = document->find("image_ids"); ids != document->end() && !ids->is_null()) {
    if (!ids->is_array()) return std::nullopt;
    for (const Json& id : *ids) {
      if (!id.is_string()) return std::nullopt;
      request.imageIDs.push_back(id.get<std::string>());
    }
  }
  if (auto key = document->find("conversation_key"); key != document->end() && !key->is_null()) {
    if (!key->is_string()) return std::nullopt;
    request.conversationKey = key->get<std::string>();
  }
  return request;
}

}  // namespace

httpResponse imagesRoute(imageStore& store, std::string_view token, const imageRouteRequest& request) {
  if (!hasToken(request, token)) return forbidden();
  headerList headers;
  setLocalCORS(headers);
  headers.set("Cache-Control", "no-store");
  if (request.method == "OPTIONS") return noContent(std::move(headers));
  std::string key(trimSpace(queryValue(request.rawQuery, "conversation_key")));
  OrderedJson answer = OrderedJson::object();
  answer["images"] = imageListJson(store.listForConversation(key));
  return jsonResponse(answer, std::move(headers));
}

httpResponse associateRoute(imageStore& store, std::string_view token, const imageRouteRequest& request) {
  if (!hasToken(request, token)) return forbidden();
  headerList headers;
  setLocalCORS(headers);
  if (request.method == "OPTIONS") return noContent(std::move(headers));
  if (request.method != "POST") return plainTextResponse(405, "method not allowed", std::move(headers));
  auto decoded = decodeAssociateRequest(request.body);
  if (!decoded) return plainTextResponse(400, "invalid json", std::move(headers));
  store.associate(decoded->imageIDs, decoded->conversationKey);
  OrderedJson answer = OrderedJson::object();
  answer["ok"] = true;
  return jsonResponse(answer, std::move(headers));
}

httpResponse imageFileRoute(imageStore& store, std::string_view token, const imageRouteRequest& request,
                            std::string_view id, bool download) {
  if (!hasToken(request, token)) return forbidden();
  httpResponse answer = store.serveImage(request.method, request.headers, id, download);
  setLocalCORS(answer.headers);
  return answer;
}

}  // namespace varevo
