#include "images/sse_event_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text.h"

namespace varevo {

namespace {

constexpr size_t kInitialInputBytes = 65536;
// An event stream that stays quiet holds no more than its first events need.
constexpr size_t kFirstInputBytes = 4096;
constexpr size_t kMinReadSpace = 16384;
constexpr std::string_view kDataField = "data:";
constexpr const char* kLineTooLong = "事件流的一行超过 64 MiB";

}  // namespace

std::string sseData(std::span<const std::string_view> lines) {
  std::string data;
  bool first = true;
  for (std::string_view line : lines) {
    if (!line.starts_with(kDataField)) continue;
    if (!first) data += '\n';
    data += trimSpace(line.substr(kDataField.size()));
    first = false;
  }
  return data;
}

void writeSSEBlock(std::string& out, std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  out += '\n';
}

std::string_view trimSSEValue(std::string_view text) {
  auto asciiSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && asciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && asciiSpace(text.back())) text.remove_suffix(1);
  if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80)) {
    return text;
  }
  return trimSpace(text);
}

std::span<char> sseEventReader::inputSpace() {
  if (capacity_ - filled_ < kMinReadSpace) {
    compact();
    reserveInput(kMinReadSpace);
  }
  return {input_.get() + filled_, capacity_ - filled_};
}

// Makes room for `free` more bytes after those in use, doubling the buffer as often as needed.
void sseEventReader::reserveInput(size_t free) {
  if (input_ && capacity_ - filled_ >= free) return;
  size_t capacity = std::max(kFirstInputBytes, capacity_ * 2);
  while (capacity - filled_ < free) capacity *= 2;
  auto* grown = static_cast<char*>(std::realloc(input_.get(), capacity));
  if (!grown) throw std::bad_alloc();
  (void)input_.release();
  input_.reset(grown);
  capacity_ = capacity;
}

void sseEventReader::freeBytes::operator()(char* bytes) const { std::free(bytes); }

// Moves the bytes the current event still needs to the front of the buffer.
void sseEventReader::compact() {
  size_t shift = eventStart_;
  if (shift == 0) return;
  std::memmove(input_.get(), input_.get() + shift, filled_ - shift);
  filled_ -= shift;
  lineStart_ -= shift;
  searched_ -= shift;
  eventStart_ = 0;
  for (lineSpan& line : lines_) line.start -= shift;
}

void sseEventReader::releaseConsumedInput() {
  std::string().swap(joined_);
  compact();
  if (capacity_ <= kInitialInputBytes || filled_ > kInitialInputBytes) return;
  auto* shrunk = static_cast<char*>(std::realloc(input_.get(), kInitialInputBytes));
  if (!shrunk) return;
  (void)input_.release();
  input_.reset(shrunk);
  capacity_ = kInitialInputBytes;
}

size_t sseEventReader::takeRegion(std::string_view region, unchangedRun run) {
  size_t unchanged = run ? run(region.substr(0, kMaxSSELineBytes)) : 0;
  std::string_view rest = region.substr(unchanged);
  filled_ = lineStart_ = searched_ = eventStart_ = 0;
  lines_.clear();
  reserveInput(rest.size());
  if (!rest.empty()) std::memcpy(input_.get(), rest.data(), rest.size());
  filled_ = rest.size();
  scanned_ = !rest.empty();
  return unchanged;
}

// Runs longer than a line may be are not asked for: such events are read line by line, where the
// bound is checked.
Result<sseEventReader::piece> sseEventReader::next(unchangedRun run) {
  if (!joined_.empty()) std::string().swap(joined_);
  while (true) {
    if (!scanned_) {
      size_t length = run ? run(unfinished().substr(0, kMaxSSELineBytes)) : 0;
      std::string_view passed(input_.get() + eventStart_, length);
      eventStart_ = lineStart_ = searched_ = eventStart_ + length;
      scanned_ = eventStart_ < filled_;
      if (length) return piece{passed, std::nullopt};
    }
    const void* found = std::memchr(input_.get() + searched_, '\n', filled_ - searched_);
    if (!found) {
      searched_ = filled_;
      if (filled_ - lineStart_ > kMaxSSELineBytes) return fail(kLineTooLong);
      return piece{};
    }
    size_t end = static_cast<const char*>(found) - input_.get();
    if (end - lineStart_ > kMaxSSELineBytes) return fail(kLineTooLong);
    size_t start = lineStart_;
    lineStart_ = searched_ = end + 1;
    if (takeLine(start, end)) {
      event taken = currentEvent(start);
      lines_.clear();
      endEvent();
      return piece{{}, taken};
    }
    if (lines_.empty()) endEvent();
  }
}

std::optional<sseEventReader::event> sseEventReader::lastEvent() {
  if (!joined_.empty()) std::string().swap(joined_);
  if (lineStart_ < filled_) {
    size_t start = lineStart_;
    lineStart_ = searched_ = filled_;
    takeLine(start, filled_);
  }
  if (lines_.empty()) return std::nullopt;
  event taken = currentEvent(filled_);
  lines_.clear();
  endEvent();
  return taken;
}

// Notes the line from `start` to `end` without its carriage returns; true when it is the blank
// line that ends an event.
bool sseEventReader::takeLine(size_t start, size_t end) {
  for (int i = 0; i < 2 && end > start && input_.get()[end - 1] == '\r'; ++i) --end;
  if (end > start) {
    lines_.push_back({start, end - start});
    return false;
  }
  return !lines_.empty();
}

// The event of the lines read, ended by the blank line at `blankLine` (or by the end of input).
sseEventReader::event sseEventReader::currentEvent(size_t blankLine) {
  views_.clear();
  size_t textBytes = 0;
  size_t dataLines = 0;
  for (const lineSpan& line : lines_) {
    std::string_view view(input_.get() + line.start, line.length);
    views_.push_back(view);
    textBytes += line.length + 1;
    if (view.starts_with(kDataField)) ++dataLines;
  }
  // A single data line needs no joining, the usual case.
  std::string_view data;
  if (dataLines == 1) {
    auto line = std::ranges::find_if(views_, [](std::string_view view) { return view.starts_with(kDataField); });
    data = trimSSEValue(line->substr(kDataField.size()));
  } else if (dataLines > 1) {
    joined_ = sseData(views_);
    data = joined_;
  }
  size_t rawStart = lines_.front().start;
  std::string_view asRead;
  if (blankLine < filled_ && blankLine == rawStart + textBytes && input_.get()[blankLine] == '\n') {
    asRead = {input_.get() + rawStart, textBytes + 1};
  }
  return {views_, data, asRead};
}

// The next line starts a new event (after the last one ended or a blank line was skipped).
void sseEventReader::endEvent() {
  eventStart_ = lineStart_;
  scanned_ = false;
}

}  // namespace varevo
