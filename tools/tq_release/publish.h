// Signing a package into tq-studio-server's releases folder, as TQ Call
// checks it: the streaming Ed25519 signature (crypto_sign_init/update/
// final_create) of the whole file, 64 bytes in "<name>.sig" beside it. The
// name is the server's, "tq-call_<version>_<arch>.deb", from the package's
// own control fields, so the version offered is the version inside.
//
// Both files are written under hidden temporary names (the server never
// lists those) and linked into place package first, signature last: the
// server offers a release from the moment its signature is there, and an
// existing release is never replaced.
#pragma once

#include <string>

#include "tools/tq_release/key_file.h"

namespace tq::release {

struct Placed {
    std::string package;    // name inside the folder
    std::string signature;  // package + ".sig"
    std::string version;
};

bool publish(const KeyPair& key, const std::string& deb, const std::string& folder, Placed& placed,
             std::string& error);

}  // namespace tq::release
