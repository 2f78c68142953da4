// Helpers for the window tests: a display of their own, a loopback HTTP
// server with the tests' fixture pages, bounded waits on the main loop and
// scripts run in a view for their result.
#pragma once

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tq::test {

// Call first in main(): unless already there, runs this program again under
// `xvfb-run -a` with a scratch HOME and XDG folders and no session bus (a bus
// would make WebKit wait for a desktop portal), and returns its status
// through exit. Listing the tests runs here, without a display.
void runUnderOwnDisplay(int argc, char** argv);

// The environment of a window test run with its home in `home`: HOME and XDG
// folders inside it, no session bus, no accessibility bus, in-memory
// GSettings; "NAME=value", or "-NAME" for one to remove.
std::vector<std::string> scratchEnvironment(const std::string& home);

// An HTTP server on 127.0.0.1 serving fixed pages (and attachments) by path,
// ".js" and ".css" paths as script and style sheet; counts requests per path.
class FixtureServer {
public:
    // Listens on `port` (0: a free one); ok() is false when that fails.
    explicit FixtureServer(std::map<std::string, std::string> pages, unsigned port = 0);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    bool ok() const { return port != 0; }
    // Serves `body` at `path` as an attachment to be saved as `filename`.
    void attachment(const std::string& path, const std::string& body, const std::string& filename) {
        attachments[path] = {body, filename};
    }
    std::string address(const std::string& path) const;
    // Serves `page` at `path` from now on.
    void set(const std::string& path, std::string page) { pages[path] = std::move(page); }
    int requests(const std::string& path) const;
    // Stops listening; a later load fails.
    void stop();

    unsigned port = 0;

private:
    static void handle(SoupServer*, SoupServerMessage*, const char* path, GHashTable*, gpointer self);
    SoupServer* server;
    std::map<std::string, std::string> pages;
    std::map<std::string, std::pair<std::string, std::string>> attachments;  // body, file name
    std::map<std::string, int> counts;
};

// A port on 127.0.0.1 that was free a moment ago and is closed now.
unsigned closedPort();

// A server on 127.0.0.1 that takes connections and never answers: the
// system completes them, nobody reads. Gone with the object.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    unsigned port = 0;  // 0 when it could not listen

private:
    GSocket* socket;
};

// Runs the default main context until `done` holds or `seconds` pass.
bool waitUntil(const std::function<bool()>& done, int seconds = 30);

// The script's result as text ("" on error or after `seconds`).
std::string evaluateForText(WebKitWebView* view, const std::string& script, int seconds = 30);

}  // namespace tq::test
