// Cutting UTF-8 text by bytes without splitting a character. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace tq::app {

// The longest prefix of `text` of at most `maxBytes` bytes that does not end
// inside a multi-byte sequence.
inline std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

}  // namespace tq::app
