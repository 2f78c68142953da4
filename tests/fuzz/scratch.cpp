/*
 * Keeps one temporary folder on disk, whose path the constructor stores and the other methods work
 * from. Setup, emptying and listing end in fail() on an error, so callers have no result to check.
 */
#include "scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace tq::fuzz {

Scratch::Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tq-fuzz.XXXXXX";
    // mkdtemp fills in the X's in place, so pattern then holds the real name, such as
    // /tmp/tq-fuzz.a1B2c3.
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make the scratch folder " + pattern);
    dir = pattern;
}

Scratch::~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

void Scratch::clear() const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) fs::remove_all(entry.path(), error);
    if (error) fail("cannot empty " + dir + ": " + error.message());
}

std::vector<std::string> Scratch::entries() const {
    std::vector<std::string> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        out.push_back(fs::relative(it->path(), dir).string());
    // An error also ends the walk, so this check stops a partial list passing as complete.
    if (error) fail("cannot list " + dir + ": " + error.message());
    return out;
}

void fail(const std::string& text) {
    std::fprintf(stderr, "fuzz invariant: %s\n", text.c_str());
    std::abort();
}

}  // namespace tq::fuzz
