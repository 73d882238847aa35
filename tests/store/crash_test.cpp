#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data_dir.hpp"
#include "file_ops.hpp"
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

// Runs `step(i)` for i = 0, 1, ... in a child process and kills it with
// SIGKILL after the first step and a random delay of up to `max_delay_us`.
void kill_at_random_moment(std::mt19937& rng, int max_delay_us, const std::function<void(int)>& step) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; std::chrono::steady_clock::now() < give_up; ++i) {
            step(i);
            if (i == 0) (void)!::write(ready[1], "r", 1);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, max_delay_us)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WIFSIGNALED(status));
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

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int rounds = 0;
    // At least ten rounds however slow the machine, more while time allows.
    while (rounds < 100 && (rounds < 10 || std::chrono::steady_clock::now() < deadline)) {
        ++rounds;
        kill_at_random_moment(rng, 6000, [&](int i) {
            AppData& data = variants[(i + 1) % 2];
            (void)save_settings(data);
            (void)save_files(data);
        });
        if (::testing::Test::HasFatalFailure()) return;

        const AppData loaded = load_state(dir.path());
        ASSERT_FALSE(loaded.settings_invalid) << "round " << rounds;
        ASSERT_FALSE(loaded.files_invalid) << "round " << rounds;
        ASSERT_TRUE(loaded.settings == variants[0].settings || loaded.settings == variants[1].settings);
        ASSERT_TRUE(loaded.files == variants[0].files || loaded.files == variants[1].files)
            << "round " << rounds << ": " << loaded.files.size() << " records";
    }
}

// The bad file written as iteration `i` of round `round`: invalid (page
// 70000) and telling which one it is.
std::string bad_text(int round, int i) {
    return "{\"/round-" + std::to_string(round) + "-" + std::to_string(i) + "\": {\"page\": 70000}}";
}

// The (round, iteration) of a bad text, or {-1, -1} for anything else.
std::pair<int, int> bad_tag(const std::optional<std::string>& text) {
    int round = -1, i = -1;
    if (!text || std::sscanf(text->c_str(), "{\"/round-%d-%d\"", &round, &i) != 2 || *text != bad_text(round, i))
        return {-1, -1};
    return {round, i};
}

// A process that keeps finding an unreadable files.json and saving over it,
// killed at any moment: files.json is always in place (the old bad file or
// the new records), no bad file is lost until three newer ones are kept, and
// a backup, once made, never changes. Where backups are copies, a kill may
// cut the newest short; the next save puts the whole file in its place.
void keeps_every_bad_file(const FileOps& ops) {
    DataDir dir;
    AppData good = contents(dir.path(), 0);
    ASSERT_TRUE(save_files(good));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    std::map<int, std::string> seen;  // every backup ever seen, by number
    std::map<int, int> last_of;       // round: the last bad file it wrote
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int round = 0; round < 100 && (round < 10 || std::chrono::steady_clock::now() < deadline); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int written = 0;
        kill_at_random_moment(rng, 4000, [&](int) {
            AppData data = load_state(dir.path());
            if (data.files_invalid) {
                data.files = good.files;
                (void)save_files(data, ops);
                return;
            }
            // A new bad file arrives whole, as a later run would find it.
            const std::string text = bad_text(round, written++);
            std::FILE* f = std::fopen((dir / "arriving").c_str(), "wb");
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
            std::filesystem::rename(dir / "arriving", dir / "files.json");
        });
        if (::testing::Test::HasFatalFailure()) return;

        const std::optional<std::string> current = dir.read("files.json");
        ASSERT_TRUE(current) << "files.json is missing";
        const std::pair<int, int> current_tag = bad_tag(current);
        if (current_tag.first < 0) {
            ASSERT_EQ(load_state(dir.path()).files, good.files);
        }

        std::map<int, std::string> now = dir.backups();
        if (!now.empty() && current_tag.first >= 0 && now.rbegin()->second.size() < current->size() &&
            current->starts_with(now.rbegin()->second))
            now.erase(std::prev(now.end()));
        // A fourth only while its removal is pending: killed right after
        // keeping files.json, which the next save finds kept already.
        const bool just_kept = !now.empty() && now.rbegin()->second == *current;
        ASSERT_LE(now.size(), just_kept ? 4u : 3u);
        std::vector<std::pair<int, int>> kept;
        for (const auto& [number, text] : now) {
            if (auto it = seen.find(number); it != seen.end()) {
                ASSERT_EQ(text, it->second) << "backup " << number;
            }
            seen[number] = text;
            kept.push_back(bad_tag(text));
            ASSERT_GE(kept.back().first, 0) << "backup " << number << ": " << text;
        }
        // The bad files still held, oldest first: the backups, then files.json
        // unless a save was killed right after keeping it.
        if (current_tag.first >= 0 && (kept.empty() || kept.back() != current_tag)) kept.push_back(current_tag);
        // None is missing in between: a round's bad files are numbered from
        // 0, and a round's first follows the last one seen of the round before
        // that wrote any.
        for (std::size_t k = 1; k < kept.size(); ++k) {
            const auto [a, b] = std::pair(kept[k - 1], kept[k]);
            bool follows = a.first == b.first && b.second == a.second + 1;
            if (a.first < b.first && b.second == 0 && last_of.count(a.first) && last_of[a.first] == a.second) {
                follows = true;
                for (int r = a.first + 1; r < b.first; ++r) follows = follows && !last_of.count(r);
            }
            ASSERT_TRUE(follows) << "a bad file between " << a.first << "-" << a.second << " and " << b.first << "-"
                                 << b.second << " is lost";
        }
        if (!kept.empty() && kept.back().first == round) last_of[round] = kept.back().second;
    }
}

TEST(CrashConsistency, KilledWhileKeepingABadFileLosesNoFile) { keeps_every_bad_file(FileOps()); }

TEST(CrashConsistency, KilledWhileCopyingABadFileLosesNoFile) { keeps_every_bad_file(testing::NoLinks()); }

}  // namespace
}  // namespace korvelin::store
