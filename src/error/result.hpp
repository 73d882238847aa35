// Result<T>: a value or an AppError, until the compiler's std::expected is here.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "error/app_error.hpp"

namespace korvelin {

// Holds exactly one of a value (index 0) or an AppError (index 1); the accessors check which one
// with assert, so a wrong access is caught only in builds without NDEBUG.
template <typename T>
class [[nodiscard]] Result {
    // With T equal to AppError, the two converting constructors below would take the same argument
    // and become ambiguous.
    static_assert(!std::is_same_v<T, AppError>);

public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor): results convert like std::expected
    Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    // The rvalue forms move out of the variant, so std::move(result).error() hands the error on
    // without a copy, as the commands do.
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    AppError& error() & { assert(!ok()); return std::get<1>(v_); }
    const AppError& error() const& { assert(!ok()); return std::get<1>(v_); }
    AppError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    // A failed Status is built only from an error, and a default-constructed one counts as
    // success.
    Result(AppError error) : error_(std::move(error)), failed_(true) {}  // NOLINT(google-explicit-constructor)

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }

    AppError& error() & { assert(failed_); return error_; }
    const AppError& error() const& { assert(failed_); return error_; }
    AppError&& error() && { assert(failed_); return std::move(error_); }

private:
    // AppError has no public default constructor, so a successful Status still holds an empty
    // Message; only failed_ decides ok().
    AppError error_ = AppError::message({});
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace korvelin
