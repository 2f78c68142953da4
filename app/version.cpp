/*
 * Walks both texts one part at a time and stops at the first difference. It goes on until both are
 * used up, and an exhausted text yields 0, so "1.2" equals "1.2.0" and is below "1.2.1".
 */
#include "app/version.h"

#include <cstdint>

namespace tq::app {

namespace {

// Reads the part starting at `pos` and moves `pos` past its dot.
uint64_t nextPart(std::string_view text, std::size_t& pos) {
    uint64_t value = 0;
    bool digits = true;
    for (; pos < text.size() && text[pos] != '.'; ++pos) {
        const char c = text[pos];
        // The first non-digit ends the number, but the scan goes on to the dot: "1b2" reads 1.
        digits = digits && c >= '0' && c <= '9';
        if (digits && value < UINT64_MAX / 10) value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (pos < text.size()) ++pos;
    return value;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        const uint64_t x = nextPart(a, i);
        const uint64_t y = nextPart(b, j);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace tq::app
