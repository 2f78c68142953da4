// A read-only view of one page message (a dictionary posted on the "tq"
// channel), so the dispatcher reads fields the same way whether they come from
// the browser's script values or from a JSON line.
//
// Reading rules: a missing field, or one of another kind than asked for, reads
// as empty text, 0 or false. Integers are truncated from the number and
// clamped to the asked type's range (NaN reads 0). `value` keeps a field as it
// was ("prio", "seq", "pi", "sessions", "brand").
//
// Main thread only; a view and the texts it returns live until the handler returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tq::app {

// Ordered, so objects from the page keep their fields' order in the store.
using Json = nlohmann::ordered_json;

class Message {
public:
    // What a field holds; `missing` when the message has no such field.
    enum class Kind { missing, null, boolean, number, text, array, object };

    virtual ~Message() = default;

    virtual Kind kind(const char* key) const = 0;

    virtual std::string_view text(const char* key) const = 0;
    virtual double number(const char* key) const = 0;
    // Booleans, and numbers other than 0.
    virtual bool flag(const char* key) const = 0;
    virtual int32_t int32(const char* key) const = 0;
    virtual int64_t int64(const char* key) const = 0;
    virtual uint64_t uint64(const char* key) const = 0;
    // The field as it was; null when missing.
    virtual Json value(const char* key) const = 0;
    // The field as it prints in a log line: text bare, anything else as compact
    // JSON, empty when missing.
    std::string printed(const char* key) const;
};

// A message parsed from JSON text.
class JsonMessage final : public Message {
public:
    // Null when `line` is not JSON or not an object.
    static std::unique_ptr<JsonMessage> parse(std::string_view line);
    explicit JsonMessage(Json object) : body(std::move(object)) {}

    Kind kind(const char* key) const override;
    std::string_view text(const char* key) const override;
    double number(const char* key) const override;
    bool flag(const char* key) const override;
    int32_t int32(const char* key) const override;
    int64_t int64(const char* key) const override;
    uint64_t uint64(const char* key) const override;
    Json value(const char* key) const override;

private:
    const Json* field(const char* key) const;
    Json body;
};

}  // namespace tq::app
