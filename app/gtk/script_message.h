// A page message read straight from the script value WebKit hands over, so a
// large "b64" text is copied once and never goes through JSON. Reading rules
// as in app/message.h.
#pragma once

#include <jsc/jsc.h>

#include <deque>
#include <string>

#include "app/message.h"

namespace tq::app::gtk {

class ScriptMessage final : public Message {
public:
    // False for anything but a plain object (text, numbers, arrays, null).
    static bool isMessage(JSCValue* body);
    explicit ScriptMessage(JSCValue* body) : body(body) {}

    Kind kind(const char* key) const override;
    std::string_view text(const char* key) const override;
    double number(const char* key) const override;
    bool flag(const char* key) const override;
    int32_t int32(const char* key) const override;
    int64_t int64(const char* key) const override;
    uint64_t uint64(const char* key) const override;
    Json value(const char* key) const override;

private:
    // The number as a one-field JSON message, for the shared clamping rules.
    JsonMessage numeric(const char* key) const;

    JSCValue* body;
    mutable std::deque<std::string> texts;  // live until the handler returns
};

}  // namespace tq::app::gtk
