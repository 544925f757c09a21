// The client of the relay's account API: sign-in, then subscriptions, keys and usage. One client
// per sign-in attempt; the access token lives only in its memory, is never logged and is
// overwritten when the client is destroyed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/build_constants.h"
#include "common/error.h"
#include "common/json.h"
#include "platform/http_client.h"
#include "relay/account_records.h"

namespace varevo {

inline constexpr std::chrono::milliseconds kAccountTimeout = std::chrono::seconds(25);
inline constexpr size_t kAccountBodyCap = 8 * 1024 * 1024;

class accountClient {
 public:
  // Decodes an answer's "data" into the caller's record; called only when "data" is not null.
  using dataDecoder = std::function<MaybeError(const Json& data)>;

  explicit accountClient(std::shared_ptr<platform::httpClient> client = platform::defaultHttpClient(),
                         std::chrono::milliseconds timeout = kAccountTimeout,
                         std::string_view relayOrigin = kRelayOrigin);
  ~accountClient();
  accountClient(const accountClient&) = delete;
  accountClient& operator=(const accountClient&) = delete;

  // Signs in with a user name or e-mail address; on success the client holds the access token.
  Result<accountUser> login(std::string_view username, std::string_view password);

  // Subscriptions, keys, usage and the key per provider. `out` is filled as far as the calls got,
  // also when an error is returned.
  MaybeError entitlements(std::string_view username, std::string_view email, accountEntitlements& out);

  // One call of the account API below relayOrigin + "/api/v1", with the envelope checks.
  MaybeError request(std::string_view method, std::string_view path, const std::optional<Json>& body,
                     const dataDecoder& decodeData);

  bool loggedIn() const { return !accessToken_.empty(); }

 private:
  std::shared_ptr<platform::httpClient> client_;
  std::chrono::milliseconds timeout_;
  std::string apiBase_;
  std::string accessToken_;
};

}  // namespace varevo
