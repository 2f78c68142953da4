#include "app/base64.h"

#include <sodium.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tq::app::base64 {

namespace {

#if defined(__x86_64__)
// Decodes whole 32-character blocks while more than one quantum is left after
// them (padding is only ever in the last one, which libsodium handles), so a
// large payload is not held to libsodium's constant-time pace. The alphabet
// check is exact: any other byte, "=" included, stops the fast path.
// Returns the characters consumed; `bad` when a block holds a foreign byte.
__attribute__((target("avx2"))) std::size_t decodeBlocks(const char* in, std::size_t n, uint8_t* out,
                                                         std::size_t cap, std::size_t& written, bool& bad) {
    // Per-nibble class tables: a byte is in the alphabet exactly when its low-
    // and high-nibble classes share no bit.
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                           0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // What to add to a character to get its 6-bit value, by high nibble ("/" apart).
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                          10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t done = 0;
    written = 0;
    bad = false;
    while (n - done > 36 && written + 24 <= cap) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(s, 4), mask2F);
        const __m256i loNibbles = _mm256_and_si256(s, mask2F);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        if (!_mm256_testz_si256(lo, hi)) {
            bad = true;
            return done;
        }
        const __m256i isSlash = _mm256_cmpeq_epi8(s, mask2F);
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(isSlash, hiNibbles));
        const __m256i values = _mm256_add_epi8(s, roll);
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), gather);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + written + 16), _mm256_extracti128_si256(bytes, 1));
        done += 32;
        written += 24;
    }
    return done;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

long decodeInto(std::string_view text, uint8_t* out, std::size_t cap) {
    if (text.empty()) return 0;
    std::size_t consumed = 0, fast = 0;
#if defined(__x86_64__)
    if (haveAvx2()) {
        bool bad = false;
        consumed = decodeBlocks(text.data(), text.size(), out, cap, fast, bad);
        if (bad) return -1;
    }
#endif
    // libsodium reads a byte above 0x7F through its low bits (0xA1 as "+"):
    // such bytes are never base64.
    for (std::size_t i = consumed; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) > 0x7F) return -1;
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out + fast, cap - fast, text.data() + consumed, text.size() - consumed, nullptr, &len,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return -1;
    // libsodium stops quietly at the first character it cannot use.
    if (end != text.data() + text.size()) return -1;
    return static_cast<long>(fast + len);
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
