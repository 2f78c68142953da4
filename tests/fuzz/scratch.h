// A scratch folder for a fuzz target: made once per process under $TMPDIR
// (else /tmp), emptied before each input and removed when the process ends
// normally. A crash leaves it for the post-mortem.
#pragma once

#include <string>
#include <vector>

namespace tq::fuzz {

class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const { return dir; }
    std::string operator/(const std::string& name) const { return dir + "/" + name; }

    // Removes everything inside, keeping the folder.
    void clear() const;
    // Every entry inside, relative to the folder, symbolic links not followed.
    std::vector<std::string> entries() const;

private:
    std::string dir;
};

// Writes `text` to standard error and aborts: libFuzzer keeps the input.
[[noreturn]] void fail(const std::string& text);

}  // namespace tq::fuzz
