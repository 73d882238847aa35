/*
 * Tests the window-state store: save_window_states and load_window_states round-trip a map of
 * named WindowGeometry through kWindowStateFile. Saves go through ".window-state.json.tmp" beside
 * it, and that temporary must be gone after success and after failure. parse_window_states drops
 * any entry it cannot use and keeps the rest.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvelin::shell {
namespace {

namespace fs = std::filesystem;

TEST(WindowState, SurvivesTheFile) {
    fs::path dir = fs::temp_directory_path() / ("korvelin-ws-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / kWindowStateFile;
    WindowStates states;
    states["main"] = WindowGeometry{1000, 700, std::nullopt, std::nullopt, true, true, true, false};
    // A key with quotes and a negative y check string escaping and signed coordinates, while
    // main's unset x and y must come back unset, not as zero.
    states["other \"q\""] = WindowGeometry{800, 600, 10, -20, false, false, false, true};
    ASSERT_TRUE(save_window_states(file, states).ok());
    EXPECT_FALSE(fs::exists(dir / ".window-state.json.tmp"));

    WindowStates back = load_window_states(file);
    ASSERT_EQ(back.size(), 2u);
    const auto& main = back.at("main");
    EXPECT_EQ(std::pair(main.width, main.height), std::pair(1000, 700));
    EXPECT_TRUE(main.maximized);
    EXPECT_FALSE(main.x.has_value());
    const auto& other = back.at("other \"q\"");
    EXPECT_EQ(other.x, 10);
    EXPECT_EQ(other.y, -20);
    EXPECT_TRUE(other.fullscreen);
    EXPECT_FALSE(other.decorated);
    EXPECT_FALSE(other.visible);
    fs::remove_all(dir);
}

// The temporary file on a full disk, played by /dev/full: the save says so,
// the last good file stays, and nothing is left at the temporary name.
TEST(WindowState, AFailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
    fs::path dir = fs::temp_directory_path() / ("korvelin-ws-full-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / kWindowStateFile;
    WindowStates states;
    states["main"] = WindowGeometry{1000, 700, std::nullopt, std::nullopt, false, true, true, false};
    ASSERT_TRUE(save_window_states(file, states).ok());
    // A symlink at the temporary name makes the save's writes land on /dev/full, which fails them
    // with ENOSPC.
    fs::create_symlink("/dev/full", dir / ".window-state.json.tmp");
    states["main"].width = 640;
    const Status saved = save_window_states(file, states);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().os_error(), ENOSPC);
    // The earlier file, width 1000, must be untouched.
    EXPECT_EQ(load_window_states(file).at("main").width, 1000);
    // symlink_status looks at the link itself. exists() would follow it to /dev/full and report
    // true.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ".window-state.json.tmp")));
    fs::remove_all(dir);
}

TEST(WindowState, DropsWhatItCannotUse) {
    // Empty text, a non-object top level and truncated text each give an empty map.
    EXPECT_TRUE(parse_window_states("").empty());
    EXPECT_TRUE(parse_window_states("[1]").empty());
    EXPECT_TRUE(parse_window_states("{\"main\":").empty());
    // Only main survives. Its non-boolean maximized reads as false and its fractional x as unset.
    // Zero width, a height of 1e9, 900.0 written as a float, a missing height, and a value that is
    // not an object each drop the whole entry.
    auto states = parse_window_states(R"({
        "main": {"width": 900, "height": 640, "maximized": "yes", "x": 1.5, "y": 2},
        "zero": {"width": 0, "height": 640},
        "huge": {"width": 900, "height": 1e9},
        "float": {"width": 900.0, "height": 640},
        "missing": {"width": 900},
        "text": "x"
    })");
    ASSERT_EQ(states.size(), 1u);
    const auto& main = states.at("main");
    EXPECT_EQ(std::pair(main.width, main.height), std::pair(900, 640));
    EXPECT_FALSE(main.maximized);
    EXPECT_FALSE(main.x.has_value());
    // An unreadable path gives an empty map rather than an error.
    EXPECT_TRUE(load_window_states("/nonexistent/korvelin/.window-state.json").empty());
}

}  // namespace
}  // namespace korvelin::shell
