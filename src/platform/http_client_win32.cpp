// The HTTP transport on WinHTTP in asynchronous mode. A worker thread per request issues the
// WinHTTP calls and waits for their callbacks; the caller only waits on the state they share, so
// a deadline, a cancellation or closing the body returns at once, and closing the request handle
// makes WinHTTP end the call in flight. The state stays alive for the callbacks until WinHTTP
// reports the handle closing. Unlike libcurl, WinHTTP takes its proxy from the system's WinHTTP
// setting, not the environment; loopback hosts never go through a proxy. Redirects, cookies,
// automatic logon and decompression are off, and one session handle per client keeps
// connections alive.
//
// With trusted roots (tests), WinHTTP's own check ignores only the unknown root; the chain is
// then checked when the request goes out and must end in one of the given roots, for the host.
// WinHTTP sends the request regardless, so a refused server has seen it; only the answer is
// refused. Without trusted roots WinHTTP refuses before sending anything.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/text.h"
#include "common/url.h"
#include "platform/header_block.h"
#include "platform/http_transport.h"
#include "platform/os_error.h"
#include "platform/trusted_roots_win32.h"
#include "platform/wide_text_win32.h"

namespace varevo::platform {

namespace {

constexpr DWORD kReadChunk = 64 * 1024;
constexpr int kConnectTimeoutMs = 30000;

// Header bytes travel through WinHTTP's wide strings one byte per character, so that any byte
// comes out on the wire as it went in.
std::wstring bytesToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(static_cast<wchar_t>(c));
  return out;
}

std::string wideToBytes(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c < 0x100) {
      out.push_back(static_cast<char>(c));
    } else {
      appendUtf8(out, static_cast<char32_t>(c));
    }
  }
  return out;
}

std::string winhttpMessage(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT: return "connect: connection refused";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection reset by peer";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "no such host";
    case ERROR_WINHTTP_TIMEOUT: return "i/o timeout";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "malformed HTTP response";
    case ERROR_WINHTTP_SECURE_FAILURE: return "tls: certificate verification failed";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "operation cancelled";
    default: break;
  }
  HMODULE module = GetModuleHandleW(L"winhttp.dll");
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = std::string(trimSpace(fromWide(std::wstring_view(buffer, length))));
    LocalFree(buffer);
  }
  if (text.empty()) text = formatText("WinHTTP error %lu", static_cast<unsigned long>(code));
  return text;
}

class internetHandle {
 public:
  internetHandle() = default;
  explicit internetHandle(HINTERNET handle) : handle_(handle) {}
  ~internetHandle() { reset(); }
  internetHandle(const internetHandle&) = delete;
  internetHandle& operator=(const internetHandle&) = delete;

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset(HINTERNET handle = nullptr) {
    if (handle_) WinHttpCloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HINTERNET handle_ = nullptr;
};

// Sets one WinHTTP option; `name` says which in the error.
template <class T>
MaybeError setOption(HINTERNET handle, DWORD option, T value, const char* name) {
  if (WinHttpSetOption(handle, option, &value, sizeof value)) return std::nullopt;
  return Error(std::string("WinHttpSetOption(") + name + "): " + winhttpMessage(GetLastError()));
}

// One session per client: WinHTTP keeps its idle connections per session.
struct winhttpSession {
  internetHandle session;
  std::unique_ptr<certificateStore> roots;  // null: the system's store decides
  MaybeError setupError;                    // every request fails with it
};

std::shared_ptr<winhttpSession> openSession(const httpClientOptions& options) {
  auto out = std::make_shared<winhttpSession>();
  out->session.reset(
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                  WINHTTP_FLAG_ASYNC));
  if (!out->session) {
    out->setupError = Error("WinHttpOpen: " + winhttpMessage(GetLastError()));
    return out;
  }
  out->setupError = setOption(out->session.get(), WINHTTP_OPTION_REDIRECT_POLICY,
                              DWORD(WINHTTP_OPTION_REDIRECT_POLICY_NEVER), "redirect policy");
  if (!out->setupError && !options.trustedRootsPem.empty()) {
    auto roots = parseRoots(options.trustedRootsPem);
    if (roots) {
      out->roots = std::move(*roots);
    } else {
      out->setupError = roots.error();
    }
  }
  return out;
}

// Each part of the URL as WinHTTP takes it.
struct winhttpTarget {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
  bool secure = false;
  bool loopback = false;
};

Result<winhttpTarget> targetOf(const std::string& url) {
  auto parsed = parseUrl(url);
  if (!parsed) return std::unexpected(parsed.error());
  winhttpTarget out;
  out.secure = parsed->scheme == "https";
  out.host = toWide(parsed->hostname);
  out.loopback = isLoopbackHost(parsed->hostname);
  out.port = out.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (!parsed->port.empty()) {
    int port = std::atoi(parsed->port.c_str());
    if (port <= 0 || port > 65535) return fail("invalid port " + quoteString(parsed->port));
    out.port = static_cast<INTERNET_PORT>(port);
  }
  std::string path = parsed->rawPath.empty() ? "/" : parsed->rawPath;
  if (!parsed->query.empty()) path += "?" + parsed->query;
  out.pathAndQuery = bytesToWide(path);
  return out;
}

constexpr size_t kReadAhead = 256 * 1024;

// Everything a request shares between the transfer its caller holds, the worker thread that
// issues the WinHTTP calls and WinHTTP's callbacks. The caller only waits on this state, with
// its deadline and cancellation, so it returns at once whatever WinHTTP does; the worker is
// there because Wine's WinHTTP may complete a read inline and then block the calling thread on
// the socket until the next chunk of the body arrives.
struct requestState {
  // Fixed before the worker starts.
  std::shared_ptr<winhttpSession> session;
  std::string method;
  winhttpTarget target;
  headerList fields;
  std::shared_ptr<const std::string> body;  // WinHTTP sends it from here
  std::vector<char> buffer = std::vector<char>(kReadChunk);
  HCERTSTORE roots = nullptr;

  // Calls on the handles are issued, and the handles closed, only under handleMutex, so a
  // handle is never used after it closed. The caller only tries it, never waits for it.
  std::mutex handleMutex;
  internetHandle connect;  // guarded by handleMutex
  internetHandle request;  // guarded by handleMutex

  std::mutex mutex;  // guards everything below; taken after handleMutex, never before it
  std::condition_variable changed;
  bool callDone = false;  // the call in flight completed, with:
  DWORD callError = 0;
  DWORD callCount = 0;
  bool headersReady = false;
  int status = 0;
  headerList headers;
  std::string received;  // body bytes not yet read by the caller, from receivedAt on
  size_t receivedAt = 0;
  bool ended = false;
  MaybeError failure;  // the worker's cause, without method and URL
  std::optional<uint64_t> declaredLength;  // the body's Content-Length, worker only
  uint64_t bodyBytes = 0;                  // body bytes read from WinHTTP, worker only
  MaybeError serverRejected;
  bool abandoned = false;              // the caller gave up: cancelled, out of time or closed
  std::shared_ptr<requestState> self;  // keeps the state for the callbacks until the handle closes

  size_t buffered() const { return received.size() - receivedAt; }

  void complete(DWORD errorCode, DWORD bytes) {
    std::lock_guard lock(mutex);
    callDone = true;
    callError = errorCode;
    callCount = bytes;
    changed.notify_all();
  }

  void wake() {
    std::lock_guard lock(mutex);
    changed.notify_all();
  }

  void checkServer(HINTERNET handle) {
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    MaybeError problem;
    if (!WinHttpQueryOption(handle, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) || !certificate) {
      problem = Error("tls: the server presented no certificate");
    } else {
      problem = verifyServerCertificate(certificate, roots, target.host);
      CertFreeCertificateContext(certificate);
    }
    std::lock_guard lock(mutex);
    if (problem && !serverRejected) serverRejected = problem;
  }

  void closing() {
    std::shared_ptr<requestState> last;  // released after the lock below, perhaps as the final owner
    std::lock_guard lock(mutex);
    last = std::move(self);
  }

  void closeHandles() {
    std::lock_guard lock(handleMutex);
    request.reset();
    connect.reset();
  }
};

Error abandonedError() { return Error("http: request abandoned", ErrorKind::cancelled); }

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* state = reinterpret_cast<requestState*>(context);
  if (!state) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      if (state->roots) state->checkServer(handle);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      state->complete(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      state->complete(0, *static_cast<DWORD*>(info));
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      state->complete(0, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      state->complete(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      state->closing();
      break;
    default:
      break;
  }
}

constexpr DWORD kCallbackEvents = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                  WINHTTP_CALLBACK_FLAG_SEND_REQUEST;

// The worker's side: each step issues one asynchronous call and waits for its callback.
class requestWorker {
 public:
  explicit requestWorker(std::shared_ptr<requestState> state) : state_(std::move(state)) {}

  void run() {
    MaybeError problem = open();
    if (!problem) problem = sendAndReceive();
    if (!problem) problem = streamBody();
    state_->closeHandles();
    std::lock_guard lock(state_->mutex);
    if (problem) {
      state_->failure = problem;
    } else {
      state_->ended = true;
    }
    state_->changed.notify_all();
  }

 private:
  MaybeError open() {
    requestState& state = *state_;
    std::lock_guard lock(state.handleMutex);
    state.connect.reset(WinHttpConnect(state.session->session.get(), state.target.host.c_str(), state.target.port, 0));
    if (!state.connect) return Error(winhttpMessage(GetLastError()));
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                  (state.target.secure ? WINHTTP_FLAG_SECURE : 0);
    state.request.reset(WinHttpOpenRequest(state.connect.get(), bytesToWide(state.method).c_str(),
                                           state.target.pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!state.request) return Error(winhttpMessage(GetLastError()));
    HINTERNET request = state.request.get();
    auto context = reinterpret_cast<DWORD_PTR>(state_.get());
    if (auto error = setOption(request, WINHTTP_OPTION_CONTEXT_VALUE, context, "context value")) return error;
    if (WinHttpSetStatusCallback(request, &onStatus, kCallbackEvents, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      return Error(winhttpMessage(GetLastError()));
    }
    {
      std::lock_guard stateLock(state.mutex);
      state.self = state_;
    }
    if (auto error = setOptions(request)) return error;
    std::wstring lines;
    for (const auto& [name, value] : state.fields.fields()) lines += bytesToWide(name + ": " + value + "\r\n");
    if (!lines.empty() && !WinHttpAddRequestHeaders(request, lines.c_str(), static_cast<DWORD>(lines.size()),
                                                    WINHTTP_ADDREQ_FLAG_ADD)) {
      return Error(winhttpMessage(GetLastError()));
    }
    return std::nullopt;
  }

  MaybeError setOptions(HINTERNET request) {
    if (auto error = setOption(request, WINHTTP_OPTION_DISABLE_FEATURE,
                               DWORD(WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES), "disable feature")) {
      return error;
    }
    if (auto error = setOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, DWORD(WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH),
                               "autologon policy")) {
      return error;
    }
    // The caller's deadline bounds the exchange. WinHTTP's own waits are unbounded but for the
    // connect, since a stream may stay silent for minutes.
    if (!WinHttpSetTimeouts(request, 0, kConnectTimeoutMs, 0, 0)) {
      return Error("WinHttpSetTimeouts: " + winhttpMessage(GetLastError()));
    }
    if (auto error = setOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, DWORD(INFINITE),
                               "receive response timeout")) {
      return error;
    }
    if (state_->target.loopback) {
      WINHTTP_PROXY_INFO direct{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
      if (auto error = setOption(request, WINHTTP_OPTION_PROXY, direct, "proxy")) return error;
    }
    if (state_->roots) {
      return setOption(request, WINHTTP_OPTION_SECURITY_FLAGS, DWORD(SECURITY_FLAG_IGNORE_UNKNOWN_CA),
                       "security flags");
    }
    return std::nullopt;
  }

  // The body goes as the send's optional data, with its whole length, so that WinHTTP can put it
  // on the wire with the head. Wine's WinHTTP still writes the two apart on a socket with Nagle
  // on, so a server that delays its ACK holds each body back ~40 ms there (measured).
  MaybeError sendAndReceive() {
    requestState& state = *state_;
    // WinHTTP only reads the optional data; its parameter is not const.
    void* body = state.body->empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(state.body->data());
    auto sent = call([&state, body](HINTERNET request) {
      return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body,
                                static_cast<DWORD>(state.body->size()), static_cast<DWORD>(state.body->size()),
                                reinterpret_cast<DWORD_PTR>(&state));
    });
    if (!sent) return sent.error();
    if (auto rejected = serverRejected()) return rejected;
    auto received = call([](HINTERNET request) { return WinHttpReceiveResponse(request, nullptr); });
    if (!received) return received.error();
    if (auto rejected = serverRejected()) return rejected;
    return publishHeaders();
  }

  MaybeError streamBody() {
    requestState& state = *state_;
    for (;;) {
      {
        std::unique_lock lock(state.mutex);
        state.changed.wait(lock, [&state] { return state.buffered() < kReadAhead || state.abandoned; });
        if (state.abandoned) return abandonedError();
      }
      auto available = call([](HINTERNET request) { return WinHttpQueryDataAvailable(request, nullptr); });
      if (!available) return available.error();
      if (*available == 0) return endOfBody();
      DWORD wanted = std::min<DWORD>(*available, kReadChunk);
      auto got = call([&state, wanted](HINTERNET request) {
        return WinHttpReadData(request, state.buffer.data(), wanted, nullptr);
      });
      if (!got) return got.error();
      if (*got == 0) return endOfBody();
      state.bodyBytes += *got;
      std::lock_guard lock(state.mutex);
      state.received.append(state.buffer.data(), *got);
      state.changed.notify_all();
    }
  }

  // WinHTTP reports a connection closed before the declared length as a normal end (measured
  // under Wine); the count tells the two apart.
  MaybeError endOfBody() const {
    const requestState& state = *state_;
    if (state.declaredLength && state.bodyBytes < *state.declaredLength) return Error("unexpected EOF");
    return std::nullopt;
  }

  // Issues one call and waits for its completion. Reading only what is available keeps WinHTTP
  // from waiting to fill the buffer.
  template <class Call>
  Result<DWORD> call(Call issue) {
    requestState& state = *state_;
    {
      std::lock_guard handleLock(state.handleMutex);
      if (!state.request) return std::unexpected(abandonedError());
      {
        std::lock_guard lock(state.mutex);
        state.callDone = false;
      }
      if (!issue(state.request.get())) return std::unexpected(Error(winhttpMessage(GetLastError())));
    }
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&state] { return state.callDone || state.abandoned; });
    if (!state.callDone) {
      lock.unlock();
      state.closeHandles();
      return std::unexpected(abandonedError());
    }
    if (state.callError != 0) return std::unexpected(Error(winhttpMessage(state.callError)));
    return state.callCount;
  }

  MaybeError serverRejected() {
    std::lock_guard lock(state_->mutex);
    return state_->serverRejected;
  }

  MaybeError publishHeaders() {
    requestState& state = *state_;
    std::unique_lock handleLock(state.handleMutex);
    if (!state.request) return abandonedError();
    HINTERNET request = state.request.get();
    DWORD code = 0;
    DWORD size = sizeof code;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
      return Error(winhttpMessage(GetLastError()));
    }
    size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Error(winhttpMessage(GetLastError()));
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                             &size, WINHTTP_NO_HEADER_INDEX)) {
      return Error(winhttpMessage(GetLastError()));
    }
    handleLock.unlock();
    raw.resize(size / sizeof(wchar_t));
    headerList fields = parseHeaderBlock(wideToBytes(raw));
    state.declaredLength = bodyLength(static_cast<int>(code), fields);
    std::lock_guard lock(state.mutex);
    state.status = static_cast<int>(code);
    state.headers = std::move(fields);
    state.headersReady = true;
    state.changed.notify_all();
    return std::nullopt;
  }

  // The length the body must have: its Content-Length, unless it is sent in chunks or has no body.
  std::optional<uint64_t> bodyLength(int status, const headerList& fields) const {
    if (state_->method == "HEAD" || status < 200 || status == 204 || status == 304) return std::nullopt;
    if (containsIgnoreCaseAscii(fields.get("Transfer-Encoding").value_or(""), "chunked")) return std::nullopt;
    return declaredContentLength(fields);
  }

  std::shared_ptr<requestState> state_;
};

// The caller's side of one request and, once its headers have arrived, its body.
class winhttpTransfer : public bodyReader {
 public:
  winhttpTransfer(std::shared_ptr<requestState> state, const httpExchange& request)
      : state_(std::move(state)),
        method_(request.method),
        url_(request.url),
        deadline_(request.deadline),
        cancel_(request.cancel) {}
  ~winhttpTransfer() override { close(); }

  // Starts the worker and waits for the final headers.
  MaybeError start() {
    wakeOnCancel_.emplace(cancel_, waker{state_.get()});
    try {
      std::thread([state = state_] { requestWorker(state).run(); }).detach();
    } catch (const std::system_error& problem) {
      return Error(std::string("cannot start the request: ") + problem.what());
    }
    std::unique_lock lock(state_->mutex);
    bool inTime = waitUntil(lock, [this] { return state_->headersReady || state_->failure.has_value(); });
    if (state_->headersReady) {
      status_ = state_->status;
      headers_ = state_->headers;
      return std::nullopt;
    }
    if (state_->failure) return state_->failure;
    lock.unlock();
    abandon();
    if (cancel_.stop_requested()) return requestCancelled();
    return inTime ? abandonedError() : timeoutAwaitingHeaders();
  }

  int status() const { return status_; }
  const headerList& headers() const { return headers_; }

  Result<size_t> read(char* data, size_t size) override {
    std::lock_guard driving(driving_);
    if (closed_) return fail("http: read on closed response body", ErrorKind::closed);
    if (failure_) return std::unexpected(*failure_);
    if (size == 0) return 0;
    std::unique_lock lock(state_->mutex);
    bool inTime = waitUntil(lock, [this] {
      return state_->buffered() > 0 || state_->ended || state_->failure.has_value() || state_->abandoned;
    });
    if (state_->buffered() > 0) {
      size_t count = std::min(size, state_->buffered());
      state_->received.copy(data, count, state_->receivedAt);
      state_->receivedAt += count;
      if (state_->receivedAt == state_->received.size()) {
        state_->received.clear();
        state_->receivedAt = 0;
      }
      state_->changed.notify_all();
      return count;
    }
    if (state_->ended) return 0;
    Error cause = state_->failure ? *state_->failure
                  : state_->abandoned ? Error("http: read on closed response body", ErrorKind::closed)
                  : cancel_.stop_requested() ? requestCancelled()
                  : inTime ? abandonedError()
                  : timeoutReadingBody();
    lock.unlock();
    abandon();
    failure_ = transportError(method_, url_, cause);
    return std::unexpected(*failure_);
  }

  void close() override {
    abandon();
    std::lock_guard driving(driving_);
    closed_ = true;
    wakeOnCancel_.reset();
  }

 private:
  struct waker {
    requestState* state;
    void operator()() const { state->wake(); }
  };

  // Waits until `ready`, the cancellation or the deadline; false when the deadline passed.
  template <class Ready>
  bool waitUntil(std::unique_lock<std::mutex>& lock, Ready ready) {
    auto settled = [&] { return ready() || cancel_.stop_requested(); };
    if (!deadline_) {
      state_->changed.wait(lock, settled);
      return true;
    }
    return state_->changed.wait_until(lock, *deadline_, settled);
  }

  // Tells the worker to stop and closes the request if no call is being issued right now (the
  // worker closes it after that call otherwise). Closing makes WinHTTP end a call in flight.
  void abandon() {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->abandoned) return;
      state_->abandoned = true;
      state_->changed.notify_all();
    }
    std::unique_lock handleLock(state_->handleMutex, std::try_to_lock);
    if (!handleLock.owns_lock()) return;
    state_->request.reset();
    state_->connect.reset();
  }

  const std::shared_ptr<requestState> state_;
  const std::string method_;
  const std::string url_;
  const httpDeadline deadline_;
  const std::stop_token cancel_;
  std::optional<std::stop_callback<waker>> wakeOnCancel_;

  std::mutex driving_;  // one read at a time; guards the fields below
  int status_ = 0;
  headerList headers_;
  bool closed_ = false;
  MaybeError failure_;
};

class winhttpTransport : public httpTransport {
 public:
  explicit winhttpTransport(const httpClientOptions& options) : session_(openSession(options)) {}

  Result<httpResponse> exchange(const httpExchange& request) override {
    if (session_->setupError) return std::unexpected(*session_->setupError);
    auto target = targetOf(request.url);
    if (!target) return std::unexpected(target.error());
    auto state = std::make_shared<requestState>();
    state->session = session_;
    state->method = request.method;
    state->target = std::move(*target);
    state->fields = request.headers;
    state->body = request.body;
    state->roots = state->target.secure && session_->roots ? session_->roots->get() : nullptr;
    auto transfer = std::make_unique<winhttpTransfer>(std::move(state), request);
    if (auto problem = transfer->start()) return std::unexpected(*problem);
    httpResponse response;
    response.status = transfer->status();
    response.headers = transfer->headers();
    response.body = std::move(transfer);
    return response;
  }

 private:
  std::shared_ptr<winhttpSession> session_;
};

}  // namespace

std::shared_ptr<httpTransport> makePlatformTransport(const httpClientOptions& options) {
  return std::make_shared<winhttpTransport>(options);
}

}  // namespace varevo::platform
