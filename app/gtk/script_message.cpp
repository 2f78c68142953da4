/*
 * Answers each question about a page message by fetching the property afresh from the script
 * object and testing its type, giving a neutral value instead of converting when the type is
 * wrong. The integer readers go through numeric() and JsonMessage, so their clamping stays in one
 * place. The message borrows the script value without taking a reference, so the caller must keep
 * that value alive while reading.
 */
#include "app/gtk/script_message.h"

#include <glib-object.h>

#include <memory>

namespace tq::app::gtk {

namespace {

// Getting a property hands over a new reference, which has to be dropped on every return path.
struct Unref {
    void operator()(JSCValue* v) const { g_object_unref(v); }
};
using Field = std::unique_ptr<JSCValue, Unref>;

Field field(JSCValue* body, const char* key) { return Field(jsc_value_object_get_property(body, key)); }

}  // namespace

bool ScriptMessage::isMessage(JSCValue* body) {
    return body != nullptr && jsc_value_is_object(body) && !jsc_value_is_array(body) &&
           !jsc_value_is_function(body);
}

// Arrays are objects to JavaScript too, so they are told apart before the fallback; a function
// also ends up as an object.
Message::Kind ScriptMessage::kind(const char* key) const {
    const Field v = field(body, key);
    if (!v || jsc_value_is_undefined(v.get())) return Kind::missing;
    if (jsc_value_is_null(v.get())) return Kind::null;
    if (jsc_value_is_boolean(v.get())) return Kind::boolean;
    if (jsc_value_is_number(v.get())) return Kind::number;
    if (jsc_value_is_string(v.get())) return Kind::text;
    if (jsc_value_is_array(v.get())) return Kind::array;
    return Kind::object;
}

std::string_view ScriptMessage::text(const char* key) const {
    const Field v = field(body, key);
    if (!v || !jsc_value_is_string(v.get())) return {};
    gchar* s = jsc_value_to_string(v.get());
    // A deque leaves its earlier strings in place as it grows, so views already returned stay
    // valid when another field is read.
    texts.emplace_back(s != nullptr ? s : "");
    g_free(s);
    return texts.back();
}

double ScriptMessage::number(const char* key) const {
    const Field v = field(body, key);
    return v && jsc_value_is_number(v.get()) ? jsc_value_to_double(v.get()) : 0.0;
}

bool ScriptMessage::flag(const char* key) const {
    const Field v = field(body, key);
    if (!v) return false;
    if (jsc_value_is_boolean(v.get())) return jsc_value_to_boolean(v.get());
    return jsc_value_is_number(v.get()) && jsc_value_to_double(v.get()) != 0.0;
}

JsonMessage ScriptMessage::numeric(const char* key) const {
    const Field v = field(body, key);
    // The empty object makes the integer readers see "n" as missing.
    if (!v || !jsc_value_is_number(v.get())) return JsonMessage(Json::object());
    return JsonMessage(Json{{"n", jsc_value_to_double(v.get())}});
}

int32_t ScriptMessage::int32(const char* key) const { return numeric(key).int32("n"); }
int64_t ScriptMessage::int64(const char* key) const { return numeric(key).int64("n"); }
uint64_t ScriptMessage::uint64(const char* key) const { return numeric(key).uint64("n"); }

Json ScriptMessage::value(const char* key) const {
    const Field v = field(body, key);
    if (!v || jsc_value_is_undefined(v.get())) return nullptr;
    gchar* json = jsc_value_to_json(v.get(), 0);
    if (json == nullptr) return nullptr;
    // Parsing runs with exceptions off; a failure comes back as a discarded value and is turned
    // into null below.
    Json parsed = Json::parse(json, nullptr, false);
    g_free(json);
    return parsed.is_discarded() ? Json(nullptr) : parsed;
}

}  // namespace tq::app::gtk
