// Standard base64 (with padding, no line breaks), strict: any character
// outside the alphabet makes the whole text decode to nothing.
// No allocation in decodeInto; thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq::app::base64 {

// Bytes `text` decodes to, for sizing a buffer (an upper bound).
inline std::size_t decodedCapacity(std::string_view text) { return text.size() / 4 * 3 + 3; }

// Decodes into `out` (capacity `cap`); the byte count, or -1 when the text is
// not valid base64 or does not fit.
long decodeInto(std::string_view text, uint8_t* out, std::size_t cap);

// Decodes into `out` (resized); false and `out` empty when the text is invalid.
bool decode(std::string_view text, std::vector<uint8_t>& out);

// Encodes `n` bytes into `out` (resized).
void encode(const void* data, std::size_t n, std::string& out);

}  // namespace tq::app::base64
