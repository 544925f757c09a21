// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <string>
#include <string_view>

namespace varevo::testing {

class temporaryFolder {
 public:
  temporaryFolder();
  ~temporaryFolder();
  temporaryFolder(const temporaryFolder&) = delete;
  temporaryFolder& operator=(const temporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

}  // namespace varevo::testing
