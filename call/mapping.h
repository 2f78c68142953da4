// Maps one call ring by name, creating and stamping it when it does not exist.
// Not thread safe: one owner opens and closes it; the mapped `Shared` itself
// is what other threads and processes use.
//
// A mapping remembers which object it maps, so its owner can tell when the
// name was removed and made anew (by hand, by a cleanup, by a process that
// found it missing): the old object lives on for whoever still maps it, but
// newcomers meet on the new one.
#pragma once

#include <sys/types.h>

#include "call/shared.h"

namespace tq::call {

class Mapping {
public:
    Mapping() = default;
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;

    // Maps the object `name`, creating it (owner-only) when missing. True when
    // `shared` now points at a valid ring; false with `shared` null otherwise.
    // Never unlinks: a ring outlives every process and keeps its counters.
    bool open(const char* name);
    void close();
    // True while `name` still names the object mapped here. False when nothing
    // is mapped, or the name is gone or now names another object. Control
    // threads only (three system calls).
    bool isCurrent(const char* name) const;

    Shared* shared = nullptr;

private:
    dev_t device = 0;
    ino_t inode = 0;
};

}  // namespace tq::call
