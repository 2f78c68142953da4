// Maps one call ring by name, creating and stamping it when it does not exist.
// Not thread safe: one owner opens and closes it; the mapped `Shared` itself
// is what other threads and processes use.
#pragma once

#include "call/shared.h"

namespace tq::call {

class Mapping {
public:
    Mapping() = default;
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // Maps the object `name`, creating it (owner-only) when missing. True when
    // `shared` now points at a valid ring; false with `shared` null otherwise.
    // Never unlinks: a ring outlives every process and keeps its counters.
    bool open(const char* name);
    void close();

    Shared* shared = nullptr;
};

}  // namespace tq::call
