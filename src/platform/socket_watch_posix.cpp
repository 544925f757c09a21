#include "platform/socket_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include <vector>

namespace varevo::platform {

bool waitForSocketNews(std::span<socketWatchItem> items, std::chrono::milliseconds timeout) {
  std::vector<pollfd> descriptors(items.size());
  for (size_t i = 0; i < items.size(); ++i) descriptors[i] = {static_cast<int>(items[i].socket), POLLIN | POLLRDHUP, 0};
  int ready = ::poll(descriptors.data(), descriptors.size(), static_cast<int>(timeout.count()));
  if (ready < 0) return false;
  for (size_t i = 0; i < items.size() && ready > 0; ++i) {
    short events = descriptors[i].revents;
    if (events == 0) continue;
    if (events & (POLLHUP | POLLERR | POLLNVAL)) {
      items[i].hungUp = true;
      continue;
    }
    // Readable before the peer's end of stream: bytes are waiting, no need to count them.
    if ((events & POLLRDHUP) == 0) {
      items[i].hasData = true;
      continue;
    }
    // Readable with nothing to read is the end of the stream.
    int waiting = 0;
    if (::ioctl(descriptors[i].fd, FIONREAD, &waiting) != 0 || waiting == 0) {
      items[i].hungUp = true;
    } else {
      items[i].hasData = true;
    }
  }
  return true;
}

socketReceiver::socketReceiver(nativeSocket socket, std::chrono::milliseconds wait) : socket_(socket), wait_(wait) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait_);
  timeval limit{static_cast<time_t>(seconds.count()),
                static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(wait_ - seconds).count())};
  ::setsockopt(static_cast<int>(socket_), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

socketReceiver::receipt socketReceiver::receive(std::span<char> into) {
  ssize_t count = ::recv(static_cast<int>(socket_), into.data(), into.size(), 0);
  if (count > 0) return {static_cast<size_t>(count), false};
  return {0, count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)};
}

void shutdownSocket(nativeSocket socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void keepSocketFromChildProcesses(nativeSocket socket) {
  int descriptor = static_cast<int>(socket);
  int flags = ::fcntl(descriptor, F_GETFD);
  if (flags >= 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace varevo::platform
