// Which file a request path gets, and the update endpoint's choice, on real
// folders: confinement (.., symlinks out, hidden names), folder redirects, the
// studio page, release names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scratch_dir.h"
#include "server/releases.h"
#include "server/static_files.h"

namespace tq::server::test {
namespace {

// The folder tree for the path test: three served folders, and one file outside them that must not
// be reachable by dots or links.
struct Site {
    ScratchDir d;
    Folders folders;
    Site() {
        d.write("www/call/index.html", "guest page");
        d.write("www/call/app.js", "js");
        d.write("www/.hidden", "no");
        d.write("outside.txt", "secret");
        d.write("studio/index.html", "studio page");
        d.write("studio/main.js", "studio js");
        d.write("releases/tq-call_1.0.0_amd64.deb", "deb");
        d.write("www/call/sub/inner.html", "inner");
        d.link(d / "outside.txt", "www/call/leak.txt");
        d.link(d / "studio", "www/call/studio-link");
        d.link("app.js", "www/call/alias.js");  // a link that stays inside is fine
        // The name is a well-formed release name, so the refusal has to come from where the link
        // leads.
        d.link(d / "outside.txt", "releases/tq-call_9.0.0_amd64.deb");
        folders = {d / "www", d / "studio", d / "releases"};
    }
};

TEST(ServerFiles, RequestPathsStayInsideTheirFolders) {
    Site s;
    // Dot segments are refused, not resolved: /call/./app.js is not found although it would lead
    // to a served file, while the doubled slash in /call//app.js is accepted.
    const struct {
        const char* path;
        FileAnswer::Kind kind;
        const char* file;  // relative to the scratch folder, or the redirect target
    } cases[] = {
        {"/call/", FileAnswer::Kind::file, "www/call/index.html"},
        {"/call", FileAnswer::Kind::redirect, "/call/"},
        {"/call/app.js", FileAnswer::Kind::file, "www/call/app.js"},
        {"/call//app.js", FileAnswer::Kind::file, "www/call/app.js"},
        {"/call/alias.js", FileAnswer::Kind::file, "www/call/app.js"},
        {"/call/sub/inner.html", FileAnswer::Kind::file, "www/call/sub/inner.html"},
        {"/call/studio", FileAnswer::Kind::file, "studio/index.html"},
        {"/main.js", FileAnswer::Kind::file, "studio/main.js"},
        {"/releases/tq-call_1.0.0_amd64.deb", FileAnswer::Kind::file, "releases/tq-call_1.0.0_amd64.deb"},
        {"/call/../outside.txt", FileAnswer::Kind::notFound, ""},
        {"/call/sub/../../../outside.txt", FileAnswer::Kind::notFound, ""},
        {"/..", FileAnswer::Kind::notFound, ""},
        {"/call/./app.js", FileAnswer::Kind::notFound, ""},
        {"/call/leak.txt", FileAnswer::Kind::notFound, ""},
        {"/call/studio-link/index.html", FileAnswer::Kind::notFound, ""},
        {"/.hidden", FileAnswer::Kind::notFound, ""},
        {"/call/missing.js", FileAnswer::Kind::notFound, ""},
        {"/call/sub/inner.html/", FileAnswer::Kind::notFound, ""},
        {"/releases/../outside.txt", FileAnswer::Kind::notFound, ""},
        {"/releases/tq-call_9.0.0_amd64.deb", FileAnswer::Kind::notFound, ""},
        {"/releases/", FileAnswer::Kind::notFound, ""},
        {"relative", FileAnswer::Kind::notFound, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const FileAnswer a = findFile(s.folders, c.path);
        EXPECT_EQ(a.kind, c.kind);
        if (c.kind == FileAnswer::Kind::file) {
            // The expected path is made canonical because findFile answers with links resolved:
            // alias.js comes back as app.js. The scratch folder's own path may hold a link too.
            EXPECT_EQ(a.path, std::filesystem::canonical(s.d / c.file).string());
        }
        if (c.kind == FileAnswer::Kind::redirect) {
            EXPECT_EQ(a.path, c.file);
        }
    }
    // An empty studio root switches the studio off: its page and its script, both found above, are
    // now not found.
    s.folders.studioRoot.clear();
    EXPECT_EQ(findFile(s.folders, "/call/studio").kind, FileAnswer::Kind::notFound);
    EXPECT_EQ(findFile(s.folders, "/main.js").kind, FileAnswer::Kind::notFound);
}

TEST(ServerFiles, NewestReleaseHasItsSignature) {
    ScratchDir d;
    // A folder that does not exist and an empty one both mean no release.
    EXPECT_EQ(newestRelease(d / "none"), std::nullopt);
    EXPECT_EQ(newestRelease(d.root), std::nullopt);
    d.write("tq-call_1.4.0_amd64.deb", "a");
    d.write("tq-call_1.4.0_amd64.deb.sig", "s");
    d.write("tq-call_1.10.0_amd64.deb", "newest but unsigned");
    d.write("tq-call_1.9.0_amd64.deb", "b");
    d.write("tq-call_1.9.0_amd64.deb.sig", "s");
    d.write("tq-call_2.0.0_amd64.deb.sig", "signature without a package");
    // Writing a file below this name makes the name itself a folder. It must not be taken for a
    // package, although a signature lies beside it.
    d.write("tq-call_3.0.0_amd64.deb/x.sig", "a folder named like a package");
    d.write("tq-call_3.0.0_amd64.deb.sig", "s");
    d.write("notes.txt", "x");
    // Just 1.4.0 and 1.9.0 have both a package file and a signature, so 1.9.0 wins over the higher
    // numbers that lack one of them.
    auto r = newestRelease(d.root);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "1.9.0");
    EXPECT_EQ(r->file, "tq-call_1.9.0_amd64.deb");
    // This completes 1.10.0, which must now beat 1.9.0; an ordering by text would put 1.9.0
    // higher.
    d.write("tq-call_1.10.0_amd64.deb.sig", "s");
    r = newestRelease(d.root);
    EXPECT_EQ(r->version, "1.10.0");
    // The base address ends in a slash, and the result still has a single one before "releases".
    // Comparing parsed JSON leaves key order and spacing free.
    EXPECT_EQ(nlohmann::json::parse(updateAnswer(*r, "https://studio.example/")),
              (nlohmann::json{{"version", "1.10.0"}, {"url", "https://studio.example/releases/tq-call_1.10.0_amd64.deb"}}));
}

}  // namespace
}  // namespace tq::server::test
