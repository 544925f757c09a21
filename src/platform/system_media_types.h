// The part of the media-type table that each system provides: the registry's MIME database on
// Windows, /etc/mime.types elsewhere. Types and extensions are lower case, extensions with a dot.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varevo::platform {

std::vector<std::string> systemExtensionsForMediaType(std::string_view mediaType);
std::string systemMediaTypeForExtension(std::string_view extension);

}  // namespace varevo::platform
