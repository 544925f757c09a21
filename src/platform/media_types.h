// The system's media-type table (the registry's MIME database on Windows, /etc/mime.types
// elsewhere), each backed by a small built-in table of common types.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varevo::platform {

// Extensions with their dot (".png") known for a media type such as "image/png" (parameters and
// letter case ignored), from both tables, sorted.
std::vector<std::string> extensionsForMediaType(std::string_view mediaType);
// The media type of an extension (".png" or "png", any case), empty when unknown. The built-in
// table answers first, so a system table that maps .js or .png oddly cannot change common types.
std::string mediaTypeForExtension(std::string_view extension);

}  // namespace varevo::platform
