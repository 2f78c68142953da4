// One decoded picture of a guest's camera, ready to paint: 32-bit pixels in
// the order blue, green, red and one unused byte (cairo's RGB24 on a
// little-endian machine), rows `stride` bytes apart. Immutable once made;
// `keep` holds its memory (the decoder's buffer), so a painter may hold on to
// it as long as it likes. No media library is needed to read one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tq::engine {

struct Picture {
    int width = 0, height = 0, stride = 0;
    const uint8_t* pixels = nullptr;
    std::shared_ptr<const void> keep;
};

// A guest's newest picture (main thread); null: the guest has none now (it
// left, or its peer closed).
using PictureFn = std::function<void(int slot, std::shared_ptr<const Picture> picture)>;

}  // namespace tq::engine
