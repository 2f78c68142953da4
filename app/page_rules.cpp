/*
 * Decides where the studio page's view may navigate and which addresses may go to the system's
 * handler, and builds the error page. navigationRule tries its tests in order: about:, then
 * sameOrigin, then openableAddress, and what is left is dropped. sameOrigin reduces both addresses
 * with originOf and compares the results. Nothing here keeps state between calls.
 */
#include "app/page_rules.h"

#include <glib.h>

#include <cstring>

#include "app/language.h"

namespace tq::app {

namespace {

// Scheme (lower case), host (lower case) and port (default filled in) of an
// address; empty scheme when it does not parse.
struct Origin {
    std::string scheme, host;
    int port = -1;
    bool operator==(const Origin& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

Origin originOf(const std::string& address) {
    Origin o;
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return o;
    gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
    o.scheme = scheme;
    g_free(scheme);
    if (const char* host = g_uri_get_host(uri)) {
        gchar* lower = g_ascii_strdown(host, -1);
        o.host = lower;
        g_free(lower);
    }
    o.port = g_uri_get_port(uri);
    if (o.port < 0) o.port = o.scheme == "https" ? 443 : o.scheme == "http" ? 80 : -1;
    g_uri_unref(uri);
    return o;
}

bool startsWith(const std::string& text, const char* prefix) {
    return g_ascii_strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

void appendEscaped(std::string& out, const std::string& text) {
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    out += escaped;
    g_free(escaped);
}

}  // namespace

bool openableAddress(const std::string& address) {
    // Blanks, control characters and non-ASCII bytes fail g_ascii_isgraph, so an address must
    // arrive already percent-encoded.
    for (const char c : address)
        if (!g_ascii_isgraph(c) || std::strchr("\"<>\\^`{|}", c) != nullptr) return false;
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return false;
    const char* host = g_uri_get_host(uri);
    // The host and the path belong to uri, so both answers are worked out before the unref. The
    // scheme test is case-sensitive: HTTPS: is refused.
    const bool https = address.compare(0, 6, "https:") == 0 && host != nullptr && *host != '\0';
    const bool mailto = address.compare(0, 7, "mailto:") == 0 && *g_uri_get_path(uri) != '\0';
    g_uri_unref(uri);
    return https || mailto;
}

Navigation navigationRule(const std::string& page, const std::string& target, bool mainFrame, bool userStarted) {
    if (startsWith(target, "about:")) return Navigation::follow;
    // The page's own origin only: another scheme or port on the same host is
    // another site, and would get the "tq" channel.
    if (sameOrigin(page, target)) return Navigation::follow;
    // Comes after the origin test because the page's own https address is openable too and would
    // otherwise leave the view.
    if (mainFrame && userStarted && openableAddress(target)) return Navigation::handOver;
    return Navigation::drop;
}

bool sameOrigin(const std::string& page, const std::string& requester) {
    const Origin a = originOf(page);
    // An unparsable requester has an empty scheme, which cannot equal a's non-empty one, so only a
    // needs checking.
    return !a.scheme.empty() && !a.host.empty() && a == originOf(requester);
}

std::string errorPageHtml(const std::string& description) {
    std::string html =
        "<body style='background:#14161c;color:#f1ead8;font:15px -apple-system;padding:40px'>"
        "<h2>TQ Call</h2><p>";
    appendEscaped(html, tr("No se puede abrir la página del estudio. ¿Hay internet? Se vuelve a intentar en 5 "
                           "segundos (o Ctrl+R).",
                           "Can't open the studio page. Is there internet? Retrying in 5 seconds (or Ctrl+R)."));
    html += "</p><p style='opacity:.6'>";
    appendEscaped(html, description);
    html += "</p></body>";
    return html;
}

}  // namespace tq::app
