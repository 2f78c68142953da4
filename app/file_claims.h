// Which file key owns which file name in a recording folder, so two keys whose
// names agree (two guests with the same display name and take, two kinds with
// one extension) never write into one file. The first key to ask for a name
// owns it; a later key gets "<stem> (2).<ext>", "(3)", ... The claims are kept
// in the folder's ".tqcall-files.json", so after a restart every key finds the
// same file again and a resumed upload continues it.
//
// Main thread only (the recording receiver, when it opens a file).
#pragma once

#include <string>

namespace tq::app {

// The file name `key` uses in `folder` for the wanted `name` ("stem.ext"),
// recording the claim when it is new. A claims file that cannot be read
// counts as empty.
std::string claimFileName(const std::string& folder, const std::string& name, const std::string& key);

}  // namespace tq::app
