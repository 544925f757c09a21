#include "platform/socket_watch.h"

#include <winsock2.h>
#include <windows.h>

#include <vector>

// Differs from the POSIX twin in the calls only: WSAPoll and ioctlsocket for poll and ioctl, and
// the handle's inherit flag for FD_CLOEXEC.
namespace varevo::platform {

bool waitForSocketNews(std::span<socketWatchItem> items, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> descriptors(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    descriptors[i].fd = static_cast<SOCKET>(items[i].socket);
    descriptors[i].events = POLLRDNORM;
    descriptors[i].revents = 0;
  }
  int ready = ::WSAPoll(descriptors.data(), static_cast<ULONG>(descriptors.size()), static_cast<INT>(timeout.count()));
  if (ready == SOCKET_ERROR) return false;
  for (size_t i = 0; i < items.size() && ready > 0; ++i) {
    SHORT events = descriptors[i].revents;
    if (events == 0) continue;
    if (events & (POLLHUP | POLLERR | POLLNVAL)) {
      items[i].hungUp = true;
      continue;
    }
    u_long waiting = 0;
    if (::ioctlsocket(descriptors[i].fd, FIONREAD, &waiting) != 0 || waiting == 0) {
      items[i].hungUp = true;
    } else {
      items[i].hasData = true;
    }
  }
  return true;
}

socketReceiver::socketReceiver(nativeSocket socket, std::chrono::milliseconds wait) : socket_(socket), wait_(wait) {}

socketReceiver::receipt socketReceiver::receive(std::span<char> into) {
  WSAPOLLFD descriptor{static_cast<SOCKET>(socket_), POLLRDNORM, 0};
  int ready = ::WSAPoll(&descriptor, 1, static_cast<INT>(wait_.count()));
  if (ready == 0) return {0, true};
  if (ready == SOCKET_ERROR) return {0, false};
  int count = ::recv(static_cast<SOCKET>(socket_), into.data(), static_cast<int>(into.size()), 0);
  return {count > 0 ? static_cast<size_t>(count) : 0, false};
}

void shutdownSocket(nativeSocket socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void keepSocketFromChildProcesses(nativeSocket socket) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace varevo::platform
