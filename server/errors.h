// The error codes of the signaling protocol and their wire names.
#pragma once

namespace tq::server {

enum class Error { none, badMessage, tooBig, badRoom, denied, full, busy, notAllowed, noGuest };

// The "code" field's text; "" for none.
const char* errorCode(Error e);

}  // namespace tq::server
