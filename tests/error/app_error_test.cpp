#include "error/app_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "error/result.hpp"

namespace korvelin {
namespace {

TEST(AppError, TextForms) {
    struct Case {
        AppError error;
        std::string text;
    };
    const Case cases[] = {
        {AppError::pdf("failed to open /x: file not found"), "PDF error: failed to open /x: file not found"},
        {AppError::pdf(""), "PDF error: "},
        {AppError::message("unknown document 7"), "unknown document 7"},
        {AppError::message(""), ""},
        {AppError::io(ENOENT), std::string(std::strerror(ENOENT)) + " (os error 2)"},
        {AppError::io_text("no such thing"), "no such thing"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(AppError, LastOsErrorTakesErrno) {
    errno = EACCES;
    auto e = AppError::last_os_error();
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.os_error(), EACCES);
    EXPECT_NE(e.text().find("(os error 13)"), std::string::npos);
}

TEST(AppError, InvokeValueIsAJsonStringOfTheText) {
    EXPECT_EQ(error_to_invoke_value(AppError::message("a \"b\" \\ c\nd")), R"("a \"b\" \\ c\nd")");
    EXPECT_EQ(error_to_invoke_value(AppError::pdf("é/x")), "\"PDF error: é/x\"");
}

TEST(Result, HoldsValueOrError) {
    Result<int> ok = 3;
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 3);
    Result<int> bad = AppError::message("no");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "no");
    Status fine;
    EXPECT_TRUE(fine.ok());
    Status failed = AppError::io(EIO);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().os_error(), EIO);
}

}  // namespace
}  // namespace korvelin
