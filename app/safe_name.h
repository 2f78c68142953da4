// File and folder names made from user text (guest names, takes, session
// titles, folder texts from the page). None of the results can hold a path
// separator, so every name stays one entry inside its folder. Pure functions,
// any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tq::app {

// Keeps the user-perceived characters whose first UTF-16 unit is a letter,
// mark or number, or one of blank, "-", "." and "_"; trims blanks and tabs at
// both ends; empty becomes "Invitado"; longer than 60 UTF-16 units is cut to 60.
// Invalid UTF-8 is dropped.
std::string safeName(std::string_view text);

// A folder name inside the recordings root: the safe name, except that "." and
// ".." (the folders around it) become "Invitado". Never empty, never holds a
// separator, so it never leads outside the root.
std::string safeFolderName(std::string_view text);

// A file extension: the characters safeName keeps, without blanks, cut to
// its first 16 characters; empty becomes "bin".
std::string safeExtension(std::string_view text);

// Longest file or folder name the file system takes, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
// Bytes kept free in a recording file's name for a " (n)" that tells two
// uploads with one name apart.
constexpr std::size_t kSuffixRoom = 16;

// A recording file's name, "<guest> - <take>[ - info].<ext>", from user text
// (safe names, safe extension). Guest and take share what the extension and
// the suffix room leave of 255 bytes, each cut between characters.
std::string recordingFileName(std::string_view guest, std::string_view take, bool info, std::string_view ext);

}  // namespace tq::app
