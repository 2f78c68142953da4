// The shape rules for the texts a participant sends: room and key are checked
// (refused when outside them), names and takes are cleaned (never refused).
// Inputs are valid UTF-8 (the JSON parser refuses anything else).
#pragma once

#include <string>
#include <string_view>

namespace tq::server {

// 6–64 characters of A–Z a–z 0–9 _ -, or a keyed room.
bool isValidRoom(std::string_view room);
// "~" and 22 characters of A–Z a–z 0–9 _ - (see roomOfKey).
bool isKeyedRoom(std::string_view room);
// 8–128 characters of printable ASCII.
bool isValidKey(std::string_view key);
// A rejoin token as the server makes them: 32 lower-case hex digits.
bool isValidToken(std::string_view token);

// Control characters (C0, DEL, C1) removed, cut to `maxChars` code points.
std::string cleanText(std::string_view text, std::size_t maxChars);
// Cleaned, trimmed of white space, at most 64 characters; empty → "Guest".
std::string cleanName(std::string_view name);
// Cleaned, at most 96 characters.
std::string cleanTake(std::string_view take);

}  // namespace tq::server
