// tq-release: the maker's signing of TQ Call packages for the update check.
//   tq-release keygen KEYFILE     a new key pair; the private key goes to KEYFILE
//                                 (0600, never over an existing file), the public
//                                 key to standard output as TQ_UPDATE_PUBLIC_KEY takes it
//   tq-release public KEYFILE     that public key again
//   tq-release sign KEYFILE PACKAGE.deb RELEASES_FOLDER
//                                 signs the package and places it and its ".sig"
//                                 in tq-studio-server's releases folder
// The private key is never printed. Exit status: 0 done, 1 refused or failed, 2 usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/tq_release/key_file.h"
#include "tools/tq_release/publish.h"

namespace {

using namespace tq::release;

int usage() {
    std::fputs("usage: tq-release keygen KEYFILE\n"
               "       tq-release public KEYFILE\n"
               "       tq-release sign KEYFILE PACKAGE.deb RELEASES_FOLDER\n",
               stderr);
    return 2;
}

int fail(const std::string& error) {
    std::fprintf(stderr, "tq-release: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    if (sodium_init() < 0) return fail("libsodium failed to start");
    const std::string command = argv[1], keyFile = argv[2];
    KeyPair key;
    std::string error;
    if (command == "keygen" && argc == 3) {
        if (!makeKey(keyFile, key, error)) return fail(error);
        std::printf("%s\n", publicKeyHex(key).c_str());
        std::fprintf(stderr,
                     "tq-release: private key in %s; keep it offline and never in a repository.\n"
                     "tq-release: build TQ Call with -DTQ_UPDATE_PUBLIC_KEY=<the line above>\n",
                     keyFile.c_str());
        return 0;
    }
    if (command == "public" && argc == 3) {
        if (!readKey(keyFile, key, error)) return fail(error);
        std::printf("%s\n", publicKeyHex(key).c_str());
        return 0;
    }
    if (command == "sign" && argc == 5) {
        if (!readKey(keyFile, key, error)) return fail(error);
        Placed placed;
        if (!publish(key, argv[3], argv[4], placed, error)) return fail(error);
        std::printf("%s/%s\n%s/%s\n", argv[4], placed.package.c_str(), argv[4], placed.signature.c_str());
        std::fprintf(stderr, "tq-release: version %s signed with public key %s\n", placed.version.c_str(),
                     publicKeyHex(key).c_str());
        return 0;
    }
    return usage();
}
