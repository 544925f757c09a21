#include "devtools/websocket_client.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devtools/testing/scripted_websocket_server.h"

namespace varevo {
namespace {

using testing::scriptedWebSocketServer;
using testing::websocketPeer;
using ::testing::HasSubstr;

Json replyTo(const testing::receivedFrame& frame, Json result) {
  auto command = Json::parse(frame.payload);
  return Json{{"id", command["id"]}, {"result", std::move(result)}};
}

TEST(WebSocketAccept, MatchesTheExampleOfRfc6455) {
  EXPECT_EQ(websocketAcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(DialWebSocket, RefusesAnythingButLoopbackWsWithoutConnecting) {
  std::atomic<int> handshakes = 0;
  scriptedWebSocketServer server([](websocketPeer&) {}, [&](const std::string& key) {
    ++handshakes;
    return testing::correctHandshakeAnswer(key);
  });
  std::string port = std::to_string(server.port());
  for (std::string url : {"wss://127.0.0.1:" + port + "/x", "http://127.0.0.1:" + port + "/x",
                          "ws://example.com:" + port + "/x", "ws://10.0.0.1:" + port + "/x",
                          "ws://127.0.0.1.example.com:" + port + "/x"}) {
    auto client = dialWebSocket(url);
    ASSERT_FALSE(client) << url;
    EXPECT_EQ(client.error().message, "只接受本机 ws:// DevTools 地址") << url;
  }
  EXPECT_EQ(handshakes, 0);
}

TEST(DialWebSocket, SendsTheOpeningHandshakeWithTheLoopbackOrigin) {
  std::string request;
  scriptedWebSocketServer server([&](websocketPeer& peer) {
    request = peer.request();
    peer.waitForClose();
  });
  auto client = dialWebSocket(server.url("/devtools/page/ABC?x=1"));
  ASSERT_TRUE(client) << client.error().message;
  client->Close();
  server.waitForScripts();
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_THAT(request, ::testing::StartsWith("GET /devtools/page/ABC?x=1 HTTP/1.1\r\nHost: " + host + "\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "));
  EXPECT_THAT(request, HasSubstr("\r\nSec-WebSocket-Version: 13\r\nOrigin: http://" + host + "\r\n\r\n"));
}

TEST(DialWebSocket, FailsOnAWrongAnswerToTheHandshake) {
  struct testCase {
    const char* name;
    testing::handshakeAnswer answer;
    std::string error;
  };
  const testCase cases[] = {
      {"refused", [](const std::string&) { return std::string("HTTP/1.1 403 Forbidden \r\n\r\n"); },
       "WebSocket 握手失败：HTTP/1.1 403 Forbidden"},
      {"wrong accept",
       [](const std::string&) {
         return std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: x\r\n\r\n");
       },
       "WebSocket 服务端校验失败"},
      {"missing accept", [](const std::string&) { return std::string("HTTP/1.1 101 OK\r\nUpgrade: websocket\r\n\r\n"); },
       "WebSocket 服务端校验失败"},
  };
  for (const auto& c : cases) {
    scriptedWebSocketServer server([](websocketPeer&) {}, c.answer);
    auto client = dialWebSocket(server.url());
    ASSERT_FALSE(client) << c.name;
    EXPECT_EQ(client.error().message, c.error) << c.name;
  }
}

TEST(DialWebSocket, KeepsFrameBytesThatArriveWithTheHandshake) {
  scriptedWebSocketServer server([](websocketPeer& peer) { peer.waitForClose(); }, [](const std::string& key) {
    return testing::correctHandshakeAnswer(key) + std::string("\x81\x05hello", 7);
  });
  auto client = dialWebSocket(server.url());
  ASSERT_TRUE(client) << client.error().message;
  auto message = client->readMessage();
  ASSERT_TRUE(message) << message.error().message;
  EXPECT_EQ(*message, "hello");
  client->Close();
}

TEST(WriteFrame, UsesTheShortestLengthFormAndMasksThePayload) {
  struct testCase {
    size_t size;
    uint8_t lengthCode;
  };
  const testCase cases[] = {{0, 0}, {125, 125}, {126, 126}, {65535, 126}, {65536, 127}};
  std::vector<testing::receivedFrame> frames;
  scriptedWebSocketServer server([&](websocketPeer& peer) {
    while (auto frame = peer.readFrame()) frames.push_back(*frame);
  });
  auto client = dialWebSocket(server.url());
  ASSERT_TRUE(client) << client.error().message;
  for (const auto& c : cases) {
    EXPECT_FALSE(client->writeFrame(kOpText, std::string(c.size, 'a' + c.size % 26)));
  }
  client->Close();
  server.waitForScripts();
  ASSERT_EQ(frames.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(frames[i].fin && frames[i].masked) << cases[i].size;
    EXPECT_EQ(frames[i].opcode, kOpText) << cases[i].size;
    EXPECT_EQ(frames[i].lengthCode, cases[i].lengthCode) << cases[i].size;
    EXPECT_EQ(frames[i].payload, std::string(cases[i].size, 'a' + cases[i].size % 26)) << cases[i].size;
  }
  EXPECT_EQ(frames.back().opcode, kOpClose);
  EXPECT_TRUE(frames.back().payload.empty());
}

TEST(Command, FindsItsReplyPastEventsPingsAndFragments) {
  std::vector<Json> commands;
  std::string pong;
  scriptedWebSocketServer server([&](websocketPeer& peer) {
    auto first = peer.readFrame();
    if (!first) return;
    commands.push_back(Json::parse(first->payload));
    peer.sendFrame(kOpText, R"({"method":"Runtime.consoleAPICalled","params":{}})");
    peer.sendFrame(kOpText, "not json at all");
    peer.sendFrame(kOpText, R"({"id":99,"result":{"wrong":true}})");
    peer.sendFrame(kOpPing, "are you there");
    if (auto answer = peer.readFrame()) pong = std::to_string(answer->opcode) + ":" + answer->payload;
    std::string reply = replyTo(*first, {{"value", 42}}).dump();
    peer.sendFrame(kOpText, reply.substr(0, 5), false);
    peer.sendFrame(kOpContinuation, reply.substr(5, 5), false);
    peer.sendFrame(kOpContinuation, reply.substr(10), true);

    auto second = peer.readFrame();
    if (!second) return;
    commands.push_back(Json::parse(second->payload));
    peer.sendFrame(kOpText, Json{{"id", commands.back()["id"]}}.dump());
    peer.waitForClose();
  });
  auto client = dialWebSocket(server.url());
  ASSERT_TRUE(client) << client.error().message;
  auto result = client->command("Runtime.evaluate", {{"expression", "1+1"}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (Json{{"value", 42}}));
  auto empty = client->command("Page.enable", Json::object());
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, Json::object());
  client->Close();
  server.waitForScripts();

  EXPECT_EQ(pong, "10:are you there");
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].dump(), R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1+1"}})");
  EXPECT_EQ(commands[1]["id"], 2);
}

TEST(Command, ReportsTheServersFailures) {
  struct testCase {
    const char* name;
    std::function<void(websocketPeer&, const testing::receivedFrame&)> answer;
    std::string error;
  };
  const testCase cases[] = {
      {"error reply",
       [](websocketPeer& peer, const testing::receivedFrame& frame) {
         auto id = Json::parse(frame.payload)["id"];
         peer.sendFrame(kOpText, Json{{"id", id}, {"error", {{"code", -32601}, {"message", "no <such> method"}}}}.dump());
       },
       R"({"code":-32601,"message":"no \u003csuch\u003e method"})"},
      {"close frame", [](websocketPeer& peer, const testing::receivedFrame&) { peer.sendFrame(kOpClose, "\x03\xe8"); },
       "WebSocket 已关闭"},
      {"oversized frame",
       [](websocketPeer& peer, const testing::receivedFrame&) {
         peer.sendRaw(std::string("\x81\x7f\x00\x00\x00\x00\x01\x00\x00\x01", 10));
       },
       "WebSocket 消息过大：16777217"},
  };
  for (const auto& c : cases) {
    scriptedWebSocketServer server([&](websocketPeer& peer) {
      if (auto frame = peer.readFrame()) c.answer(peer, *frame);
      peer.waitForClose();
    });
    auto client = dialWebSocket(server.url());
    ASSERT_TRUE(client) << client.error().message;
    auto result = client->command("Runtime.evaluate", Json::object());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    client->Close();
  }
}

TEST(ReadMessage, AcceptsAFrameOfExactlySixteenMebibytes) {
  scriptedWebSocketServer server([](websocketPeer& peer) {
    peer.sendFrame(kOpText, std::string(kMaxWebSocketFrame, 'x'));
    peer.waitForClose();
  });
  auto client = dialWebSocket(server.url());
  ASSERT_TRUE(client) << client.error().message;
  auto message = client->readMessage();
  ASSERT_TRUE(message) << message.error().message;
  EXPECT_EQ(message->size(), kMaxWebSocketFrame);
  client->Close();
}

// Reads the frames in `bytes` and joins them as readMessage does, pings skipped: the messages,
// then "<closed>" or "<error: ...>" for what ended the reading.
std::vector<std::string> messagesIn(std::string_view bytes) {
  auto readExact = [&bytes](char* out, size_t count) -> MaybeError {
    if (count > bytes.size()) return Error("end", ErrorKind::closed);
    std::memcpy(out, bytes.data(), count);
    bytes.remove_prefix(count);
    return std::nullopt;
  };
  std::vector<std::string> out;
  websocketMessageJoiner joiner;
  for (;;) {
    auto frame = readWebSocketFrame(readExact);
    if (frame && frame->opcode == kOpPing) continue;
    auto message = frame ? joiner.take(std::move(*frame)) : std::unexpected(frame.error());
    if (!message) {
      out.push_back(message.error().kind == ErrorKind::closed ? "<closed>" : "<error: " + message.error().message + ">");
      return out;
    }
    if (*message) out.push_back(**message);
  }
}

std::string frameOf(uint8_t first, std::string_view payload) {
  return std::string(1, char(first)) + char(payload.size()) + std::string(payload);
}

TEST(WebSocketFrames, JoinFragmentsAndSkipWhatIsNoText) {
  const std::string masked = std::string("\x81\x82", 2) + "\x01\x02\x03\x04" + char('h' ^ 1) + char('i' ^ 2);
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {frameOf(0x81, "one") + frameOf(0x81, "two"), {"one", "two", "<closed>"}},
      {frameOf(0x01, "a") + frameOf(0x89, "ping") + frameOf(0x00, "b") + frameOf(0x80, "c"), {"abc", "<closed>"}},
      {frameOf(0x82, "bin") + frameOf(0x8A, "") + frameOf(0x80, "stray") + frameOf(0x81, "t"), {"t", "<closed>"}},
      {frameOf(0x01, "dropped") + frameOf(0x81, "kept"), {"kept", "<closed>"}},
      {masked, {"hi", "<closed>"}},
      {frameOf(0x81, "x") + frameOf(0x88, "") + frameOf(0x81, "after"), {"x", "<closed>"}},
      {std::string("\x81\x7f\x00\x00\x00\x00\x01\x00\x00\x01", 10), {"<error: WebSocket 消息过大：16777217>"}},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(messagesIn(bytes), expected);
}

TEST(Command, FailsWhenTheDeadlinePassesWithoutAReply) {
  scriptedWebSocketServer server([](websocketPeer& peer) { peer.waitForClose(); });
  auto client = dialWebSocket(server.url(), {.connect = std::chrono::seconds(8), .command = std::chrono::milliseconds(300)});
  ASSERT_TRUE(client) << client.error().message;
  auto started = std::chrono::steady_clock::now();
  auto result = client->command("Runtime.evaluate", Json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::timeout) << result.error().message;
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  client->Close();
}

TEST(DialWebSocket, BoundsAHandshakeThatIsNeverAnswered) {
  scriptedWebSocketServer server([](websocketPeer& peer) { peer.waitForClose(); },
                                 [](const std::string&) { return std::string(); });
  auto client = dialWebSocket(server.url(), {.connect = std::chrono::milliseconds(300)});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, ErrorKind::timeout) << client.error().message;
}

}  // namespace
}  // namespace varevo

namespace varevo {
namespace {

TEST(ReadUntilEnd, HandsOverEveryObjectAndEndsOnCloseOrAtTheStopSignal) {
  scriptedWebSocketServer server([](websocketPeer& peer) {
    peer.sendFrame(kOpText, R"({"method":"Page.loadEventFired","params":{}})");
    peer.sendFrame(kOpText, "[1]");
    peer.sendFrame(kOpText, R"({"id":3,"result":{}})");
    if (peer.request().find("/closing") != std::string::npos) peer.sendFrame(kOpClose, "");
    peer.waitForClose();
  });
  auto closing = dialWebSocket(server.url("/closing"));
  ASSERT_TRUE(closing) << closing.error().message;
  std::vector<Json> messages;
  Error end = closing->readUntilEnd([&](const Json& message) { messages.push_back(message); });
  EXPECT_EQ(end.kind, ErrorKind::closed);
  EXPECT_EQ(messages.size(), 2u);
  closing->Close();

  // A reader with no deadline ends as soon as its stop signal is raised.
  std::stop_source stop;
  auto waiting = dialWebSocket(server.url("/waiting"), {}, stop.get_token());
  ASSERT_TRUE(waiting) << waiting.error().message;
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  end = waiting->readUntilEnd([](const Json&) {});
  raiser.join();
  EXPECT_EQ(end.kind, ErrorKind::cancelled) << end.message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  waiting->Close();
}

}  // namespace
}  // namespace varevo
