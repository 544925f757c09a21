#include "testing/temp_folder.h"

#include <atomic>
#include <filesystem>
#include <random>

#include <boost/asio/ip/tcp.hpp>

#include "common/format.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace varevo::testing {

namespace {

std::filesystem::path fromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

temporaryFolder::temporaryFolder() {
  static std::atomic<int> counter{0};
  std::random_device random;
  path_ = platform::joinPath(platform::tempDirectory(),
                             formatText("varevo-test-%08x-%d", random(), counter.fetch_add(1)));
  std::filesystem::create_directories(fromUtf8(path_));
}

temporaryFolder::~temporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(fromUtf8(path_), ignored);
}

std::string temporaryFolder::file(std::string_view name) const { return platform::joinPath(path_, name); }

int freeLoopbackPort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context,
                                          {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace varevo::testing
