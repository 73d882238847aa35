// AppError: the one error type of the native side, and its text forms.
// Plain value; built on any thread and moved to the one that answers.
#pragma once

#include <string>
#include <string_view>

namespace korvelin {

class AppError {
public:
    enum class Kind { Io, Pdf, Message };

    // An I/O error carrying a system error number.
    static AppError io(int errnum);
    // An I/O error from the current errno.
    static AppError last_os_error();
    // An I/O error that has no system error number, only a description.
    static AppError io_text(std::string description);
    static AppError pdf(std::string message);
    static AppError message(std::string message);

    Kind kind() const noexcept { return kind_; }
    // The payload: the message for Pdf and Message, the description for an Io without a number.
    const std::string& payload() const noexcept { return payload_; }
    // The system error number of an Io error, 0 when it has none.
    int os_error() const noexcept { return errnum_; }

    // The display text: "PDF error: {}", the message itself, or "{} (os error {})".
    std::string text() const;

    bool operator==(const AppError&) const = default;

private:
    AppError(Kind kind, std::string payload, int errnum)
        : kind_(kind), payload_(std::move(payload)), errnum_(errnum) {}

    Kind kind_;
    std::string payload_;
    int errnum_ = 0;
};

// The system's description of an error number (strerror_r), never failing.
std::string os_error_description(int errnum);

// The JSON string with which a failed command answers the page.
std::string error_to_invoke_value(AppError&& error);

}  // namespace korvelin
