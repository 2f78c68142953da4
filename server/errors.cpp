/*
 * Gives each protocol error its wire name as a string literal, which callers must not free.
 */
#include "server/errors.h"

namespace tq::server {

const char* errorCode(Error e) {
    switch (e) {
    case Error::none: return "";
    case Error::badMessage: return "bad-message";
    case Error::tooBig: return "too-big";
    case Error::badRoom: return "bad-room";
    case Error::denied: return "denied";
    case Error::full: return "full";
    case Error::busy: return "busy";
    case Error::notAllowed: return "not-allowed";
    case Error::noGuest: return "no-guest";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

}  // namespace tq::server
