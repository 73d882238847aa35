// The library watcher under churn: bursts of creates, deletes and renames of
// files and folders across nested folders, folders removed while they are
// being filled and moved in and out of the library, while library, pin and
// reading-state commands run through the dispatcher on other threads. Once the
// disk is quiet the last "library-changed" list must equal a fresh scan, and
// the inotify watches must be exactly the folders under the library folder.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "json/writer.hpp"
#include "library/scan.hpp"
#include "library/temp_dir.hpp"
#include "library/watcher.hpp"
#include "pdf/engine.hpp"
#include "state/app_state.hpp"
#include "store/store.hpp"
#include "support/recording_app.hpp"

namespace korvelin::library {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::TempDir;

constexpr const char* kChanged = "library-changed";
// No single step (a file operation, a command, a watcher start) may take longer.
constexpr auto kStepDeadline = 15s;
// Each churn thread works in bursts of kBurst operations with short pauses
// between them (shorter than the debounce time, so batches come while the
// churn goes on), and stops after kOpsPerChurner operations or kChurnCap,
// whichever comes first.
constexpr int kOpsPerChurner = 3000;
constexpr int kBurst = 250;
constexpr auto kChurnCap = 3s;
// The disk counts as settled once no event came for this long after the churn.
constexpr auto kQuiet = 3 * WATCH_DEBOUNCE;
constexpr auto kSettleDeadline = 20s;

// A deadlock would otherwise hang the binary until ctest's timeout: every
// thread reports progress here, and one that stays silent past the step
// deadline ends the process with its name.
class Watchdog {
public:
    Watchdog() : thread_([this] { run(); }) {}
    ~Watchdog() {
        stop_ = true;
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    class Slot {
    public:
        void beat() { last_.store(Clock::now().time_since_epoch().count()); }
        void finish() { done_.store(true); }

    private:
        friend class Watchdog;
        std::string name_;
        std::atomic<Clock::rep> last_{Clock::now().time_since_epoch().count()};
        std::atomic<bool> done_{false};
    };

    Slot& slot(std::string name) {
        std::lock_guard lock(mutex_);
        auto& s = slots_.emplace_back();
        s.name_ = std::move(name);
        s.beat();
        return s;
    }

private:
    void run() {
        while (!stop_) {
            std::this_thread::sleep_for(50ms);
            std::lock_guard lock(mutex_);
            const auto now = Clock::now().time_since_epoch().count();
            for (const auto& s : slots_) {
                if (s.done_ || Clock::duration(now - s.last_.load()) < kStepDeadline) continue;
                std::fprintf(
                    stderr, "churn test: %s made no progress for %lld s: deadlock?\n", s.name_.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStepDeadline).count()));
                std::abort();
            }
        }
    }

    std::mutex mutex_;
    std::deque<Slot> slots_;  // stable addresses
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Answer {
    bool ok = false;
    std::string json;
};

// One command through the real dispatcher; the synchronous bodies answer before it returns.
Answer invoke(shell::AppHandle& app, std::string command, std::string args_json = "{}") {
    auto answer = std::make_shared<std::promise<Answer>>();
    std::future<Answer> arrived = answer->get_future();
    shell::Invocation inv;
    inv.command = std::move(command);
    inv.args_json = std::move(args_json);
    inv.app = &app;
    inv.responder = shell::InvokeResponder([answer](bool ok, std::string json) {
        answer->set_value(Answer{ok, std::move(json)});
    });
    if (!app::invoke_handler(std::move(inv))) return {false, "<no answer>"};
    // save_reading_state answers from a task thread once files.json is written.
    if (arrived.wait_for(kSettleDeadline) != std::future_status::ready) return {false, "<no answer>"};
    return arrived.get();
}

std::string json_text(std::string_view text) {
    std::string out;
    json::write_string(out, text);
    return out;
}

// The paths of a library list, in order; with `walked_only`, those of the
// walk, not the pinned files outside the library.
std::vector<std::string> listed_paths(const std::string& list_json, bool walked_only = false) {
    std::vector<std::string> paths;
    const auto list = nlohmann::json::parse(list_json, nullptr, false);
    if (!list.is_array()) return paths;
    for (const auto& entry : list) {
        if (!walked_only || entry.value("inLibrary", false)) paths.push_back(entry.value("path", ""));
    }
    return paths;
}

// Every folder below `root` and the root itself; links are not followed.
std::size_t folders_under(const std::string& root) {
    std::size_t n = 1;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink() && it->is_directory()) ++n;
    }
    return n;
}

// The watches the kernel holds for this process's inotify instances, read from
// /proc/self/fdinfo: independent of the watcher's own bookkeeping.
std::size_t kernel_inotify_watches() {
    std::size_t n = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(fd.path(), ec).string() != "anon_inode:inotify") continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            if (line.starts_with("inotify wd:")) ++n;
        }
    }
    return n;
}

void write_small(const std::string& path, const std::string& bytes = "%PDF-1.4\n%churn\n") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One thread's churn inside its own subtree of the library. It knows exactly
// what it made there, so each operation picks something that exists; a
// stash outside the library holds the folders it moved out.
class Churner {
public:
    Churner(std::string root, std::string stash, unsigned seed)
        : root_(std::move(root)), stash_(std::move(stash)), rng_(seed) {
        fs::create_directories(root_);
        fs::create_directories(stash_);
        dirs_.push_back(root_);
    }

    int ops() const { return ops_; }
    int folders_made() const { return folders_made_; }

    void step() {
        ++ops_;
        const int r = pick(100);
        if (r < 30 || files_.empty()) return create_file();
        if (r < 42) return delete_file();
        if (r < 60) return rename_file();
        if (r < 74) return make_folder();
        if (r < 84) return rename_folder();
        if (r < 87) return remove_folder();
        if (r < 90) return move_folder_out();
        if (r < 95) return move_folder_in();
        return make_link();
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::size_t index_of(const std::vector<std::string>& v) {
        return static_cast<std::size_t>(pick(static_cast<int>(v.size())));
    }
    // A folder of this subtree other than its top.
    const std::string& some_subfolder() {
        return dirs_[1 + static_cast<std::size_t>(pick(static_cast<int>(dirs_.size()) - 1))];
    }

    std::string file_name() {
        static constexpr const char* kExt[] = {".pdf", ".pdf", ".pdf", ".PDF", ".Pdf", ".txt", ".pdf.txt", ""};
        std::string name = (pick(10) == 0 ? ".f" : "f") + std::to_string(next_++);
        return name + kExt[pick(8)];
    }

    void create_file() {
        const std::string path = dirs_[index_of(dirs_)] + "/" + file_name();
        write_small(path);
        if (fs::exists(path)) files_.push_back(path);
    }

    void delete_file() {
        const std::size_t i = index_of(files_);
        std::error_code ec;
        fs::remove(files_[i], ec);
        files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    void rename_file() {
        const std::size_t i = index_of(files_);
        const std::string to = dirs_[index_of(dirs_)] + "/" + file_name();
        std::error_code ec;
        fs::rename(files_[i], to, ec);
        if (!ec) files_[i] = to;
    }

    void make_folder() {
        const std::string& parent = dirs_[index_of(dirs_)];
        if (std::count(parent.begin() + static_cast<std::ptrdiff_t>(root_.size()), parent.end(), '/') >= 5) return;
        const std::string path = parent + "/" + (pick(8) == 0 ? ".d" : "d") + std::to_string(next_++);
        std::error_code ec;
        if (fs::create_directory(path, ec)) {
            dirs_.push_back(path);
            ++folders_made_;
        }
    }

    // Renames a folder, perhaps under another one of this subtree (never below itself).
    void rename_folder() {
        if (dirs_.size() < 2) return make_folder();
        const std::string from = some_subfolder();
        const std::string& parent = dirs_[index_of(dirs_)];
        if (path_starts_with(parent, from)) return;
        const std::string to = parent + "/r" + std::to_string(next_++);
        std::error_code ec;
        fs::rename(from, to, ec);
        if (!ec) moved(from, to);
    }

    void remove_folder() {
        if (dirs_.size() < 2) return make_folder();
        const std::string victim = some_subfolder();
        std::error_code ec;
        fs::remove_all(victim, ec);
        forget(victim);
    }

    void move_folder_out() {
        if (dirs_.size() < 2) return make_folder();
        const std::string from = some_subfolder();
        const std::string to = stash_ + "/s" + std::to_string(next_++);
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec) return;
        forget(from);
        stashed_.push_back(to);
    }

    // Brings a stashed folder, with whatever it holds, back in under a new name.
    void move_folder_in() {
        if (stashed_.empty()) return make_folder();
        const std::size_t i = index_of(stashed_);
        const std::string from = stashed_[i];
        const std::string to = dirs_[index_of(dirs_)] + "/m" + std::to_string(next_++);
        stashed_.erase(stashed_.begin() + static_cast<std::ptrdiff_t>(i));
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec) return;
        dirs_.push_back(to);
        for (fs::recursive_directory_iterator it(to, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_symlink() && it->is_directory()) {
                dirs_.push_back(it->path().string());
            } else {
                files_.push_back(it->path().string());
            }
        }
    }

    // A link to a folder above it: a walker or watcher that followed it would loop.
    void make_link() {
        const std::string path = dirs_[index_of(dirs_)] + "/l" + std::to_string(next_++) + (pick(2) ? ".pdf" : "");
        std::error_code ec;
        fs::create_directory_symlink(root_, path, ec);
        if (!ec) files_.push_back(path);
    }

    void moved(const std::string& from, const std::string& to) {
        auto rebase = [&](std::string& p) {
            if (path_starts_with(p, from)) p = to + p.substr(from.size());
        };
        for (auto& d : dirs_) rebase(d);
        for (auto& f : files_) rebase(f);
    }

    void forget(const std::string& folder) {
        std::erase_if(dirs_, [&](const std::string& d) { return path_starts_with(d, folder); });
        std::erase_if(files_, [&](const std::string& f) { return path_starts_with(f, folder); });
    }

    const std::string root_;
    const std::string stash_;
    std::mt19937 rng_;
    std::vector<std::string> dirs_;
    std::vector<std::string> files_;
    std::vector<std::string> stashed_;
    int next_ = 0;
    int ops_ = 0;
    int folders_made_ = 0;
};

class LibraryChurn : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(lib_a);
        fs::create_directories(lib_b);
        fs::create_directories(data_dir);
        // A link out of the library to a folder tree: never walked, never watched.
        fs::create_directories(tmp / "outside/deep/deeper");
        write_small(tmp / "outside/deep/o.pdf");
        fs::create_directory_symlink(tmp / "outside", lib_a + "/to-outside");

        store::AppData data;
        data.data_dir = data_dir;
        auto owned = std::make_unique<state::AppState>(pdf::make_pdf_channel().engine, std::move(data));
        // Short, so that records of removed files go before the disk counts as settled.
        owned->watch_times = WatchTimes{300ms, 300ms};
        state = owned.get();
        ASSERT_TRUE(app.managed().manage(std::move(owned)));
    }

    // Churn in `folders` (two threads each, plus a filler and a remover
    // fighting over folders in the first) while `command_step` runs over and
    // over on two threads (given its generator and the thread's number), until
    // the churn is over.
    void churn(const std::vector<std::string>& folders, const std::function<void(std::mt19937&, int)>& command_step) {
        const auto start = Clock::now();
        Watchdog watchdog;
        std::atomic<bool> churning{true};
        std::atomic<int> running{0};
        std::vector<std::thread> threads;
        const auto cap = Clock::now() + kChurnCap;

        std::vector<std::unique_ptr<Churner>> churners;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            for (int j = 0; j < 2; ++j) {
                const unsigned seed = 1000 * static_cast<unsigned>(i) + static_cast<unsigned>(j) + 7;
                churners.push_back(std::make_unique<Churner>(folders[i] + "/t" + std::to_string(j),
                                                             tmp / ("stash-" + std::to_string(seed)), seed));
            }
        }
        std::atomic<int> churners_left{static_cast<int>(churners.size())};
        for (std::size_t i = 0; i < churners.size(); ++i) {
            Watchdog::Slot* slot = &watchdog.slot("churner " + std::to_string(i));
            ++running;
            threads.emplace_back([&, c = churners[i].get(), slot, i] {
                std::mt19937 rng(static_cast<unsigned>(i));
                for (int n = 1; n <= kOpsPerChurner && Clock::now() < cap; ++n) {
                    c->step();
                    slot->beat();
                    if (n % kBurst == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 200));
                }
                slot->finish();
                --churners_left;
                --running;
            });
        }

        // Folders filled level by level while another thread removes them.
        std::atomic<int> bucket{0};
        const std::string fill = folders.front() + "/fill";
        auto& filler_slot = watchdog.slot("filler");
        ++running;
        threads.emplace_back([&] {
            for (int b = 0; churners_left > 0; ++b) {
                std::this_thread::sleep_for(5ms);
                bucket = b;
                std::string dir = fill + "/b" + std::to_string(b);
                for (int level = 0; level < 4; ++level) {
                    dir += "/level" + std::to_string(level);
                    std::error_code ec;
                    fs::create_directories(dir, ec);
                    for (int f = 0; f < 6; ++f) write_small(dir + "/p" + std::to_string(f) + ".pdf");
                    filler_slot.beat();
                }
            }
            filler_slot.finish();
            --running;
        });
        auto& remover_slot = watchdog.slot("remover");
        threads.emplace_back([&] {
            std::mt19937 rng(99);
            while (running > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
                std::error_code ec;
                fs::remove_all(fill + "/b" + std::to_string(bucket.load()), ec);
                remover_slot.beat();
            }
            remover_slot.finish();
        });

        std::atomic<bool> commands_on{true};
        for (int t = 0; t < 2; ++t) {
            Watchdog::Slot* slot = &watchdog.slot("command thread " + std::to_string(t));
            threads.emplace_back([&, t, slot] {
                std::mt19937 rng(500 + static_cast<unsigned>(t));
                while (commands_on) {
                    command_step(rng, t);
                    slot->beat();
                }
                slot->finish();
            });
        }

        // The watches stay bounded throughout, not only at the end.
        auto& sampler_slot = watchdog.slot("sampler");
        threads.emplace_back([&] {
            while (churning) {
                {
                    auto slot = state->watcher.lock();
                    if (*slot) max_watches = std::max(max_watches, (*slot)->watch_count());
                }
                sampler_slot.beat();
                std::this_thread::sleep_for(20ms);
            }
            sampler_slot.finish();
        });

        while (running > 0) std::this_thread::sleep_for(10ms);
        commands_on = false;
        churning = false;
        for (auto& t : threads) t.join();
        for (const auto& c : churners) {
            churn_ops += c->ops();
            folders_made += c->folders_made();
        }
        churn_time = Clock::now() - start;
    }

    // Writes `last_file`, then waits until an event has come after it and none
    // for kQuiet since; answers the last payload ("" when the disk never
    // settled in time).
    std::string settle(const std::string& last_file) {
        std::size_t seen = app.count(kChanged);
        const auto ended = Clock::now();
        write_small(last_file);
        auto last_arrival = ended;
        bool arrived = false;
        const auto deadline = ended + kSettleDeadline;
        while (Clock::now() < deadline) {
            const std::size_t n = app.count(kChanged);
            if (n != seen) {
                seen = n;
                last_arrival = Clock::now();
                arrived = true;
            } else if (arrived && Clock::now() - last_arrival >= kQuiet) {
                settle_time = last_arrival - ended;
                const std::string last = app.payloads(kChanged).back();
                EXPECT_NE(last.find(json_text(last_file)), std::string::npos) << "the last change is not listed";
                return last;
            }
            std::this_thread::sleep_for(20ms);
        }
        return "";
    }

    // A command wrote the record of `path`; remembered when the file was
    // already gone, as no removal of it may come after.
    void wrote(const std::string& path) {
        if (fs::exists(path)) return;
        std::lock_guard lock(written_mutex_);
        written_while_gone_.insert(path);
    }

    // The checks once the disk is quiet: the last list is a fresh scan, with
    // `all_removals_seen` every record inside the folder is listed or its
    // file is there (in a hidden folder, say), files.json holds what memory
    // holds, and the watches are exactly the folders under `folder`. Records
    // written for files already gone wait for a removal that never comes,
    // and stay.
    void expect_in_step(const std::string& folder, const std::string& last_list, bool all_removals_seen = true) {
        std::string fresh;
        {
            auto data = state->data.lock();
            const auto list = scan_library(folder, data->files);
            fresh = serialize_library_list(list);
            std::vector<std::string> unlisted;
            for (const auto& [path, record] : data->files) {
                if (!all_removals_seen || !path_starts_with(path, folder)) continue;
                if (std::any_of(list.begin(), list.end(), [&](const LibraryEntry& e) { return e.path == path; })) continue;
                if (fs::exists(fs::symlink_status(path))) continue;
                std::lock_guard lock(written_mutex_);
                if (!written_while_gone_.contains(path)) unlisted.push_back(path);
            }
            EXPECT_TRUE(unlisted.empty())
                << unlisted.size() << " records of vanished files kept, e.g. " << unlisted.front();
            EXPECT_EQ(store::load_state(data_dir).files, data->files) << "files.json lags behind memory";
            listed = list.size();
            records = data->files.size();
        }
        EXPECT_EQ(last_list, fresh) << "the last list is not the disk's";

        folders = folders_under(folder);
        std::size_t watches = 0;
        const auto deadline = Clock::now() + 5s;
        do {
            {
                auto slot = state->watcher.lock();
                ASSERT_TRUE(slot->has_value());
                watches = (*slot)->watch_count();
            }
            if (watches == folders) break;
            std::this_thread::sleep_for(20ms);
        } while (Clock::now() < deadline);
        EXPECT_EQ(watches, folders);
        EXPECT_EQ(kernel_inotify_watches(), folders) << "the kernel holds other watches than the watcher's";
    }

    void print_figures(const char* what) const {
        std::printf(
            "[ figures  ] %s: %d churn ops and %d folders made in %.2f s; %zu events; "
            "settled %.0f ms after the churn; %zu folders, %zu listed, %zu records; "
            "at most %zu watches during the churn; %d commands\n",
            what, churn_ops, folders_made, std::chrono::duration<double>(churn_time).count(), app.count(kChanged),
            std::chrono::duration<double, std::milli>(settle_time).count(), folders, listed, records, max_watches,
            commands.load());
    }

    TempDir tmp;
    const std::string lib_a = tmp / "Library";
    const std::string lib_b = tmp / "Other Library";
    const std::string data_dir = tmp / "data";
    // After the folders, so its watchers stop before the folders go.
    testing::RecordingApp app;
    state::AppState* state = nullptr;

    const Clock::time_point started_ = Clock::now();
    std::atomic<int> commands{0};
    int churn_ops = 0;
    int folders_made = 0;
    Clock::duration churn_time{};
    Clock::duration settle_time{};
    std::size_t max_watches = 0;
    std::size_t folders = 0;
    std::size_t listed = 0;
    std::size_t records = 0;

private:
    std::mutex written_mutex_;
    std::set<std::string> written_while_gone_;
};

// The page's steady work: list, pin and save positions of listed files (and
// of files that have gone meanwhile).
void library_commands(shell::AppHandle& app, std::mt19937& rng, std::vector<std::string>& known,
                      std::atomic<int>& commands, const std::function<void(const std::string&)>& wrote) {
    const int r = static_cast<int>(rng() % 10);
    Answer a;
    if (r < 3 || known.empty()) {
        a = invoke(app, "get_library");
        if (a.ok) known = listed_paths(a.json);
        EXPECT_TRUE(a.ok && a.json.starts_with("[")) << a.json;
    } else {
        const std::string& path = known[rng() % known.size()];
        if (r < 6) {
            a = invoke(app, "set_pinned",
                       "{\"path\":" + json_text(path) + ",\"pinned\":" + (rng() % 2 ? "true" : "false") + "}");
        } else {
            a = invoke(app, "save_reading_state",
                       "{\"path\":" + json_text(path) + ",\"page\":" + std::to_string(rng() % 300) +
                           ",\"pageOffset\":0.25,\"zoom\":" + (rng() % 2 ? "1.5" : "null") + "}");
        }
        EXPECT_TRUE(a.ok && a.json == "null") << a.json;
        wrote(path);
    }
    ++commands;
}

TEST_F(LibraryChurn, AfterABurstTheLastListIsAFreshScanAndTheWatchesAreTheFolders) {
    ASSERT_TRUE(invoke(app, "set_library_folder", "{\"path\":" + json_text(lib_a) + "}").ok);
    ASSERT_EQ(kernel_inotify_watches(), folders_under(lib_a));

    churn({lib_a}, [&](std::mt19937& rng, int) {
        thread_local std::vector<std::string> known;
        library_commands(app, rng, known, commands, [this](const std::string& p) { wrote(p); });
    });
    const std::string last = settle(lib_a + "/t0/settled.pdf");
    ASSERT_FALSE(last.empty()) << "the library never settled";
    expect_in_step(lib_a, last);

    // A burst is grouped: never more than one batch per check.
    const auto checks =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_) / WATCH_CHECK_INTERVAL;
    EXPECT_LE(app.count(kChanged), static_cast<std::size_t>(checks) + 1);
    print_figures("one folder");
}

TEST_F(LibraryChurn, SwitchingFoldersUnderChurnLeavesOnlyTheLastWatcherReporting) {
    ASSERT_TRUE(invoke(app, "set_library_folder", "{\"path\":" + json_text(lib_a) + "}").ok);
    std::atomic<int> switches{0};
    churn({lib_a, lib_b}, [&](std::mt19937& rng, int thread) {
        thread_local std::vector<std::string> known;
        // The page switches one folder at a time: only the first thread does.
        if (thread == 0 && rng() % 4 == 0 && switches < 16) {
            const std::string& folder = ++switches % 2 ? lib_b : lib_a;
            const Answer a = invoke(app, "set_library_folder", "{\"path\":" + json_text(folder) + "}");
            EXPECT_TRUE(a.ok && a.json.starts_with("[")) << a.json;
            if (a.ok) known = listed_paths(a.json);
            ++commands;
        } else {
            library_commands(app, rng, known, commands, [this](const std::string& p) { wrote(p); });
        }
    });
    ASSERT_TRUE(invoke(app, "set_library_folder", "{\"path\":" + json_text(lib_a) + "}").ok);
    const std::size_t events_at_final_switch = app.count(kChanged);
    write_small(lib_b + "/t0/unseen.pdf");
    const std::string last = settle(lib_a + "/t0/settled.pdf");
    ASSERT_FALSE(last.empty()) << "the library never settled";
    // Removals made while the other folder was the library were seen by no watcher.
    expect_in_step(lib_a, last, false);

    // Nothing after the final switch lists the other folder's walk: replaced
    // watchers are silent. (Its pinned files are listed, as outside files.)
    const auto payloads = app.payloads(kChanged);
    for (std::size_t i = events_at_final_switch; i < payloads.size(); ++i) {
        for (const auto& path : listed_paths(payloads[i], true)) {
            ASSERT_FALSE(path_starts_with(path, lib_b)) << "event " << i << " lists " << path;
        }
    }
    std::printf("[ figures  ] %d folder switches\n", switches.load());
    print_figures("two folders, switched");
}

// The kernel drops events once its queue is full and then reports only that
// it overflowed. Here the whole process is stopped while a shell fills the
// queue and then moves folders out of the library and removes others, so
// those events are lost: the watches must still end up as the folders.
TEST_F(LibraryChurn, AfterTheEventQueueOverflowsTheWatchesAreTheFoldersAgain) {
    std::size_t max_events = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_events;
    constexpr int kFolders = 100;
    for (int i = 0; i < kFolders; ++i) fs::create_directories(lib_a + "/w" + std::to_string(i) + "/sub");
    fs::create_directories(tmp / "stash");
    ASSERT_TRUE(invoke(app, "set_library_folder", "{\"path\":" + json_text(lib_a) + "}").ok);
    const std::size_t before = folders_under(lib_a);
    ASSERT_EQ(kernel_inotify_watches(), before);

    // About three events per new file, spread over the watched folders.
    const std::size_t per_folder = max_events / kFolders + 1;
    std::string script = "set -e\nkill -STOP $PPID\n";
    for (int i = 0; i < kFolders; ++i) {
        script += "cd '" + lib_a + "/w" + std::to_string(i) + "/sub' && touch";
        for (std::size_t f = 0; f < per_folder; ++f) script += " n" + std::to_string(f) + ".txt";
        script += "\n";
    }
    for (int i = 0; i < 30; ++i) script += "mv '" + lib_a + "/w" + std::to_string(i) + "' '" + (tmp / "stash") + "/'\n";
    for (int i = 30; i < 60; ++i) script += "rm -r '" + lib_a + "/w" + std::to_string(i) + "'\n";
    script += "kill -CONT $PPID\n";
    const std::string script_path = tmp / "overflow.sh";
    std::ofstream(script_path) << script;

    std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>(script_path.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);  // returns once the shell has let the process go on
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << script_path;
    ASSERT_EQ(folders_under(lib_a), before - 60 * 2);

    const std::string last = settle(lib_a + "/settled.pdf");
    ASSERT_FALSE(last.empty()) << "the library never settled";
    expect_in_step(lib_a, last);
}

}  // namespace
}  // namespace korvelin::library
