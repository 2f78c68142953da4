// Which file a GET path names, confined to its folder: the static folder at
// "/", the studio page folder (when configured) at "/call/studio" (its
// index.html) and for the top-level names its page asks for ("/main.js") that
// the static folder does not have, and the releases folder at "/releases/"
// (names only). The path arrives percent-decoded (libsoup refuses one that
// decodes to a new ".."); any "." or ".." segment or hidden name is refused
// here too, and the file's real path, symlinks resolved, must lie inside the
// folder's own real path and be a regular file. A folder's index.html serves
// its path with the trailing slash; without it, a redirect adds the slash.
#pragma once

#include <string>

namespace tq::server {

struct Folders {
    std::string staticRoot;
    std::string studioRoot;    // "" when the studio page is not served
    std::string releasesRoot;  // "" when there are no releases
};

struct FileAnswer {
    enum class Kind { file, redirect, notFound } kind = Kind::notFound;
    std::string path;  // the real path of the file, or the redirect's target path
};

FileAnswer findFile(const Folders& folders, const std::string& urlPath);

// The Content-Type for a file name, by its extension.
const char* contentType(const std::string& name);

}  // namespace tq::server
