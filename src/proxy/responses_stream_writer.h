// Writes a Responses event stream item by item, as a strict client reads it: "response.created"
// first, each output item added before its parts and deltas and done after them, output indexes
// without gaps, and one closing event ("response.completed", "response.incomplete" or
// "response.failed") whose response lists the whole output, then "data: [DONE]".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace varevo {

// Token counts as the Responses usage object carries them.
struct responsesUsage {
  int64_t inputTokens = 0;
  int64_t outputTokens = 0;
  int64_t totalTokens = 0;
  int64_t cachedTokens = 0;     // input_tokens_details.cached_tokens
  int64_t reasoningTokens = 0;  // output_tokens_details.reasoning_tokens
};

Json usageJson(const responsesUsage& usage);

class responsesStreamWriter {
 public:
  // Ids and created_at come from `when`: "resp_halcyra_N", "msg_halcyra_N", "rs_halcyra_N" and
  // "fc_halcyra_N_I" with N its Unix time in nanoseconds. An empty model reads
  // "halcyra-compatible".
  responsesStreamWriter(std::string_view model, std::chrono::system_clock::time_point when);

  // Names the model; only before start().
  void setModel(std::string_view model);
  // "response.created", once; every other call starts the stream when it has not started.
  void start(std::string& out);

  // A piece of reasoning summary text, streamed in a reasoning item (closing an open message).
  void reasoning(std::string_view delta, std::string& out);
  // A piece of the assistant's text, streamed in a message item (closing an open reasoning item).
  // The first call opens the message even for an empty piece.
  void text(std::string_view delta, std::string& out);
  // A piece of the function call known as `key`: the first piece for a key opens its item
  // (closing an open message or reasoning item); a call id or name that arrives later is kept.
  void toolCall(std::string_view key, std::string_view callId, std::string_view name, std::string_view arguments,
                std::string& out);
  // Ends every open item, in output order.
  void closeOpenItems(std::string& out);

  // Closes the open items and ends the stream: "response.completed", or "response.incomplete"
  // with `incompleteReason` ("max_output_tokens", "content_filter") when it is not empty.
  void complete(const responsesUsage& usage, std::string_view incompleteReason, std::string& out);
  // Ends the stream with "response.failed" carrying `message`; open items stay as they are.
  void fail(std::string_view message, std::string& out);

  bool started() const { return started_; }
  bool ended() const { return ended_; }
  bool hasItems() const { return !items_.empty(); }

 private:
  enum class itemKind { message, reasoning, functionCall };
  struct item {
    itemKind kind;
    std::string id;
    size_t index = 0;
    bool open = true;
    std::string text;  // message text, summary text or arguments
    std::string key;   // function calls: the key the caller names them by
    std::string callId;
    std::string name;
  };

  item& openItem(itemKind kind, std::string id, std::string& out);
  item* openOf(itemKind kind);
  void closeKind(itemKind kind, std::string& out);
  void closeItem(item& entry, std::string& out);
  Json itemJson(const item& entry) const;
  Json responseJson(std::string_view status, const responsesUsage& usage) const;
  void end(std::string_view event, Json response, std::string& out);

  std::string model_;
  std::string responseId_;
  std::string stamp_;  // the N of the ids
  int64_t createdAt_ = 0;
  std::vector<item> items_;
  size_t messages_ = 0;
  size_t reasonings_ = 0;
  size_t functionCalls_ = 0;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace varevo
