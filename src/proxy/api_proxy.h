// The running local proxy: its loopback server, the objects each start creates (image store,
// activity tracker, compatibility transport, route memory, routing policy manager, smart
// router), its one-shot stop signal and its access token.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/build_constants.h"
#include "common/error.h"
#include "common/logger.h"
#include "common/stop_signal.h"
#include "images/image_store.h"
#include "proxy/proxy_server.h"

namespace varevo {

struct apiProxyOptions {
  int port = kProxyPort;  // 0: any free port
  // The image store's folder; imageStorageDirectory() when absent.
  std::optional<std::string> imageFolder;
  // Where the routing policy is published, and its cache; routingPolicyCachePath() when absent.
  std::string distributionOrigin = std::string(kDistributionOrigin);
  std::optional<std::string> policyCachePath;
  // Time-outs and caps of the loopback server.
  serverLimits limits;
};

class apiProxy {
 public:
  ~apiProxy();
  apiProxy(const apiProxy&) = delete;
  apiProxy& operator=(const apiProxy&) = delete;

  // Once: raises `done`, then closes the listener and every open connection at once, streams in
  // progress included. Later calls do nothing.
  void close();

  // Raised exactly once, when the proxy is closed.
  const stopSignal& done() const { return done_; }
  const std::shared_ptr<imageStore>& store() const { return store_; }
  int64_t startedAt() const { return startedAt_; }  // Unix milliseconds
  const Logger& logger() const { return logger_; }
  // The per-start random token that the data routes under /halcyra/ require.
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;

 private:
  apiProxy() = default;
  friend Result<std::shared_ptr<apiProxy>> startAPIProxy(std::string_view baseURL, std::string_view key, Logger logger,
                                                         apiProxyOptions options);

  stopSignal done_;
  std::once_flag once_;
  std::shared_ptr<imageStore> store_;
  int64_t startedAt_ = 0;
  Logger logger_;
  std::string token_;
  int port_ = 0;
  std::unique_ptr<proxyServer> server_;
  std::jthread serving_;  // after server_: ends before it
};

// Starts a proxy toward the upstream `baseURL` that puts `key` on every forwarded request. The
// listener opens before this returns, so a busy port is reported here: "中转 API 地址无效" for a
// base URL that is not http(s) with a host, "本机代理端口 %d 无法使用：%w" when listening fails.
Result<std::shared_ptr<apiProxy>> startAPIProxy(std::string_view baseURL, std::string_view key, Logger logger,
                                                apiProxyOptions options = {});

}  // namespace varevo
