#include "routing/term_index.h"

#include <algorithm>

namespace varevo {

namespace {

constexpr uint32_t kEndsTerm = 0x80000000u;

}  // namespace

std::shared_ptr<const routingTermIndex> routingTermIndex::build(const std::vector<routingRule>& rules) {
  std::shared_ptr<routingTermIndex> index(new routingTermIndex());
  index->nodes_.emplace_back();
  for (const auto& rule : rules) {
    ruleShape shape{rule.MatchAny, rule.MatchAllGroups, kNoNode, {}, false};
    if (!rule.MatchAny.empty()) {
      shape.anySlot = static_cast<uint32_t>(index->slotCount_++);
      for (const auto& term : rule.MatchAny) index->addTerm(term, shape.anySlot);
    }
    for (const auto& group : rule.MatchAllGroups) {
      shape.emptyGroup = shape.emptyGroup || group.empty();
      auto slot = static_cast<uint32_t>(index->slotCount_++);
      shape.groupSlots.push_back(slot);
      for (const auto& term : group) index->addTerm(term, slot);
    }
    index->rules_.push_back(std::move(shape));
  }
  index->presetSlots_.resize(index->slotCount_, 0);
  for (uint32_t slot : index->nodes_[0].slots) index->presetSlots_[slot] = 1;
  index->buildDenseTable(index->linkFailures());
  return index;
}

bool routingTermIndex::describes(const std::vector<routingRule>& rules) const {
  if (rules.size() != rules_.size()) return false;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].MatchAny != rules_[i].anyTerms || rules[i].MatchAllGroups != rules_[i].groups) return false;
  }
  return true;
}

void routingTermIndex::addTerm(std::string_view term, uint32_t slot) {
  uint32_t at = 0;
  for (char c : term) {
    auto byte = static_cast<unsigned char>(c);
    uint32_t next = child(at, byte);
    if (next == kNoNode) {
      next = static_cast<uint32_t>(nodes_.size());
      auto& edges = nodes_[at].children;
      edges.insert(std::ranges::lower_bound(edges, byte, {}, &std::pair<unsigned char, uint32_t>::first),
                   {byte, next});
      nodes_.emplace_back();
    }
    at = next;
  }
  nodes_[at].slots.push_back(slot);
}

uint32_t routingTermIndex::child(uint32_t from, unsigned char byte) const {
  const auto& edges = nodes_[from].children;
  auto it = std::ranges::lower_bound(edges, byte, {}, &std::pair<unsigned char, uint32_t>::first);
  return it != edges.end() && it->first == byte ? it->second : kNoNode;
}

// The automaton's move: the longest term prefix that the text read so far ends with.
uint32_t routingTermIndex::step(uint32_t from, unsigned char byte) const {
  for (;;) {
    uint32_t next = child(from, byte);
    if (next != kNoNode) return next;
    if (from == 0) return 0;
    from = nodes_[from].failure;
  }
}

bool routingTermIndex::endsTerm(uint32_t at) const {
  return at != 0 && (!nodes_[at].slots.empty() || nodes_[at].nextOutput != kNoNode);
}

std::vector<uint32_t> routingTermIndex::linkFailures() {
  // Breadth first, so that every failure target (always shallower) is linked before it is used.
  std::vector<uint32_t> order{0};
  for (size_t i = 0; i < order.size(); ++i) {
    uint32_t at = order[i];
    for (auto [byte, next] : nodes_[at].children) {
      uint32_t failure = at == 0 ? 0 : step(nodes_[at].failure, byte);
      nodes_[next].failure = failure;
      const node& target = nodes_[failure];
      nodes_[next].nextOutput = failure != 0 && !target.slots.empty() ? failure : target.nextOutput;
      order.push_back(next);
    }
  }
  return order;
}

void routingTermIndex::buildDenseTable(const std::vector<uint32_t>& breadthFirst) {
  byteClass_.assign(256, 0);
  classCount_ = 1;
  for (const auto& n : nodes_) {
    for (auto [byte, next] : n.children) {
      if (byteClass_[byte] == 0) byteClass_[byte] = static_cast<uint8_t>(classCount_++);
    }
  }
  if (classCount_ > 255 || nodes_.size() * classCount_ > kMaxDenseEntries) {
    byteClass_.clear();
    return;
  }
  // A node's row is its failure's row with its own edges written over it; the root's row starts
  // all zero (back to the root).
  auto entry = [&](uint32_t n) { return static_cast<uint32_t>(n * classCount_) | (endsTerm(n) ? kEndsTerm : 0); };
  dense_.assign(nodes_.size() * classCount_, 0);
  for (uint32_t at : breadthFirst) {
    uint32_t* row = &dense_[at * classCount_];
    if (at != 0) std::copy_n(&dense_[nodes_[at].failure * classCount_], classCount_, row);
    for (auto [byte, next] : nodes_[at].children) row[byteClass_[byte]] = entry(next);
  }
}

size_t routingTermIndex::collect(uint32_t at, std::vector<uint8_t>& done, std::vector<uint8_t>& found) const {
  size_t newly = 0;
  // A node already collected has had its whole output chain collected too.
  for (; at != kNoNode && !done[at]; at = nodes_[at].nextOutput) {
    done[at] = 1;
    for (uint32_t slot : nodes_[at].slots) {
      if (!found[slot]) {
        found[slot] = 1;
        ++newly;
      }
    }
  }
  return newly;
}

std::vector<routingTermIndex::ruleTermsFound> routingTermIndex::scan(std::string_view lowerText) const {
  std::vector<uint8_t> found = presetSlots_;
  size_t missing = static_cast<size_t>(std::ranges::count(found, 0));
  std::vector<uint8_t> done(nodes_.size(), 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(lowerText.data());
  const size_t size = lowerText.size();
  if (!dense_.empty()) {
    const uint32_t* table = dense_.data();
    const uint8_t* classes = byteClass_.data();
    uint32_t row = 0;
    for (size_t i = 0; i < size && missing > 0; ++i) {
      uint32_t entry = table[row + classes[bytes[i]]];
      row = entry & ~kEndsTerm;
      if (entry & kEndsTerm) missing -= collect(static_cast<uint32_t>(row / classCount_), done, found);
    }
  } else {
    uint32_t at = 0;
    for (size_t i = 0; i < size && missing > 0; ++i) {
      at = step(at, bytes[i]);
      if (endsTerm(at)) missing -= collect(at, done, found);
    }
  }

  std::vector<ruleTermsFound> result;
  result.reserve(rules_.size());
  for (const auto& shape : rules_) {
    ruleTermsFound entry;
    entry.anyTerm = shape.anySlot != kNoNode && found[shape.anySlot];
    entry.allGroups = !shape.groupSlots.empty() && !shape.emptyGroup &&
                      std::ranges::all_of(shape.groupSlots, [&](uint32_t slot) { return found[slot] != 0; });
    result.push_back(entry);
  }
  return result;
}

}  // namespace varevo
