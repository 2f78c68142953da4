/*
 * Turns a decoded URL path into a file, a redirect or not found. findFile chooses the root folder
 * and passes the rest to inside, which filters the segments, lets realpath resolve symlinks and
 * compares the result with the root's own real path. Nothing is cached, so each call looks at the
 * disk again.
 */
#include "server/static_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "server/releases.h"

namespace tq::server {

namespace {

// Empty when the path does not exist or cannot be resolved, so callers test for empty instead of
// reading errno.
std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) == nullptr ? std::string() : std::string(buffer);
}

// Segments of a relative path; false for ".", "..", hidden names or a NUL.
bool segmentsOf(const std::string& rel, std::vector<std::string>& out) {
    std::size_t start = 0;
    // With <= the piece after a last slash is visited too; it is empty and skipped, as doubled
    // slashes are: "a//b/" gives a and b.
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        const std::string seg = rel.substr(start, end - start);
        if (!seg.empty()) {
            // A NUL would cut the path short at c_str(), so the file opened would differ from the
            // name checked.
            if (seg[0] == '.' || seg.find('\0') != std::string::npos) return false;
            out.push_back(seg);
        }
        start = end + 1;
    }
    return true;
}

// `rel` inside `root`: a regular file, or a folder's index.html.
FileAnswer inside(const std::string& root, const std::string& rel, bool trailingSlash, const std::string& urlPath) {
    if (root.empty()) return {};
    std::vector<std::string> segs;
    if (!segmentsOf(rel, segs)) return {};
    const std::string base = realPath(root);
    if (base.empty()) return {};
    std::string joined = base;
    for (const std::string& s : segs) joined += "/" + s;
    const std::string real = realPath(joined);
    // The slash after the base matters: with base /srv/www, the path /srv/www2/x shares the first
    // eight characters but differs at the ninth.
    if (real.empty() || (real != base && real.compare(0, base.size() + 1, base + "/") != 0)) return {};
    struct stat st{};
    if (::stat(real.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) {
        // Decided before index.html is looked for, so a folder without one still redirects first
        // and then is not found.
        if (!trailingSlash) return {FileAnswer::Kind::redirect, urlPath + "/"};
        // index.html may itself be a symlink, so it is resolved and compared with the base again.
        const std::string index = realPath(real + "/index.html");
        struct stat ist{};
        if (index.empty() || index.compare(0, base.size() + 1, base + "/") != 0 || ::stat(index.c_str(), &ist) != 0 ||
            !S_ISREG(ist.st_mode))
            return {};
        return {FileAnswer::Kind::file, index};
    }
    if (!S_ISREG(st.st_mode) || trailingSlash) return {};
    return {FileAnswer::Kind::file, real};
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

FileAnswer findFile(const Folders& folders, const std::string& urlPath) {
    if (urlPath.empty() || urlPath[0] != '/') return {};
    if (startsWith(urlPath, "/releases/")) {
        // 10 is the length of "/releases/".
        const std::string name = urlPath.substr(10);
        if (!isReleaseFileName(name)) return {};
        return inside(folders.releasesRoot, name, false, urlPath);
    }
    if (!folders.studioRoot.empty() && (urlPath == "/call/studio" || urlPath == "/call/studio/"))
        return inside(folders.studioRoot, "index.html", false, urlPath);

    const bool slash = urlPath.back() == '/';
    FileAnswer a = inside(folders.staticRoot, urlPath.substr(1), slash, urlPath);
    // One segment only: "/main.js" has no slash after the first and may fall back to the studio
    // folder, "/js/main.js" may not.
    if (a.kind == FileAnswer::Kind::notFound && !folders.studioRoot.empty() && urlPath.find('/', 1) == std::string::npos)
        a = inside(folders.studioRoot, urlPath.substr(1), false, urlPath);
    return a;
}

const char* contentType(const std::string& name) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},           {".svg", "image/svg+xml"},
        {".png", "image/png"},                   {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},                {".wasm", "application/wasm"},
        {".wav", "audio/wav"},                   {".txt", "text/plain; charset=utf-8"},
        {".deb", "application/vnd.debian.binary-package"}};
    for (const auto& [ext, type] : types) {
        const std::string e = ext;
        // The dot is part of the comparison, so "a.mjs" does not match ".js". Case counts, and a
        // name that is nothing but an extension gets the default type.
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return type;
    }
    return "application/octet-stream";
}

}  // namespace tq::server
