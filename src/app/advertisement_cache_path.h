// Where the banner's cache lives: ad.json in the application folder.
#pragma once

#include <string>

namespace varevo {

std::string advertisementCachePath();

}  // namespace varevo
