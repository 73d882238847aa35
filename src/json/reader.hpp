// Strict JSON reading: RFC 8259 text parsed through nlohmann/json's SAX
// interface into a small tree that keeps what our readers must tell apart:
// whether a number was written as an integer, and every member of an object
// in order, repeated keys included. Refused outright: nesting 128 or more
// levels deep, numbers too large for a 64-bit float, a byte-order mark and
// anything but whitespace after the value. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvelin::json {

// Containers opened at once; reaching this many makes the text invalid.
inline constexpr std::size_t max_depth = 128;

struct Number {
    // Written without fraction or exponent.
    bool integer_token = false;
    // An integer token whose value fits: 0..2^64-1, or -2^63..-1.
    bool integer_in_range = false;
    bool negative = false;
    // The magnitude of an in-range integer token.
    std::uint64_t magnitude = 0;
    // The value as a 64-bit float, always finite.
    double value = 0.0;
};

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
public:
    using Storage = std::variant<std::monostate, bool, Number, std::string, Array, Object>;

    Value() = default;
    explicit Value(Storage storage) : v_(std::move(storage)) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    const bool* as_bool() const { return std::get_if<bool>(&v_); }
    const Number* as_number() const { return std::get_if<Number>(&v_); }
    const std::string* as_string() const { return std::get_if<std::string>(&v_); }
    const Array* as_array() const { return std::get_if<Array>(&v_); }
    const Object* as_object() const { return std::get_if<Object>(&v_); }
    std::string* as_string() { return std::get_if<std::string>(&v_); }
    Array* as_array() { return std::get_if<Array>(&v_); }
    Object* as_object() { return std::get_if<Object>(&v_); }

    // Any number, an integer token converted to the nearest float.
    std::optional<double> as_f64() const;
    // An integer token (no fraction, no exponent) from 0 to max.
    std::optional<std::uint64_t> as_unsigned(
        std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) const;
    // An integer token from min to max.
    std::optional<std::int64_t> as_signed(
        std::int64_t min = std::numeric_limits<std::int64_t>::min(),
        std::int64_t max = std::numeric_limits<std::int64_t>::max()) const;

    Storage& storage() { return v_; }
    const Storage& storage() const { return v_; }

private:
    Storage v_;
};

// The member named `key`: nullptr when absent, and through `duplicate` (when
// given) whether the key occurs more than once.
const Value* find_member(const Object& object, std::string_view key, bool* duplicate = nullptr);

// Parses the whole of `text`. On failure returns nullopt and, when `error` is
// given, stores a description there.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

}  // namespace korvelin::json
