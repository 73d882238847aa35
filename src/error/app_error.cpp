/*
 * Builds AppError values and their text forms. Each factory fixes the kind, payload and error
 * number, text() renders by kind, and error_to_invoke_value wraps that text as a JSON string
 * literal.
 */
#include "error/app_error.hpp"

#include <cerrno>
#include <cstring>

#include "json/writer.hpp"

namespace korvelin {

AppError AppError::io(int errnum) { return AppError(Kind::Io, {}, errnum); }

// errno has to be read right after the failing call, because any call made in between may
// overwrite it.
AppError AppError::last_os_error() { return io(errno); }

AppError AppError::io_text(std::string description) {
    return AppError(Kind::Io, std::move(description), 0);
}

AppError AppError::pdf(std::string message) { return AppError(Kind::Pdf, std::move(message), 0); }

AppError AppError::message(std::string message) {
    return AppError(Kind::Message, std::move(message), 0);
}

std::string os_error_description(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* s = strerror_r(errnum, buf, sizeof buf);
    return s ? std::string(s) : std::string("Unknown error ") + std::to_string(errnum);
}

std::string AppError::text() const {
    switch (kind_) {
    case Kind::Pdf:
        return "PDF error: " + payload_;
    case Kind::Message:
        return payload_;
    case Kind::Io:
        if (errnum_ == 0) return payload_;
        // An Io made by io_text has errnum 0 and shows its description; io(2) shows the system
        // text followed by " (os error 2)".
        return os_error_description(errnum_) + " (os error " + std::to_string(errnum_) + ")";
    }
    // Reached only for a Kind value outside the enumerators.
    return payload_;
}

std::string error_to_invoke_value(AppError&& error) {
    std::string out;
    json::write_string(out, error.text());
    // Moving the error into a local consumes it here, leaving the caller's object moved-from.
    AppError released = std::move(error);
    (void)released;
    return out;
}

}  // namespace korvelin
