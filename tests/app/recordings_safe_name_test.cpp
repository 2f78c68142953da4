// Names from user text: what is kept, trimmed, cut and replaced.
#include <gtest/gtest.h>

#include "app/safe_name.h"

namespace tq::app {
namespace {

// The length limit counts characters, not bytes: 59 letters plus two é come back as 59 letters
// plus one é, 61 bytes in all, so a cut never splits a UTF-8 sequence. Input with nothing left
// after filtering, like "%%%", falls back to "Invitado", just as empty input does.
TEST(SafeName, KeepsLettersMarksNumbersAndFourPunctuations) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Ana", "Ana"},
        {"Entrevista: Ana/Luis", "Entrevista AnaLuis"},
        {" \t José María\t ", "José María"},
        {"Jose\xcc\x81", "Jose\xcc\x81"},            // e + combining acute stays one character
        {"\xf0\x9f\x98\x80" "Ana", "Ana"},           // outside the BMP: dropped
        {"\xe2\x9d\xa4\xef\xb8\x8f" "x", "x"},       // a symbol with its variation selector
        {"Ñandú_2-b.c", "Ñandú_2-b.c"},
        {"\xd9\xa1\xd9\xa2", "\xd9\xa1\xd9\xa2"},    // Arabic-Indic digits
        {"../../etc/passwd", "....etcpasswd"},
        {"a\nb\r\\c", "abc"},
        {"\xff\xfe" "x", "x"},                       // invalid UTF-8
        {"%%%", "Invitado"},
        {"", "Invitado"},
        {std::string(70, 'a'), std::string(60, 'a')},
        {std::string(59, 'a') + "\xc3\xa9\xc3\xa9", std::string(59, 'a') + "\xc3\xa9"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed input tells which row
    // failed.
    for (const auto& c : cases) EXPECT_EQ(safeName(c.in), c.out) << c.in;
}

// Dropping the slashes turns "a/../../b" into the single component "a....b". A bare "." or ".."
// would still name a directory, so those get the fallback, even when spaces around them must be
// trimmed first.
TEST(SafeName, FolderNamesNeverLeaveTheRoot) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"2025-03-07 19.30 Entrevista", "2025-03-07 19.30 Entrevista"},
        {"..", "Invitado"}, {".", "Invitado"}, {" .. ", "Invitado"},
        {"../x", "..x"}, {"/etc", "etc"}, {"a/../../b", "a....b"}, {"", "Invitado"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeFolderName(c.in), c.out) << c.in;
}

// Unlike in names, inner spaces go too, and "/" filters down to nothing, so it ends as "bin" like
// an empty extension.
TEST(SafeName, Extensions) {
    const struct {
        std::string in, out;
    } cases[] = {{"mp4", "mp4"}, {"json", "json"}, {"", "bin"}, {"/", "bin"}, {"m p4", "mp4"}, {"../x", "..x"}};
    for (const auto& c : cases) EXPECT_EQ(safeExtension(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tq::app
