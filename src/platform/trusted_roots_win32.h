// Trusted roots given as PEM text and the check of a server's certificate against them, for
// the WinHTTP transport when a client names its own roots (tests).
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace varevo::platform {

// An owned certificate store, closed with it.
class certificateStore {
 public:
  certificateStore() = default;
  explicit certificateStore(HCERTSTORE store) : store_(store) {}
  ~certificateStore() {
    if (store_) CertCloseStore(store_, 0);
  }
  certificateStore(const certificateStore&) = delete;
  certificateStore& operator=(const certificateStore&) = delete;
  HCERTSTORE get() const { return store_; }

 private:
  HCERTSTORE store_ = nullptr;
};

// Every certificate of the PEM text, in a store of its own.
Result<std::unique_ptr<certificateStore>> parseRoots(std::string_view pem);

// Whether the server's certificate chains to one of `roots` and names `host`.
MaybeError verifyServerCertificate(PCCERT_CONTEXT certificate, HCERTSTORE roots, const std::wstring& host);

}  // namespace varevo::platform
