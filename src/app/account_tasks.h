// The account panel's background work: the relay sign-in, a provider's models and the external
// API's models. Each runs on its own task and reports only through the poster it is given.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/ui_update.h"
#include "platform/http_client.h"

namespace varevo {

// Signs in, then loads the account's subscriptions, keys and usage. Ends with AccountDone and
// either the Account or the Error.
void runAccountLogin(const std::string& username, const std::string& password, std::string_view relayOrigin,
                     const updatePoster& post,
                     std::shared_ptr<platform::httpClient> client = platform::defaultHttpClient());

// The models of one provider group at the relay's API, with its key. Posts no Done: it never made
// anything busy.
void runProviderModelFetch(const std::string& provider, const std::string& key, std::string_view relayOrigin,
                           const updatePoster& post,
                           std::shared_ptr<platform::httpClient> client = platform::defaultHttpClient());

// The models of the typed external API. Ends with Done.
void runModelFetch(const std::string& baseURL, const std::string& key, const updatePoster& post,
                   std::shared_ptr<platform::httpClient> client = platform::defaultHttpClient());

}  // namespace varevo
