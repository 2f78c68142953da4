// The JSON type the engine shares with TQ Call's core (field order kept).
#pragma once

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace tq::engine {
using Json = nlohmann::ordered_json;

// A JSON number that is a whole, non-negative value below `limit` (browsers
// write large integers as doubles): false for anything else.
inline bool readWholeNumber(const Json& v, uint64_t& out, double limit = 18446744073709551616.0) {
    if (v.is_number_unsigned()) {
        out = v.get<uint64_t>();
        return true;
    }
    if (!v.is_number_float()) return false;  // negative integers, and other kinds
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= limit) return false;
    out = static_cast<uint64_t>(d);
    return true;
}
}  // namespace tq::engine
