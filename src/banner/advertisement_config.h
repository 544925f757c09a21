// The banner record: the window's one-line advertisement, the document the distribution index
// publishes and the cache file ad.json, with its strict decoding and validation.
#pragma once

#include <string>
#include <string_view>

#include "common/build_constants.h"
#include "common/error.h"

namespace varevo {

struct advertisementConfig {
  bool Enabled = false;         // "enabled"
  std::string Title;            // "title"
  std::string Description;      // "description"
  std::string ButtonText;       // "button_text": validated and kept; the button shows its own caption
  std::string URL;              // "url": the page the button opens
  std::string ImageURL;         // "image_url", left out when empty
  std::string BackgroundColor;  // "background_color", left out when empty

  bool operator==(const advertisementConfig&) const = default;

  // "  title  ·  description"
  std::string labelText() const;
};

// The caption of the banner's button, whatever the document says.
inline constexpr std::string_view kAdvertisementButtonCaption = "点我咨询购买";

// The banner shown before any cache or download: enabled, pointing at the relay's origin.
advertisementConfig defaultAdvertisementConfig(std::string_view relayOrigin = kRelayOrigin);

// Exactly one JSON object with no members but the seven of the record (names matched without
// regard to letter case), then the text checks. On failure the record is all empty.
Result<advertisementConfig> parseAdvertisementConfig(std::string_view bytes);

// Given what follows the first JSON value: nothing but white space is success; a further
// complete value or anything else is refused.
MaybeError ensureJSONEOF(std::string_view rest);

// The record as the cache file holds it: two-space indentation, record order, one line feed.
std::string encodeAdvertisementConfig(const advertisementConfig& config);

}  // namespace varevo
