#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "data_dir.hpp"
#include "store/store.hpp"

// GCC 12 warns about members that designated initializers leave to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace korvelin::store {
namespace {

using testing::DataDir;

AppData contents(const std::filesystem::path& dir, int variant) {
    AppData data;
    data.data_dir = dir;
    data.settings.library_path = variant == 0 ? "/library/a" : "/library/" + std::string(3000, 'b');
    const int count = variant == 0 ? 400 : 900;
    for (int i = 0; i < count; ++i) {
        data.files["/library/file-" + std::to_string(i) + ".pdf"] = {
            .pinned = variant != 0,
            .page = static_cast<std::uint16_t>(i + variant),
            .page_offset = 0.1 * i,
            .zoom = variant == 0 ? std::nullopt : std::optional<double>(1.5),
            .last_opened = 1700000000u + static_cast<std::uint64_t>(i),
        };
    }
    return data;
}

// A saving process killed at any moment leaves both files loadable, each
// holding either the old or the new content, never a mixture.
TEST(CrashConsistency, KilledWhileSavingLeavesOldOrNewContent) {
    DataDir dir;
    AppData variants[] = {contents(dir.path(), 0), contents(dir.path(), 1)};
    ASSERT_TRUE(save_settings(variants[0]));
    ASSERT_TRUE(save_files(variants[0]));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay_us(0, 6000);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int rounds = 0;
    // At least ten rounds however slow the machine, more while time allows.
    while (rounds < 100 && (rounds < 10 || std::chrono::steady_clock::now() < deadline)) {
        ++rounds;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (int i = 0; std::chrono::steady_clock::now() < give_up; ++i) {
                AppData& data = variants[(i + 1) % 2];
                (void)save_settings(data);
                (void)save_files(data);
                if (i == 0) (void)!::write(ready[1], "r", 1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(started);
        ASSERT_TRUE(WIFSIGNALED(status));

        const AppData loaded = load_state(dir.path());
        ASSERT_FALSE(loaded.settings_invalid) << "round " << rounds;
        ASSERT_FALSE(loaded.files_invalid) << "round " << rounds;
        ASSERT_TRUE(loaded.settings == variants[0].settings || loaded.settings == variants[1].settings);
        ASSERT_TRUE(loaded.files == variants[0].files || loaded.files == variants[1].files)
            << "round " << rounds << ": " << loaded.files.size() << " records";
    }
}

}  // namespace
}  // namespace korvelin::store
