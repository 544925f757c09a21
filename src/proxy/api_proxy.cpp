#include "proxy/api_proxy.h"

#include "common/format.h"
#include "common/hex.h"
#include "common/redaction.h"
#include "images/image_capture.h"
#include "images/image_routes.h"
#include "images/image_sse.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "proxy/activity_tracker.h"
#include "proxy/compatibility_transport.h"
#include "proxy/director.h"
#include "proxy/health_route.h"
#include "proxy/proxy_server.h"
#include "proxy/request_adaptation.h"
#include "proxy/response_adaptation.h"
#include "proxy/reverse_proxy.h"
#include "proxy/routes.h"
#include "routing/policy_manager.h"
#include "routing/route_memory.h"
#include "routing/smart_router.h"

namespace varevo {

namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kRouteMemoryLimit = 256;
constexpr std::chrono::milliseconds kCompatibilityRetryDelay{3000};

// Everything one proxy start creates, in this order; nothing is shared with an earlier or later
// proxy.
struct proxyParts {
  std::string token;
  std::shared_ptr<imageStore> store;
  requestActivityTracker activity;
  std::shared_ptr<compatibilityTransport> transport;
  std::shared_ptr<smartRouteMemory> memory;
  std::shared_ptr<routingPolicyManager> policies;
  std::shared_ptr<dynamicSmartRouter> router;
  std::unique_ptr<reverseProxy> forwarder;
  std::unique_ptr<routeTable> routes;  // set after listening, before serving
};

void createParts(proxyParts& parts, std::string_view baseURL, std::string_view key, const Logger& logger,
                 const apiProxyOptions& options, const std::string& origin) {
  parts.store = std::make_shared<imageStore>(options.imageFolder.value_or(imageStorageDirectory()), logger, origin,
                                             parts.token);
  parts.store->load();
  parts.transport = std::make_shared<compatibilityTransport>(
      compatibilityTransportOptions{platform::defaultHttpClient(), logger, kCompatibilityRetryDelay});
  parts.memory = std::make_shared<smartRouteMemory>(kRouteMemoryLimit);
  parts.policies = newRoutingPolicyManager(routingPolicyEndpoint(options.distributionOrigin),
                                           options.policyCachePath.value_or(routingPolicyCachePath()), logger);
  parts.router = newDynamicSmartRouter(parts.policies, baseURL, key, logger);
}

proxyStages stagesFor(const proxyParts& parts, const Logger& logger) {
  proxyStages stages;
  auto activity = parts.activity;
  auto store = parts.store;
  stages.adaptRequest = [memory = parts.memory, router = parts.router, logger](proxyRequest& request) {
    auto adapted = adaptResponsesRequestWithRouter(request, request.path, logger, memory.get(), router.get());
    return adaptedRoute{adapted.path, adapted.protocol};
  };
  stages.beginActivity = [activity](const proxyRequest& request) mutable {
    return activity.begin(request, kSmartRoutingLabel);
  };
  stages.nameActivityModel = [activity](std::string_view id, std::string_view model) mutable {
    activity.setModel(id, model);
  };
  stages.finishActivity = [activity](std::string_view id) mutable { activity.finish(id); };
  stages.adaptResponse = [store, logger](platform::httpResponse& response, const proxyRequest& request,
                                         std::string_view protocol) {
    return adaptCompatibilityResponse(response, request, protocol, store.get(), logger);
  };
  stages.captureImages = [store](platform::httpResponse& response, const proxyRequest&) {
    std::string contentType = response.headers.get("Content-Type").value_or("");
    response.body = std::make_unique<captureReadCloser>(std::move(response.body), contentType, store);
  };
  stages.rewriteEventStream = [store, logger](platform::httpResponse& response, const proxyRequest&) {
    response.body = newImageCompatibleSSEBody(std::move(response.body), store, logger);
  };
  stages.watchActivity = [activity](platform::httpResponse& response, const proxyRequest& request) mutable {
    activity.wrap(response, request.activityId, request);
  };
  return stages;
}

imageRouteRequest imageRequestOf(const incomingRequest& request) {
  return {request.method, request.rawQuery, request.headers, request.body};
}

// A data route whose answer comes from the image store.
template <class Route>
requestHandler imageRoute(std::shared_ptr<imageStore> store, std::string token, Route route) {
  return [store = std::move(store), token = std::move(token), route](incomingRequest& request, responseSink& sink) {
    auto answer = route(*store, token, request);
    copyResponse(answer, sink);
  };
}

requestHandler imageFileHandler(std::shared_ptr<imageStore> store, std::string token, std::string_view prefix,
                                bool download) {
  return imageRoute(std::move(store), std::move(token),
                    [prefix = std::string(prefix), download](imageStore& images, const std::string& key,
                                                             const incomingRequest& request) {
                      std::string_view id = std::string_view(request.path).substr(prefix.size());
                      return imageFileRoute(images, key, imageRequestOf(request), id, download);
                    });
}

void registerRoutes(routeTable& routes, proxyParts& parts) {
  routes.add("/halcyra/health", routeAccess::open,
             healthRoute([policies = parts.policies] { return policies->snapshot().PolicyVersion; }));
  routes.add("/halcyra/activity", routeAccess::withToken,
             [activity = parts.activity](incomingRequest& request, responseSink& sink) mutable {
               auto answer = activity.serveHTTP(request.method);
               respond(sink, answer.status, std::move(answer.headers), answer.body);
             });
  auto store = parts.store;
  routes.add("/halcyra/images", routeAccess::withToken,
             imageRoute(store, parts.token, [](imageStore& images, const std::string& key, const incomingRequest& request) {
               return imagesRoute(images, key, imageRequestOf(request));
             }));
  routes.add("/halcyra/associate", routeAccess::withToken,
             imageRoute(store, parts.token, [](imageStore& images, const std::string& key, const incomingRequest& request) {
               return associateRoute(images, key, imageRequestOf(request));
             }));
  routes.add("/halcyra/image/", routeAccess::withToken, imageFileHandler(store, parts.token, "/halcyra/image/", false));
  routes.add("/halcyra/download/", routeAccess::withToken,
             imageFileHandler(store, parts.token, "/halcyra/download/", true));
  routes.add("/", routeAccess::withoutOrigin, [forwarder = parts.forwarder.get()](incomingRequest& request, responseSink& sink) {
    forwarder->serve(request, sink);
  });
}

}  // namespace

apiProxy::~apiProxy() { close(); }

void apiProxy::close() {
  std::call_once(once_, [this] {
    done_.raise();
    if (server_) server_->close();
  });
}

std::string apiProxy::origin() const { return formatText("http://127.0.0.1:%d", port_); }

Result<std::shared_ptr<apiProxy>> startAPIProxy(std::string_view baseURL, std::string_view key, Logger logger,
                                                apiProxyOptions options) {
  auto upstream = parseUpstreamBaseURL(baseURL);
  if (!upstream) return std::unexpected(upstream.error());
  // Every component of this proxy logs through it, so that no line carries the key.
  logger = redactingLogger(std::move(logger), key);

  auto parts = std::make_shared<proxyParts>();
  auto server = proxyServer::listen(
      options.port, [parts](incomingRequest& request, responseSink& sink) { parts->routes->serve(request, sink); },
      options.limits);
  if (!server) return std::unexpected(wrapError(formatText("本机代理端口 %d 无法使用：%%w", options.port), server.error()));

  std::shared_ptr<apiProxy> proxy(new apiProxy());
  proxy->port_ = (*server)->port();
  proxy->token_ = hexEncode(platform::randomBytes(kTokenBytes));
  proxy->logger_ = logger;
  parts->token = proxy->token_;
  createParts(*parts, baseURL, key, logger, options, proxy->origin());
  parts->forwarder = std::make_unique<reverseProxy>(
      *upstream, std::string(key), logger,
      [transport = parts->transport](proxyRequest& request) { return transport->roundTrip(request); },
      stagesFor(*parts, logger));
  parts->routes = std::make_unique<routeTable>(proxy->port_, proxy->token_);
  registerRoutes(*parts->routes, *parts);

  proxy->store_ = parts->store;
  proxy->startedAt_ = platform::unixMillisNow();
  proxy->server_ = std::move(*server);
  parts->policies->start(proxy->done_);
  std::string target = formatText("version=%s target=%s://%s%s", std::string(kVersion).c_str(), upstream->scheme.c_str(),
                                  upstream->host.c_str(), upstream->path.c_str());
  proxy->serving_ = std::jthread([server = proxy->server_.get(), logger, target] {
    logEvent(logger, "proxy.started", target);
    Error end = server->serve();
    if (end.kind != ErrorKind::closed) logEvent(logger, "proxy.stopped", end.message);
  });
  return proxy;
}

}  // namespace varevo
