// A body that gives bytes already read from an answer first, then the rest of that answer: for
// answers read in part and then passed on as they are.
#pragma once

#include <memory>
#include <string>

#include "platform/http_client.h"

namespace varevo {

class prefixedBodyReader : public platform::bodyReader {
 public:
  prefixedBodyReader(std::string prefix, std::unique_ptr<platform::bodyReader> rest)
      : prefix_(std::move(prefix)), rest_(std::move(rest)) {}
  ~prefixedBodyReader() override { close(); }

  Result<size_t> read(char* data, size_t size) override {
    if (at_ < prefix_.size()) {
      size_t count = prefix_.copy(data, size, at_);
      at_ += count;
      return count;
    }
    return rest_->read(data, size);
  }
  void close() override { rest_->close(); }

 private:
  std::string prefix_;
  size_t at_ = 0;
  std::unique_ptr<platform::bodyReader> rest_;
};

}  // namespace varevo
