#include "app/advertisement_cache_path.h"

#include "app/application_directory.h"
#include "platform/files.h"

namespace varevo {

std::string advertisementCachePath() { return platform::joinPath(applicationDirectory(), "ad.json"); }

}  // namespace varevo
