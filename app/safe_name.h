// File and folder names made from user text (guest names, takes, session
// titles, folder texts from the page). None of the results can hold a path
// separator, so every name stays one entry inside its folder. Pure functions,
// any thread.
#pragma once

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

// A file extension: the characters safeName keeps, without blanks; empty
// becomes "bin".
std::string safeExtension(std::string_view text);

}  // namespace tq::app
