// Which upload owns which file name in a recording folder, so two uploads
// whose names agree (two guests with the same display name and take, two
// kinds with one extension, an upload and the movie rewrapped from another
// upload's MP4) never write into one file. The first owner to ask for a name
// owns it; a later one gets "<stem> (2).<ext>", "(3)", ... The claims are kept
// in the folder's ".tqcall-files.json", so after a restart every upload finds
// the same file again and a resumed upload continues it. Every name given
// fits in 255 bytes: the stem is cut between characters to make room for the
// suffix.
//
// Main thread only (the recording receiver, when it opens a file or starts a
// rewrap).
#pragma once

#include <string>

namespace tq::app {

// The file name the upload `key` uses in `folder` for the wanted `name`
// ("stem.ext"), recording the claim when it is new. A claims file that cannot
// be read counts as empty.
std::string claimFileName(const std::string& folder, const std::string& name, const std::string& key);

// The same for the movie rewrapped from the MP4 of upload `key`: an owner no
// upload can be.
std::string claimMovieName(const std::string& folder, const std::string& name, const std::string& key);

}  // namespace tq::app
