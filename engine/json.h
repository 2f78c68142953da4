// The JSON type the engine shares with TQ Call's core (field order kept).
#pragma once

#include <nlohmann/json.hpp>

namespace tq::engine {
using Json = nlohmann::ordered_json;
}
