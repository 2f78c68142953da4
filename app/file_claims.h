// Which upload owns which file name in a recording folder, so two uploads
// whose names agree (two guests with the same display name and take, two
// kinds with one extension, an upload and the movie rewrapped from another
// upload's MP4) never write into one file. The first owner to ask for a name
// owns it; a later one gets "<stem> (2).<ext>", "(3)", ... The claims are kept
// in the folder's ".tqcall-files.json" (a JSON object, name to owner), so
// after a restart every upload finds the same file again and a resumed upload
// continues it. Every name given fits in 255 bytes: the stem is cut between
// characters to make room for the suffix.
//
// A folder's claims are read once and kept in memory; each new claim is
// added at the end of the file in place (its closing brace moves) and synced
// before the name is used, so thousands of uploads in one folder cost a
// constant time each. The file is the user's alone (0600).
//
// Main thread only (the recording receiver, when it opens a file or starts a
// rewrap).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/message.h"

namespace tq::app {

class FileClaims {
public:
    // The file name the upload `key` uses in `folder` for the wanted `name`
    // ("stem.ext"), recording the claim when it is new. A claims file that
    // cannot be read counts as empty (a cut-off last claim is dropped).
    std::string fileName(const std::string& folder, const std::string& name, const std::string& key);

    // The same for the movie rewrapped from the MP4 of upload `key`: an owner no
    // upload can be.
    std::string movieName(const std::string& folder, const std::string& name, const std::string& key);

    static constexpr const char* kFile = ".tqcall-files.json";

private:
    struct Folder {
        std::map<std::string, Json> claims;  // name to owner
        uint64_t closeAt = 0;  // where the file's closing brace is; 0: write it whole
    };
    std::string claim(const std::string& folder, const std::string& name, const Json& owner);
    Folder& load(const std::string& folder);
    // Adds the claim to the file; false when it could not be written and synced.
    bool append(const std::string& folder, Folder& f, const std::string& name, const Json& owner);
    bool rewrite(const std::string& folder, Folder& f);

    std::map<std::string, Folder> folders;
};

}  // namespace tq::app
