#include "proxy/chat_stream_converter.h"

#include <cstring>

#include "common/format.h"
#include "common/log_body.h"
#include "common/text.h"
#include "proxy/chat_chunk_scan.h"

namespace varevo {

namespace {

constexpr std::string_view kNoTextShownText = "模型已返回响应，但没有可显示的文本。";

std::string_view stringOrEmpty(const Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return {};
  return member->get_ref<const std::string&>();
}

int64_t countOf(const Json& object, std::string_view name) {
  if (!object.is_object()) return 0;
  auto member = object.find(name);
  if (member == object.end() || !member->is_number()) return 0;
  if (member->is_number_integer()) return member->get<int64_t>();
  double value = member->get<double>();
  return value > 0 && value < 9e18 ? static_cast<int64_t>(value) : 0;
}

const Json& memberOrNull(const Json& object, std::string_view name) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto member = object.find(name);
  return member == object.end() ? kNull : *member;
}

std::string incompleteReasonFor(std::string_view finishReason) {
  if (finishReason == "length") return "max_output_tokens";
  if (finishReason == "content_filter") return "content_filter";
  return "";
}

// The upstream's own words for an error chunk: its message, else the error value as text.
std::string errorText(const Json& error) {
  std::string_view message = stringOrEmpty(error, "message");
  if (!message.empty()) return safeLogBody(message);
  if (error.is_string()) return safeLogBody(error.get_ref<const std::string&>());
  return safeLogBody(encodeJsonHtmlSafe(error));
}

}  // namespace

responsesUsage chatUsage(const Json& usage) {
  responsesUsage out;
  out.inputTokens = countOf(usage, "prompt_tokens");
  out.outputTokens = countOf(usage, "completion_tokens");
  out.totalTokens = countOf(usage, "total_tokens");
  if (out.totalTokens == 0) out.totalTokens = out.inputTokens + out.outputTokens;
  out.cachedTokens = countOf(memberOrNull(usage, "prompt_tokens_details"), "cached_tokens");
  out.reasoningTokens = countOf(memberOrNull(usage, "completion_tokens_details"), "reasoning_tokens");
  return out;
}

chatStreamConverter::chatStreamConverter(std::string model, std::chrono::system_clock::time_point when)
    : model_(std::move(model)), writer_(model_, when) {}

void chatStreamConverter::feed(std::string_view bytes, std::string& out) {
  while (!bytes.empty() && !ended()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    if (!found) {
      if (line_.size() + bytes.size() > kMaxChatEventBytes) {
        return failWith("line too long", formatText("%s 返回的流式数据过长，回答已中止。", model_.c_str()), out);
      }
      line_.append(bytes);
      return;
    }
    size_t end = static_cast<const char*>(found) - bytes.data();
    if (line_.empty()) {
      takeLine(bytes.substr(0, end), out);
    } else {
      line_.append(bytes.substr(0, end));
      std::string line = std::move(line_);
      line_.clear();
      takeLine(line, out);
    }
    bytes.remove_prefix(end + 1);
  }
}

void chatStreamConverter::finish(std::string& out) {
  if (ended()) return;
  if (!line_.empty()) {
    std::string line = std::move(line_);
    line_.clear();
    takeLine(line, out);
  }
  if (!ended() && hasData_) dispatch(out);
  if (ended()) return;
  if (!finishReason_.empty()) return endNormally(out);
  failWith("stream ended before its last chunk",
           formatText("%s 的回答在完成之前就结束了，内容不完整，请重试。", model_.c_str()), out);
}

void chatStreamConverter::fail(std::string_view cause, std::string& out) {
  if (ended()) return;
  std::string text = safeLogBody(cause);
  failWith(text, formatText("%s 的回答在传输中途中断，内容不完整，请重试。原因：%s", model_.c_str(), text.c_str()), out);
}

void chatStreamConverter::takeLine(std::string_view line, std::string& out) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) {
    if (hasData_) dispatch(out);
    return;
  }
  if (!line.starts_with("data:")) return;  // comments, "event:", "id:" and "retry:" lines
  line.remove_prefix(5);
  if (line.starts_with(' ')) line.remove_prefix(1);
  if (data_.size() + line.size() + 1 > kMaxChatEventBytes) {
    return failWith("event too long", formatText("%s 返回的流式数据过长，回答已中止。", model_.c_str()), out);
  }
  if (hasData_) data_ += '\n';
  data_.append(line);
  hasData_ = true;
}

void chatStreamConverter::dispatch(std::string& out) {
  std::string data = std::move(data_);
  data_.clear();
  hasData_ = false;
  std::string_view text = trimSpace(data);
  if (text.empty()) return;
  if (text == "[DONE]") return endNormally(out);
  takeChunk(text, out);
}

void chatStreamConverter::takeChunk(std::string_view data, std::string& out) {
  if (auto simple = scanSimpleChatChunk(data)) return takeSimpleChunk(*simple, out);
  auto chunk = parseJson(data);
  if (!chunk || !chunk->is_object()) {
    return failWith("malformed chunk: " + safeLogBody(data),
                    formatText("%s 返回了无法解析的流式数据，回答已中止。", model_.c_str()), out);
  }
  const Json& error = memberOrNull(*chunk, "error");
  if (!error.is_null()) {
    std::string said = errorText(error);
    return failWith("error chunk: " + said, formatText("%s 在回答过程中报告错误：%s", model_.c_str(), said.c_str()),
                    out);
  }
  if (!writer_.started()) {
    std::string_view named = stringOrEmpty(*chunk, "model");
    writer_.setModel(named.empty() ? std::string_view(model_) : named);
    writer_.start(out);
  }
  const Json& choices = memberOrNull(*chunk, "choices");
  if (choices.is_array() && !choices.empty() && choices.front().is_object()) {
    const Json& choice = choices.front();
    takeDelta(memberOrNull(choice, "delta"), out);
    std::string_view reason = stringOrEmpty(choice, "finish_reason");
    if (!reason.empty()) finishReason_ = reason;
  }
  if (const Json& usage = memberOrNull(*chunk, "usage"); usage.is_object()) usage_ = chatUsage(usage);
}

// The usual chunk, read without a document: the same steps as below for text and reasoning.
void chatStreamConverter::takeSimpleChunk(const simpleChatChunk& chunk, std::string& out) {
  if (!writer_.started()) {
    writer_.setModel(chunk.model.empty() ? std::string_view(model_) : chunk.model);
    writer_.start(out);
  }
  std::string_view reasoning = chunk.reasoningContent.empty() ? chunk.reasoning : chunk.reasoningContent;
  if (!reasoning.empty()) writer_.reasoning(reasoning, out);
  if (!chunk.content.empty()) writer_.text(chunk.content, out);
  if (!chunk.finishReason.empty()) finishReason_ = chunk.finishReason;
}

void chatStreamConverter::takeDelta(const Json& delta, std::string& out) {
  if (!delta.is_object()) return;
  std::string_view reasoning = stringOrEmpty(delta, "reasoning_content");
  if (reasoning.empty()) reasoning = stringOrEmpty(delta, "reasoning");
  if (!reasoning.empty()) writer_.reasoning(reasoning, out);
  std::string_view content = stringOrEmpty(delta, "content");
  if (!content.empty()) writer_.text(content, out);
  const Json& calls = memberOrNull(delta, "tool_calls");
  if (!calls.is_array()) return;
  for (const Json& call : calls) takeToolCall(call, out);
}

// Pieces of one call share its "index"; without one, a piece with a new id starts the next call
// and any other piece continues the last.
void chatStreamConverter::takeToolCall(const Json& call, std::string& out) {
  if (!call.is_object()) return;
  std::string_view id = stringOrEmpty(call, "id");
  const Json& index = memberOrNull(call, "index");
  std::string key;
  if (index.is_number_integer()) {
    key = std::to_string(index.get<int64_t>());
  } else if (lastCallKey_.empty() || !id.empty()) {
    key = formatText("unindexed-%zu", unindexedCalls_++);
  } else {
    key = lastCallKey_;
  }
  lastCallKey_ = key;
  const Json& function = memberOrNull(call, "function");
  const Json& arguments = memberOrNull(function, "arguments");
  std::string pieces = arguments.is_string()   ? arguments.get<std::string>()
                       : arguments.is_object() ? encodeJsonHtmlSafe(arguments)
                                               : std::string();
  std::string callId(id);
  if (callId.empty()) callId = "call_halcyra_" + key;
  writer_.toolCall(key, callId, stringOrEmpty(function, "name"), pieces, out);
}

void chatStreamConverter::endNormally(std::string& out) {
  writer_.start(out);
  if (!writer_.hasItems()) writer_.text(kNoTextShownText, out);
  writer_.complete(usage_, incompleteReasonFor(finishReason_), out);
}

void chatStreamConverter::failWith(std::string cause, std::string message, std::string& out) {
  if (ended()) return;
  failure_ = std::move(cause);
  writer_.fail(message, out);
}

}  // namespace varevo
