#include "app/base64.h"

#include <sodium.h>

namespace tq::app::base64 {

long decodeInto(std::string_view text, uint8_t* out, std::size_t cap) {
    if (text.empty()) return 0;
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out, cap, text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return -1;
    // libsodium stops quietly at the first character it cannot use.
    if (end != text.data() + text.size()) return -1;
    return static_cast<long>(len);
}

bool decode(std::string_view text, std::vector<uint8_t>& out) {
    out.resize(decodedCapacity(text));
    const long n = decodeInto(text, out.data(), out.size());
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return n >= 0;
}

void encode(const void* data, std::size_t n, std::string& out) {
    const std::size_t size = sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(size);
    sodium_bin2base64(out.data(), size, static_cast<const unsigned char*>(data), n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(size - 1);  // the terminating NUL
}

}  // namespace tq::app::base64
