// All rule terms of a policy compiled into one automaton (Aho-Corasick over bytes), so that a
// request text is scanned once for every term of every rule, however many terms there are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "routing/routing_policy.h"

namespace varevo {

class routingTermIndex {
 public:
  static std::shared_ptr<const routingTermIndex> build(const std::vector<routingRule>& rules);

  // Whether the index was built from rules with exactly these terms, in this arrangement.
  bool describes(const std::vector<routingRule>& rules) const;

  struct ruleTermsFound {
    bool anyTerm = false;    // a match_any term occurs
    bool allGroups = false;  // the rule has groups and each has a term that occurs
  };
  // One entry per rule, in rule order.
  std::vector<ruleTermsFound> scan(std::string_view lowerText) const;

  // Whether the term set was small enough for the dense transition table.
  bool usesDenseTable() const { return !dense_.empty(); }

 private:
  static constexpr uint32_t kNoNode = UINT32_MAX;
  // Largest dense transition table (nodes times byte classes) built; larger term sets are
  // scanned through the trie's own edges and failure links instead.
  static constexpr size_t kMaxDenseEntries = size_t{1} << 22;

  struct node {
    std::vector<std::pair<unsigned char, uint32_t>> children;  // sorted by byte
    uint32_t failure = 0;
    uint32_t nextOutput = kNoNode;  // nearest node on the failure chain that ends a term
    std::vector<uint32_t> slots;    // conditions satisfied by the terms ending here
  };
  struct ruleShape {
    std::vector<std::string> anyTerms;
    std::vector<std::vector<std::string>> groups;
    uint32_t anySlot = kNoNode;
    std::vector<uint32_t> groupSlots;
    bool emptyGroup = false;
  };

  void addTerm(std::string_view term, uint32_t slot);
  // Links failures and output chains; returns the nodes in breadth-first order.
  std::vector<uint32_t> linkFailures();
  void buildDenseTable(const std::vector<uint32_t>& breadthFirst);
  // Whether reaching the node means some term (other than an empty one) ends here.
  bool endsTerm(uint32_t at) const;
  uint32_t child(uint32_t from, unsigned char byte) const;
  uint32_t step(uint32_t from, unsigned char byte) const;
  // Marks the slots of `at` and of its output chain; returns the number newly satisfied.
  size_t collect(uint32_t at, std::vector<uint8_t>& done, std::vector<uint8_t>& found) const;

  std::vector<ruleShape> rules_;
  std::vector<node> nodes_;
  std::vector<uint8_t> presetSlots_;  // slots satisfied by an empty term
  size_t slotCount_ = 0;
  // Dense automaton: entries are a node's row offset, the top bit set when that node ends terms.
  std::vector<uint32_t> dense_;
  std::vector<uint8_t> byteClass_;
  size_t classCount_ = 0;
};

}  // namespace varevo
