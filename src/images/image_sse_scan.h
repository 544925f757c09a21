// The image stream rewrite's fast look at the upstream's bytes: where the events that it forwards
// byte for byte end, and whether a text can hold anything the rewrite must decode.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace varevo {

// How a scan looks at the bytes: one at a time (the reference), or with the vector instructions
// of a processor, 64 bytes a step. Every kernel gives the answers of the scalar one.
enum class sseScanKernel { scalar, sse2, avx2, avx512 };

// The kernels this processor runs, the scalar one first, fastest last.
const std::vector<sseScanKernel>& availableSSEScanKernels();

// Whether `text` holds a byte sequence that can make an event need more than copying: "\r\n",
// "\u", "[D", "_g" or "_G", ".c", ".i", or "se\"". The JSON of an event without one names no
// image generation, has no `response` member, no created, in-progress or completed type and is
// not "[DONE]", however it is spelt; and its lines end in plain line feeds.
bool mayNeedRewrite(std::string_view text);
bool mayNeedRewrite(std::string_view text, sseScanKernel kernel);

// The length of the complete events at the start of `bytes` (which starts where an event does)
// that the rewrite forwards unchanged: each ends with its first "\n\n" and holds no sequence
// that mayNeedRewrite looks for. The run also stops at a blank line where an event should begin,
// which the rewrite drops.
size_t unchangedEventsLength(std::string_view bytes);
size_t unchangedEventsLength(std::string_view bytes, sseScanKernel kernel);

}  // namespace varevo
