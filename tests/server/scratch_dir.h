// A scratch folder for a test, removed with everything in it at the end.
#pragma once

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tq::server::test {

class ScratchDir {
public:
    ScratchDir() {
        gchar* d = g_dir_make_tmp("tq-server-XXXXXX", nullptr);
        root = d;
        g_free(d);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string operator/(const std::string& rel) const { return root + "/" + rel; }
    // Writes `text` to `rel`, making its folders.
    std::string write(const std::string& rel, const std::string& text) const {
        const std::string path = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    void link(const std::string& target, const std::string& rel) const {
        std::filesystem::create_directories(std::filesystem::path(*this / rel).parent_path());
        std::filesystem::create_symlink(target, *this / rel);
    }

    std::string root;
};

}  // namespace tq::server::test
