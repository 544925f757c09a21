// The HTTP transport on libcurl. Each transfer runs on an easy handle inside a multi handle of
// its own (a lane), driven by the thread that waits for the headers or reads the body, so the
// body is pulled from the socket as the caller reads it. Idle lanes are kept per client and
// picked by origin, and each lane's multi handle keeps its idle connections, so requests to the
// same origin reuse them. Unlike WinHTTP, libcurl honours the usual proxy variables of the
// environment; loopback hosts never go through a proxy.
#include <curl/curl.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include "common/text.h"
#include "common/url.h"
#include "platform/header_block.h"
#include "platform/http_transport.h"

namespace varevo::platform {

namespace {

using std::chrono::steady_clock;

// Idle lanes kept per client; beyond this the oldest is closed with its connections.
constexpr size_t kIdleLanes = 16;
// The longest single wait inside libcurl; cancellation and closing wake it earlier.
constexpr int kLongestPollMs = 1000;

void initializeCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The DNS and TLS session caches that all lanes of one client share.
class curlShare {
 public:
  curlShare() : handle_(curl_share_init()) {
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &curlShare::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &curlShare::unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~curlShare() { curl_share_cleanup(handle_); }
  curlShare(const curlShare&) = delete;
  curlShare& operator=(const curlShare&) = delete;

  CURLSH* handle() const { return handle_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<curlShare*>(self)->mutexes_[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<curlShare*>(self)->mutexes_[static_cast<size_t>(data)].unlock();
  }

  CURLSH* handle_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Collects the first failing curl_easy_setopt.
class optionSetter {
 public:
  explicit optionSetter(CURL* easy) : easy_(easy) {}
  template <class Value>
  void operator()(CURLoption option, Value value) {
    CURLcode code = curl_easy_setopt(easy_, option, value);
    if (code != CURLE_OK && !failure_) failure_ = Error(curl_easy_strerror(code));
  }
  const MaybeError& failure() const { return failure_; }

 private:
  CURL* easy_;
  MaybeError failure_;
};

// An easy handle and the multi handle that drives it and keeps its idle connections. The options
// that are the same for every transfer are set once, when the lane is made.
struct curlLane {
  curlLane(CURLSH* share, const std::string& trustedRootsPem) : easy(curl_easy_init()), multi(curl_multi_init()) {
    optionSetter set(easy);
    set(CURLOPT_SHARE, share);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    if (!trustedRootsPem.empty()) {
      curl_blob roots{const_cast<char*>(trustedRootsPem.data()), trustedRootsPem.size(), CURL_BLOB_COPY};
      set(CURLOPT_CAINFO_BLOB, &roots);
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    setupFailure = set.failure();
  }
  ~curlLane() {
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
  }
  curlLane(const curlLane&) = delete;
  curlLane& operator=(const curlLane&) = delete;

  CURL* easy;
  CURLM* multi;
  MaybeError setupFailure;  // of the options set when the lane was made
  std::string origin;       // of the last transfer, whose connection the lane may still hold
};

class lanePool {
 public:
  explicit lanePool(std::string trustedRootsPem) : trustedRootsPem_(std::move(trustedRootsPem)) {}

  // An idle lane that last spoke to `origin`, else any idle lane, else a new one.
  std::unique_ptr<curlLane> take(const std::string& origin) {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if ((*it)->origin != origin) continue;
      auto lane = std::move(*it);
      idle_.erase(std::next(it).base());
      return lane;
    }
    if (!idle_.empty()) {
      auto lane = std::move(idle_.back());
      idle_.pop_back();
      return lane;
    }
    return std::make_unique<curlLane>(share_.handle(), trustedRootsPem_);
  }

  void give(std::unique_ptr<curlLane> lane) {
    std::lock_guard lock(mutex_);
    if (idle_.size() >= kIdleLanes) idle_.pop_front();
    idle_.push_back(std::move(lane));
  }

 private:
  const std::string trustedRootsPem_;
  curlShare share_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<curlLane>> idle_;  // guarded by mutex_; most recently used last
};

// What a transfer needs to know of its URL, read from it once: the origin whose connections a
// lane may hold, and whether the host is a loopback one.
struct urlTarget {
  std::string origin;
  bool loopback = false;
};

urlTarget targetOf(const std::string& url) {
  auto parsed = parseUrl(url);
  if (!parsed) return {url, false};
  return {parsed->scheme + "://" + toLowerAscii(parsed->host()), isLoopbackHost(parsed->hostname)};
}

// One request on a lane and, once its headers have arrived, its body.
class curlTransfer : public bodyReader {
 public:
  curlTransfer(std::shared_ptr<lanePool> pool, const httpExchange& request)
      : pool_(std::move(pool)),
        method_(request.method),
        url_(request.url),
        target_(targetOf(url_)),
        body_(request.body),
        deadline_(request.deadline),
        cancel_(request.cancel) {
    lane_ = pool_->take(target_.origin);
    lane_->origin = target_.origin;
  }
  ~curlTransfer() override { close(); }

  MaybeError start(const headerList& headers) {
    if (auto problem = configure(headers)) {
      release();
      return problem;
    }
    CURLM* multi = lane_->multi;
    wakeOnCancel_.emplace(cancel_, waker{multi});
    CURLMcode code = curl_multi_add_handle(multi, lane_->easy);
    if (code != CURLM_OK) {
      release();
      return Error(curl_multi_strerror(code));
    }
    added_ = true;
    return std::nullopt;
  }

  // Runs until the final status line and header fields have arrived.
  MaybeError awaitHeaders() {
    std::lock_guard lock(driving_);
    auto problem = drive([this] { return headersDone_; }, false);
    if (!problem && !headersDone_) problem = failureCause();
    if (!problem && !headersDone_) {
      long code = 0;
      curl_easy_getinfo(lane_->easy, CURLINFO_RESPONSE_CODE, &code);
      status_ = static_cast<int>(code);
      headersDone_ = true;
    }
    if (problem) {
      release();
      return problem;
    }
    if (finished_ && pending_.empty()) release();
    return std::nullopt;
  }

  int status() const { return status_; }
  const headerList& headers() const { return headers_; }

  Result<size_t> read(char* data, size_t size) override {
    std::lock_guard lock(driving_);
    if (closed_) return fail("http: read on closed response body", ErrorKind::closed);
    if (failure_) return std::unexpected(*failure_);
    if (size == 0) return 0;
    if (pendingAt_ == pending_.size() && lane_) {
      pending_.clear();
      pendingAt_ = 0;
      if (auto problem = drive([this] { return !pending_.empty(); }, true)) return stopWith(*problem);
    }
    if (pendingAt_ < pending_.size()) {
      size_t count = std::min(size, pending_.size() - pendingAt_);
      pending_.copy(data, count, pendingAt_);
      pendingAt_ += count;
      if (pendingAt_ == pending_.size() && finished_ && result_ == CURLE_OK) release();
      return count;
    }
    if (auto problem = failureCause()) return stopWith(*problem);
    release();
    return 0;
  }

  void close() override {
    {
      std::lock_guard lock(laneMutex_);
      closing_ = true;
      if (lane_) curl_multi_wakeup(lane_->multi);
    }
    std::lock_guard lock(driving_);
    closed_ = true;
    release();
  }

 private:
  struct waker {
    CURLM* multi;
    void operator()() const { curl_multi_wakeup(multi); }
  };

  // Sets what differs between transfers; every option that one transfer may set is set again
  // here, so nothing of an earlier transfer on the lane carries over.
  MaybeError configure(const headerList& headers) {
    if (lane_->setupFailure) return lane_->setupFailure;
    optionSetter set(lane_->easy);
    set(CURLOPT_URL, url_.c_str());
    set(CURLOPT_ERRORBUFFER, errorBuffer_.data());
    set(CURLOPT_HEADERFUNCTION, &curlTransfer::onHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &curlTransfer::onBody);
    set(CURLOPT_WRITEDATA, this);
    // For a loopback host, no proxy and no look at the proxy variables of the environment.
    set(CURLOPT_PROXY, target_.loopback ? "" : static_cast<const char*>(nullptr));
    set(CURLOPT_NOPROXY, target_.loopback ? "*" : static_cast<const char*>(nullptr));
    bool sendsBody = setMethod(set);
    fieldList_ = buildFieldList(headers, sendsBody);
    set(CURLOPT_HTTPHEADER, fieldList_.get());
    return set.failure();
  }

  // True when the request carries a body (and so a Content-Length).
  bool setMethod(optionSetter& set) {
    set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    if (method_ == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
      return false;
    }
    set(CURLOPT_NOBODY, 0L);
    if (body_->empty() && method_ != "POST" && method_ != "PUT" && method_ != "PATCH") {
      set(CURLOPT_HTTPGET, 1L);
      if (method_ != "GET") set(CURLOPT_CUSTOMREQUEST, method_.c_str());
      return false;
    }
    set(CURLOPT_POSTFIELDS, body_->data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
    set(CURLOPT_POST, 1L);
    if (method_ != "POST") set(CURLOPT_CUSTOMREQUEST, method_.c_str());
    return true;
  }

  struct fieldListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  using fieldList = std::unique_ptr<curl_slist, fieldListFree>;

  // The caller's fields exactly, and none of libcurl's own defaults.
  static fieldList buildFieldList(const headerList& headers, bool sendsBody) {
    curl_slist* list = nullptr;
    auto append = [&list](const char* line) {
      if (auto* longer = curl_slist_append(list, line)) list = longer;
    };
    std::string line;
    for (const auto& [name, value] : headers.fields()) {
      line.assign(name);
      line.append(value.empty() ? ";" : ": ");
      line.append(value);
      append(line.c_str());
    }
    if (!headers.has("Accept")) append("Accept:");
    if (!headers.has("Expect")) append("Expect:");
    if (sendsBody && !headers.has("Content-Type")) append("Content-Type:");
    return fieldList(list);
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    static_cast<curlTransfer*>(self)->takeResponseLine(std::string_view(data, size * count));
    return size * count;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    static_cast<curlTransfer*>(self)->pending_.append(data, size * count);
    return size * count;
  }

  // Status lines start a block; a blank line ends it. Informational blocks (1xx) are skipped and
  // lines after the final block (trailers) are ignored.
  void takeResponseLine(std::string_view line) {
    if (headersDone_) return;
    if (line.starts_with("HTTP/")) {
      headers_ = headerList();
      auto space = line.find(' ');
      status_ = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
      return;
    }
    if (trimSpace(line).empty()) {
      if (status_ >= 200) headersDone_ = true;
      return;
    }
    takeHeaderLine(headers_, line);
  }

  // Drives libcurl until `ready` holds or the transfer ends; errors are causes.
  template <class Ready>
  MaybeError drive(Ready ready, bool readingBody) {
    while (!ready() && !finished_) {
      if (closing_) return Error("http: read on closed response body", ErrorKind::closed);
      if (cancel_.stop_requested()) return requestCancelled();
      int waitMs = kLongestPollMs;
      if (deadline_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - steady_clock::now());
        if (left.count() <= 0) return readingBody ? timeoutReadingBody() : timeoutAwaitingHeaders();
        waitMs = static_cast<int>(std::min<long long>(waitMs, left.count()));
      }
      int running = 0;
      CURLMcode code = curl_multi_perform(lane_->multi, &running);
      if (code != CURLM_OK) return Error(curl_multi_strerror(code));
      collectResult();
      if (ready() || finished_) break;
      code = curl_multi_poll(lane_->multi, nullptr, 0, waitMs, nullptr);
      if (code != CURLM_OK) return Error(curl_multi_strerror(code));
    }
    return std::nullopt;
  }

  void collectResult() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(lane_->multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      finished_ = true;
      result_ = message->data.result;
    }
  }

  MaybeError failureCause() const {
    if (!finished_ || result_ == CURLE_OK) return std::nullopt;
    std::string text = errorBuffer_[0] ? std::string(errorBuffer_.data()) : curl_easy_strerror(result_);
    return Error(text);
  }

  std::unexpected<Error> stopWith(const Error& cause) {
    failure_ = transportError(method_, url_, cause);
    release();
    return std::unexpected(*failure_);
  }

  // Hands the lane back; a transfer that had not finished loses its connection.
  void release() {
    wakeOnCancel_.reset();
    std::unique_ptr<curlLane> lane;
    {
      std::lock_guard lock(laneMutex_);
      lane = std::move(lane_);
    }
    if (!lane) return;
    if (added_) curl_multi_remove_handle(lane->multi, lane->easy);
    added_ = false;
    fieldList_.reset();
    pool_->give(std::move(lane));
  }

  const std::shared_ptr<lanePool> pool_;
  const std::string method_;
  const std::string url_;
  const urlTarget target_;
  const std::shared_ptr<const std::string> body_;  // libcurl sends it from here
  const httpDeadline deadline_;
  const std::stop_token cancel_;

  std::mutex laneMutex_;             // guards lane_ against close() from another thread
  std::unique_ptr<curlLane> lane_;   // null once released
  std::atomic<bool> closing_{false};
  std::optional<std::stop_callback<waker>> wakeOnCancel_;

  std::mutex driving_;  // held while libcurl runs for this transfer; guards the fields below
  fieldList fieldList_;
  std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
  bool added_ = false;
  bool headersDone_ = false;
  bool finished_ = false;
  bool closed_ = false;
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  headerList headers_;
  std::string pending_;  // body bytes received and not yet read
  size_t pendingAt_ = 0;
  MaybeError failure_;
};

class curlTransport : public httpTransport {
 public:
  explicit curlTransport(const httpClientOptions& options)
      : pool_(std::make_shared<lanePool>(options.trustedRootsPem)) {}

  Result<httpResponse> exchange(const httpExchange& request) override {
    auto transfer = std::make_unique<curlTransfer>(pool_, request);
    if (auto problem = transfer->start(request.headers)) return std::unexpected(*problem);
    if (auto problem = transfer->awaitHeaders()) return std::unexpected(*problem);
    httpResponse response;
    response.status = transfer->status();
    response.headers = transfer->headers();
    response.body = std::move(transfer);
    return response;
  }

 private:
  std::shared_ptr<lanePool> pool_;
};

}  // namespace

std::shared_ptr<httpTransport> makePlatformTransport(const httpClientOptions& options) {
  initializeCurl();
  return std::make_shared<curlTransport>(options);
}

}  // namespace varevo::platform
