// The strict decoder against libsodium's on the same texts: valid texts of
// every length around the block size, and every byte value put at positions
// inside and outside the fast blocks must give the same bytes or the same refusal.
#include <gtest/gtest.h>

#include <random>

#include <sodium.h>

#include "app/base64.h"

namespace tq::app {
namespace {

// libsodium alone, strict, and refusing bytes above 0x7F (which it would read
// through their low bits): the reference.
bool reference(const std::string& text, std::vector<uint8_t>& out) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) {
            out.clear();
            return false;
        }
    out.assign(text.size() / 4 * 3 + 3, 0);
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        out.clear();
        return text.empty();
    }
    out.resize(len);
    return true;
}

TEST(Base64Blocks, AgreesWithLibsodium) {
    std::mt19937 random(7);
    std::vector<uint8_t> expected, got;
    for (size_t n = 0; n <= 200; ++n) {
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        std::string text;
        base64::encode(bytes.data(), bytes.size(), text);
        ASSERT_TRUE(base64::decode(text, got)) << n;
        ASSERT_EQ(got, bytes) << n;

        for (int trial = 0; trial < 40 && !text.empty(); ++trial) {
            std::string bad = text;
            bad[random() % bad.size()] = static_cast<char>(random() % 256);
            const bool ok = reference(bad, expected);
            ASSERT_EQ(base64::decode(bad, got), ok) << bad;
            ASSERT_EQ(got, expected) << bad;
        }
    }
    // Every byte value where the fast path reads it, and where libsodium does.
    for (const size_t at : {40, 90}) {
        for (int c = 0; c < 256; ++c) {
            std::string text(96, 'A');
            text[at] = static_cast<char>(c);
            const bool ok = reference(text, expected);
            ASSERT_EQ(base64::decode(text, got), ok) << c;
            ASSERT_EQ(got, expected) << c;
            if (c == 0xA1) {
                EXPECT_FALSE(ok);
            }
        }
    }
}

}  // namespace
}  // namespace tq::app
