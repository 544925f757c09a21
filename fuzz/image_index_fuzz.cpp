// The image index: whatever index.json holds, loading keeps only records whose file exists, and
// the store lists and serves them afterwards.
#include <unistd.h>

#include <filesystem>

#include "fuzz_support.h"
#include "images/image_store.h"
#include "platform/files.h"

using namespace varevo;

namespace {

// One folder for the whole run, with one stored image that index records may name.
const std::string& storeFolder() {
  static const std::string folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("varevo-image-index-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    platform::writeFile((path / "halcyra-0123456789abcdef01234567.png").string(), "png");
    return path.string();
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = storeFolder();
  if (platform::writeFile(platform::joinPath(folder, "index.json"), fuzzing::asText(data, size))) return 0;
  imageStore store(folder, nullptr);
  store.load();
  auto images = store.listForConversation("");
  FUZZ_CHECK(images.size() <= kMaxStoredImages);
  for (const auto& image : images) {
    FUZZ_CHECK(image.FileName == "halcyra-0123456789abcdef01234567.png");
    auto answer = store.serveImage("GET", {}, image.ID, false);
    FUZZ_CHECK(answer.status == 200);
  }
  return 0;
}
