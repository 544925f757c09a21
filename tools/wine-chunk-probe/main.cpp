// Measures when plain WinHTTP, with no code of ours between, returns each event of an event
// stream that a loopback server sends every 500 ms: once in chunks and once with a declared
// length, each read in two patterns (WinHttpQueryDataAvailable then WinHttpReadData of what is
// available, and WinHttpReadData of 64 KiB alone). Under Wine, read the first way, each chunk
// comes back only when the size line of the next chunk has arrived, while the same bytes with a
// declared length come back at once: the delay is Wine's chunk decoder. Read the second way, both
// wait for the whole body.
// Run: scripts/wine-run build/windows/tools/wine-chunk-probe/wine-chunk-probe.exe
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using steadyClock = std::chrono::steady_clock;

constexpr int kEvents = 4;
constexpr std::chrono::milliseconds kPace{500};
const steadyClock::time_point kStart = steadyClock::now();

long long sinceStart() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steadyClock::now() - kStart).count();
}

std::string eventText(int n) { return "data: event " + std::to_string(n) + "\n\n"; }

// Answers one request with kEvents events, one every kPace, chunked or with a declared length.
void serveOnce(SOCKET listener, bool chunked) {
  SOCKET client = accept(listener, nullptr, nullptr);
  if (client == INVALID_SOCKET) return;
  char buffer[4096];
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    int got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, got);
  }
  size_t length = 0;
  for (int n = 1; n <= kEvents; ++n) length += eventText(n).size();
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
  head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  send(client, head.data(), static_cast<int>(head.size()), 0);
  for (int n = 1; n <= kEvents; ++n) {
    std::this_thread::sleep_for(kPace);
    std::string body = eventText(n);
    if (chunked) {
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", body.size());
      body = size + body + "\r\n";
    }
    std::printf("  %6lld ms  server sent event %d\n", sinceStart(), n);
    send(client, body.data(), static_cast<int>(body.size()), 0);
  }
  if (chunked) send(client, "0\r\n\r\n", 5, 0);
  shutdown(client, SD_BOTH);
  closesocket(client);
}

void readStream(int port, bool queryFirst) {
  HINTERNET session = WinHttpOpen(L"wine-chunk-probe", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connect = WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
  HINTERNET request = WinHttpOpenRequest(connect, L"GET", L"/stream", nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  if (!request || !WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    std::printf("  request failed: %lu\n", GetLastError());
    return;
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    DWORD wanted = static_cast<DWORD>(buffer.size());
    if (queryFirst) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
      wanted = std::min<DWORD>(available, wanted);
    }
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer.data(), wanted, &got) || got == 0) break;
    std::string text(buffer.data(), got);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::printf("  %6lld ms  client read  \"%s\"\n", sinceStart(), text.c_str());
  }
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connect);
  WinHttpCloseHandle(session);
}

}  // namespace

int main() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  for (bool chunked : {true, false}) {
    for (bool queryFirst : {true, false}) {
      SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
      listen(listener, 1);
      int size = sizeof address;
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
      std::printf("%s, %s:\n", chunked ? "chunked" : "declared length",
                  queryFirst ? "QueryDataAvailable + ReadData" : "ReadData of 64 KiB");
      std::thread server(serveOnce, listener, chunked);
      readStream(ntohs(address.sin_port), queryFirst);
      server.join();
      closesocket(listener);
    }
  }
  WSACleanup();
  return 0;
}
