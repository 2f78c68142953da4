// What TQ Call hands to the desktop's default handler when the page asks
// ("openURL") or the user follows a link out of the page: an https address
// as it is, and a mailto address written anew from its recipients ("to",
// "cc", "bcc") and its subject and body only. Every other field a mail
// program may honour ("attach", "from", headers of its own) is dropped, so a
// page cannot make the mail program attach a file or forge a header. Pure;
// any thread.
#pragma once

#include <optional>
#include <string>

namespace tq::app {

// None when `address` is neither (see openableAddress), or when it is a
// mailto address with no recipient, a recipient that is not a plain
// local@domain address, or a field that does not decode to UTF-8 text.
std::optional<std::string> handOverAddress(const std::string& address);

}  // namespace tq::app
