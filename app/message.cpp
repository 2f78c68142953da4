/*
 * Reads the fields of a JSON object without ever failing on a wrong kind. The typed readers look a
 * field up through field, check its kind and fall back to an empty value; the integer readers
 * share clampNumber, which brings any number into the asked range.
 */
#include "app/message.h"

#include <cmath>
#include <limits>

namespace tq::app {

namespace {

// Read as int32_t, 3000000000 gives 2147483647 and -2.7 gives -2; read as uint64_t, -5 gives 0.
// Values that are not numbers, booleans included, give 0.
template <typename T>
T clampNumber(const Json& v) {
    // Must come before the signed test, which also accepts unsigned values: one above the int64_t
    // range would not survive being read as int64_t.
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                         : static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        const int64_t i = v.get<int64_t>();
        if (i < 0 && std::numeric_limits<T>::min() == 0) return 0;
        if (i < 0) return i < static_cast<int64_t>(std::numeric_limits<T>::min()) ? std::numeric_limits<T>::min()
                                                                                  : static_cast<T>(i);
        // Compared as unsigned, because the largest uint64_t does not fit in int64_t.
        return static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())
                   ? std::numeric_limits<T>::max()
                   : static_cast<T>(i);
    }
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        // NaN fails both range comparisons below and would reach the cast, which is undefined for
        // it.
        if (std::isnan(d)) return 0;
        if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
        // The largest int64_t becomes 2^63 as a double, one more than fits, so equality has to
        // clamp too.
        if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(d);
    }
    return 0;
}

}  // namespace

std::string Message::printed(const char* key) const {
    const Json v = value(key);
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    // Invalid UTF-8 inside the value is replaced; the default handler would throw.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::unique_ptr<JsonMessage> JsonMessage::parse(std::string_view line) {
    // With exceptions off, bad JSON yields a discarded value, which is not an object, so the next
    // check covers both cases.
    Json body = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!body.is_object()) return nullptr;
    return std::make_unique<JsonMessage>(std::move(body));
}

const Json* JsonMessage::field(const char* key) const {
    const auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

Message::Kind JsonMessage::kind(const char* key) const {
    const Json* v = field(key);
    if (v == nullptr) return Kind::missing;
    if (v->is_null()) return Kind::null;
    if (v->is_boolean()) return Kind::boolean;
    if (v->is_number()) return Kind::number;
    if (v->is_string()) return Kind::text;
    return v->is_array() ? Kind::array : Kind::object;
}

std::string_view JsonMessage::text(const char* key) const {
    const Json* v = field(key);
    if (v == nullptr || !v->is_string()) return {};
    return v->get_ref<const std::string&>();
}

double JsonMessage::number(const char* key) const {
    const Json* v = field(key);
    return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

bool JsonMessage::flag(const char* key) const {
    const Json* v = field(key);
    if (v == nullptr) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0.0;
    return false;
}

int32_t JsonMessage::int32(const char* key) const {
    const Json* v = field(key);
    return v == nullptr ? 0 : clampNumber<int32_t>(*v);
}

int64_t JsonMessage::int64(const char* key) const {
    const Json* v = field(key);
    return v == nullptr ? 0 : clampNumber<int64_t>(*v);
}

uint64_t JsonMessage::uint64(const char* key) const {
    const Json* v = field(key);
    return v == nullptr ? 0 : clampNumber<uint64_t>(*v);
}

// A missing field and a JSON null look the same here; kind tells them apart.
Json JsonMessage::value(const char* key) const {
    const Json* v = field(key);
    return v == nullptr ? Json() : *v;
}

}  // namespace tq::app
