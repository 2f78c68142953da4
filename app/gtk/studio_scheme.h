// The bundled studio page, served to WebKit from the page folder under the
// custom scheme "tq-studio": "tq-studio://studio/call/studio" is index.html,
// "tq-studio://studio/<name>" the folder's file <name>. The scheme counts as
// secure (so the page may ask for the microphone and keep IndexedDB) and
// CORS-enabled (so the page may fetch its own files).
//
// The page folder: share/tq-call/studio beside the program's own folder (the
// installed layout, e.g. ~/.local/bin/tq-call and
// ~/.local/share/tq-call/studio) when it holds index.html, else the source
// folder app/studio compiled in, which serves build-tree runs and tests.
//
// Only regular files inside the folder are served, after the symlinks are
// resolved; "..", hidden names, folders, other hosts and missing files are
// refused with an error that names the address. Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace tq::app::gtk {

// The page folder by the rule above.
std::string studioFolder();

// What a request path maps to in `folder`: the file's resolved path, or an
// empty path and the reason it is refused.
struct StudioFile {
    std::string path;
    std::string refusal;
};
StudioFile resolveStudioFile(const std::string& folder, const std::string& host, const std::string& uriPath);

// The MIME type served for a file name, by its extension.
const char* studioMimeType(const std::string& name);

// Registers the scheme on `context` serving `folder`; once per context.
void registerStudioScheme(WebKitWebContext* context, const std::string& folder = studioFolder());

}  // namespace tq::app::gtk
