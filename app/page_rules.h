// The rules the window shell asks of the core about the studio page's view:
// where a navigation may go, who may use camera and microphone, and the error
// page shown when the page cannot be loaded. Pure; any thread.
#pragma once

#include <string>

namespace tq::app {

enum class Navigation {
    follow,    // the view goes there
    handOver,  // the system's default handler opens it; the view stays
    drop,      // nothing happens (logged by the caller)
};

// `page` is the studio page's address, `target` the navigation's. "about:"
// addresses and addresses of the page's exact origin (scheme, host and port)
// are followed. Of the rest, only an https or mailto address from a
// main-frame navigation the user started is handed over (the same addresses
// "openURL" opens); sub-frame navigations and every other scheme (file:, smb:,
// custom ones) are dropped.
Navigation navigationRule(const std::string& page, const std::string& target, bool mainFrame, bool userStarted);

// True when `requester` has the page's origin: scheme, host and port equal
// (default ports filled in), both parsable.
bool sameOrigin(const std::string& page, const std::string& requester);

// The error page for a failed load, in the current language, with the error's
// description escaped as HTML text (the page shares the "tq" channel).
std::string errorPageHtml(const std::string& description);

// True when `address` is an https address with a host or a mailto address
// with a recipient, written with characters an address holds unescaped.
bool openableAddress(const std::string& address);

}  // namespace tq::app
