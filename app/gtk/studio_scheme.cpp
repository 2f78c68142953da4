/*
 * Answers WebKit's requests for the studio scheme from one folder on disk. registerStudioScheme
 * ties the folder's path to the web context, and serve then runs for each request: it splits the
 * address, lets resolveStudioFile choose a file or a reason to refuse, and finishes the request
 * with the whole file or an error. The path is checked twice, first by its names as text and then
 * by where it really lies once symlinks are resolved.
 */
#include "app/gtk/studio_scheme.h"

#include <glib.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#ifndef TQ_STUDIO_SOURCE_DIR
#define TQ_STUDIO_SOURCE_DIR ""
#endif

namespace tq::app::gtk {

namespace {

constexpr const char* kScheme = "tq-studio";
constexpr const char* kHost = "studio";
constexpr const char* kPagePath = "/call/studio";

// realpath fails for a path that does not exist, so an empty result also means "not there".
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

bool hasIndex(const std::string& folder) {
    struct stat st {};
    return stat((folder + "/index.html").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* folder = static_cast<const std::string*>(data);
    // The encoded flag leaves percent escapes in the path, so resolveStudioFile decodes exactly
    // once: "%2520" becomes "%20" and not a space.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
    const StudioFile file =
        resolveStudioFile(*folder, host != nullptr ? host : "", uri != nullptr ? g_uri_get_path(uri) : "");
    // The host and path pointers belong to the parsed address, so it is released only after the
    // lookup has copied what it needs.
    if (uri != nullptr) g_uri_unref(uri);
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (file.path.empty())
        error = g_error_new(G_FILE_ERROR, G_FILE_ERROR_ACCES, "%s: %s", webkit_uri_scheme_request_get_uri(request),
                            file.refusal.c_str());
    else
        g_file_get_contents(file.path.c_str(), &contents, &length, &error);
    if (error != nullptr) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream takes over the file's buffer and frees it with g_free, so it must not be freed
    // here.
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_content_type(response, studioMimeType(file.path));
    // The page is a part of the program: never an older copy from a cache.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The response takes ownership of the headers, which is why they are not released below,
    // unlike the response and the stream.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

std::string studioFolder() {
    char self[PATH_MAX];
    // readlink does not terminate its result; asking for one byte less than the buffer leaves room
    // for the zero added below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        gchar* bin = g_path_get_dirname(self);
        gchar* installed = g_build_filename(bin, "..", "share", "tq-call", "studio", nullptr);
        const std::string folder = realPath(installed);
        g_free(installed);
        g_free(bin);
        if (!folder.empty() && hasIndex(folder)) return folder;
    }
    return TQ_STUDIO_SOURCE_DIR;
}

// The order matters: decode, split, refuse bad names, resolve, then compare with the root. On
// success the refusal is empty; otherwise the path is.
StudioFile resolveStudioFile(const std::string& folder, const std::string& host, const std::string& uriPath) {
    if (host != kHost) return {"", "unknown host"};
    std::string relative;
    // The page's own address names no file in the folder, so it is matched before any decoding,
    // with or without a final slash.
    if (uriPath == kPagePath || uriPath == std::string(kPagePath) + "/") {
        relative = "index.html";
    } else {
        // Decoding before the split lets the name checks see "%2e%2e" as ".." and "%2F" as a
        // separator. A malformed escape or an encoded zero byte gives null.
        gchar* decoded = g_uri_unescape_string(uriPath.c_str(), nullptr);
        if (decoded == nullptr) return {"", "bad path"};
        gchar** parts = g_strsplit(decoded, "/", -1);
        g_free(decoded);
        std::string refusal;
        for (gchar** p = parts; *p != nullptr && refusal.empty(); ++p) {
            // Empty pieces come from the leading slash and from doubled ones: "/js//a.js" becomes
            // "js/a.js".
            if (**p == '\0') continue;
            if (**p == '.') refusal = std::strcmp(*p, "..") == 0 ? "\"..\" is not allowed" : "hidden or dot name";
            relative += (relative.empty() ? "" : "/") + std::string(*p);
        }
        g_strfreev(parts);
        if (!refusal.empty()) return {"", refusal};
        if (relative.empty()) return {"", "no file named"};
    }
    // The root is resolved as well, since the comparison below only works between two resolved
    // paths.
    const std::string root = realPath(folder);
    if (root.empty()) return {"", "no page folder"};
    const std::string path = realPath(root + "/" + relative);
    if (path.empty()) return {"", "no such file"};
    // The slash is part of the comparison, so with root "/x/studio" a link leading to
    // "/x/studio-old/a" is refused although its text begins the same way.
    if (path.compare(0, root.size() + 1, root + "/") != 0) return {"", "outside the page folder"};
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {"", "not a regular file"};
    return {path, ""};
}

// The match is case-sensitive and looks at the end of the name, so "a.PNG" gets the generic type.
const char* studioMimeType(const std::string& name) {
    static const struct {
        const char* ext;
        const char* type;
    } types[] = {{".html", "text/html"},       {".css", "text/css"},     {".js", "text/javascript"},
                 {".json", "application/json"}, {".png", "image/png"},    {".jpg", "image/jpeg"},
                 {".jpeg", "image/jpeg"},       {".svg", "image/svg+xml"}, {".webp", "image/webp"},
                 {".wav", "audio/wav"}};
    for (const auto& t : types)
        if (g_str_has_suffix(name.c_str(), t.ext)) return t.type;
    return "application/octet-stream";
}

void registerStudioScheme(WebKitWebContext* context, const std::string& folder) {
    // The stored folder doubles as the mark that this context is done; a later call changes
    // nothing, even with another folder.
    if (g_object_get_data(G_OBJECT(context), kScheme) != nullptr) return;
    auto* served = new std::string(folder);
    // The context owns the string and deletes it when it goes, so the pointer given to serve lasts
    // as long as the context. The registration therefore gets no destroy function of its own,
    // which would delete it twice.
    g_object_set_data_full(G_OBJECT(context), kScheme, served, [](gpointer p) { delete static_cast<std::string*>(p); });
    webkit_web_context_register_uri_scheme(context, kScheme, serve, served, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace tq::app::gtk
