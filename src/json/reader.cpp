#include "json/reader.hpp"

#include <cmath>
#include <tuple>

#include <nlohmann/json.hpp>

namespace korvelin::json {

std::optional<double> Value::as_f64() const {
    const Number* n = as_number();
    if (!n) return std::nullopt;
    return n->value;
}

std::optional<std::uint64_t> Value::as_unsigned(std::uint64_t max) const {
    const Number* n = as_number();
    if (!n || !n->integer_in_range) return std::nullopt;
    if (n->negative && n->magnitude != 0) return std::nullopt;
    if (n->magnitude > max) return std::nullopt;
    return n->magnitude;
}

std::optional<std::int64_t> Value::as_signed(std::int64_t min, std::int64_t max) const {
    const Number* n = as_number();
    if (!n || !n->integer_in_range) return std::nullopt;
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::int64_t v = 0;
    if (n->negative) {
        if (n->magnitude > limit + 1) return std::nullopt;
        v = n->magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(n->magnitude);
    } else {
        if (n->magnitude > limit) return std::nullopt;
        v = static_cast<std::int64_t>(n->magnitude);
    }
    if (v < min || v > max) return std::nullopt;
    return v;
}

const Value* find_member(const Object& object, std::string_view key, bool* duplicate) {
    const Value* found = nullptr;
    bool twice = false;
    for (const auto& [name, value] : object) {
        if (name != key) continue;
        if (found) {
            twice = true;
            break;
        }
        found = &value;
    }
    if (duplicate) *duplicate = twice;
    return found;
}

namespace {

// Builds the tree from nlohmann's SAX events. nlohmann itself keeps no depth
// limit and turns integer tokens that overflow 64 bits, and huge exponents,
// into floats (infinite ones included); those rules are enforced here.
class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() {
        next_slot();
        return true;
    }
    bool boolean(bool b) { return put<bool>(b); }

    bool number_integer(json::number_integer_t v) {
        Number n;
        n.integer_token = true;
        n.integer_in_range = true;
        n.negative = v < 0;
        // -(v + 1) + 1 keeps INT64_MIN in range.
        n.magnitude = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
        n.value = static_cast<double>(v);
        return put<Number>(n);
    }

    bool number_unsigned(json::number_unsigned_t v) {
        Number n;
        n.integer_token = true;
        n.integer_in_range = true;
        n.magnitude = v;
        n.value = static_cast<double>(v);
        return put<Number>(n);
    }

    bool number_float(json::number_float_t v, const std::string& raw) {
        if (!std::isfinite(v)) return fail("number out of range: " + raw);
        Number n;
        // The lexer hands over integer tokens that do not fit 64 bits as floats.
        n.integer_token = raw.find_first_of(".eE") == std::string::npos;
        n.negative = std::signbit(v);
        n.value = v;
        return put<Number>(n);
    }

    bool string(std::string& s) { return put<std::string>(std::move(s)); }

    bool binary(json::binary_t&) { return fail("binary value"); }

    bool start_object(std::size_t) {
        if (stack_.size() + 1 >= max_depth) return fail("nesting too deep");
        Value* v = next_slot();
        v->storage().emplace<Object>();
        stack_.push_back(v);
        return true;
    }

    bool key(std::string& k) {
        stack_.back()->as_object()->emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(k)),
                                                 std::forward_as_tuple());
        return true;
    }

    bool end_object() {
        stack_.pop_back();
        return true;
    }

    bool start_array(std::size_t) {
        if (stack_.size() + 1 >= max_depth) return fail("nesting too deep");
        Value* v = next_slot();
        v->storage().emplace<Array>();
        stack_.push_back(v);
        return true;
    }

    bool end_array() {
        stack_.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const json::exception& ex) {
        return fail(ex.what());
    }

    Value take() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    template <typename T, typename Arg>
    bool put(Arg&& arg) {
        next_slot()->storage().template emplace<T>(std::forward<Arg>(arg));
        return true;
    }

    // The null value where the next value goes. Children are only ever added
    // to the innermost open container, so the pointers on the stack stay
    // valid while their vectors grow.
    Value* next_slot() {
        if (stack_.empty()) return &root_;
        Value* parent = stack_.back();
        if (Array* a = parent->as_array()) return &a->emplace_back();
        return &parent->as_object()->back().second;
    }

    Value root_;
    std::vector<Value*> stack_;
    std::string error_;
};

}  // namespace

std::optional<Value> parse(std::string_view text, std::string* error) {
    // nlohmann skips a leading UTF-8 byte-order mark; JSON text has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        if (error) *error = "byte-order mark before the value";
        return std::nullopt;
    }
    // nlohmann's lexer takes a NUL byte for the end of input, which would let
    // "{}\0junk" through; no valid text holds one, even inside a string.
    if (text.find('\0') != std::string_view::npos) {
        if (error) *error = "NUL byte in JSON text";
        return std::nullopt;
    }
    TreeBuilder builder;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    if (!ok) {
        if (error) *error = builder.error().empty() ? "invalid JSON" : builder.error();
        return std::nullopt;
    }
    return builder.take();
}

}  // namespace korvelin::json
