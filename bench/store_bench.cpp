// Saving and loading a files.json of 10,000 records, against a plain write of
// the same bytes, and what the flush to the disk costs a save of a large and
// of a small files.json. Run by hand: bin/store_bench [--benchmark_repetitions=N].
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "store/store.hpp"

// GCC 12 warns about members that designated initializers leave to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using korvelin::store::AppData;

// The record count, also used by both load benchmarks to check that nothing was lost.
constexpr int record_count = 10'000;

// A temporary folder holding a files.json written by save_files. text holds the file's bytes,
// which serve as the byte count for throughput and as the plain-write payload.
struct Fixture {
    fs::path dir;
    AppData data;
    std::string text;

    explicit Fixture(int records) {
        std::string pattern = (fs::temp_directory_path() / "korvelin-store-bench-XXXXXX").string();
        // mkdtemp replaces the X's in the string in place. Aborting is used because no benchmark
        // can run without the folder.
        if (!::mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        data.data_dir = dir;
        // Spreads paths over 97 folders. For i = 130 the path is in folder 33, pinned (130 % 13 ==
        // 0), page 131, offset 0.1423456789 and zoom 1 + 4 * 0.25 = 2.0; zoom is left empty when i
        // % 3 == 0.
        for (int i = 0; i < records; ++i) {
            const std::string path = "/home/reader/Documents/Library/Folder " + std::to_string(i % 97) +
                                     "/A paper about topic " + std::to_string(i) + ".pdf";
            data.files[path] = {
                .pinned = i % 13 == 0,
                .page = static_cast<std::uint16_t>(1 + i % 400),
                .page_offset = (i % 1000) / 1000.0 + 0.0123456789,
                .zoom = i % 3 == 0 ? std::nullopt : std::optional<double>(1.0 + (i % 7) * 0.25),
                .last_opened = 1'760'000'000u + static_cast<std::uint64_t>(i) * 37,
            };
        }
        // Every benchmark reads this first save, so a failure aborts the program.
        if (!korvelin::store::save_files(data)) std::abort();
        std::FILE* f = std::fopen((dir / "files.json").c_str(), "rb");
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    ~Fixture() { fs::remove_all(dir); }
};

// Built on first use and removed at program exit by its destructor, so each benchmark using it
// shares one folder.
Fixture& fixture() {
    static Fixture f(record_count);
    return f;
}

// A library as most readers have one.
Fixture& small_fixture() {
    static Fixture f(100);
    return f;
}

// The system's calls but for the flush: what a save cost before it was made
// durable.
class NoFlush : public korvelin::store::FileOps {
public:
    // Reports success without flushing; every other call comes from the base FileOps.
    int fsync(int) const override { return 0; }
};

// Each iteration rewrites the whole files.json. The byte rate uses the size of the first save's
// text.
void save(benchmark::State& state, Fixture& f, const korvelin::store::FileOps& ops) {
    for (auto _ : state) {
        if (!korvelin::store::save_files(f.data, ops)) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_SaveFiles(benchmark::State& state) { save(state, fixture(), korvelin::store::FileOps::system()); }
void BM_SaveFilesNoFlush(benchmark::State& state) { save(state, fixture(), NoFlush()); }
void BM_SaveSmall(benchmark::State& state) { save(state, small_fixture(), korvelin::store::FileOps::system()); }
void BM_SaveSmallNoFlush(benchmark::State& state) { save(state, small_fixture(), NoFlush()); }

// The floor: the same bytes written to a file in one call and flushed, no
// text to form, no rename.
void BM_PlainWrite(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path path = f.dir / "plain.json";
    for (auto _ : state) {
        // Truncated and rewritten each iteration, with the same bytes and the same flush as a save
        // but no rename.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, f.text.data(), f.text.size()) != static_cast<ssize_t>(f.text.size()) ||
            ::fsync(fd) != 0)
            state.SkipWithError("write failed");
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_LoadFiles(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Loads the folder's state each iteration and checks that every record survived.
        AppData loaded = korvelin::store::load_state(f.dir);
        if (loaded.files.size() != static_cast<std::size_t>(record_count)) state.SkipWithError("load lost records");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

// The same load when every record names a file that exists, so that each
// key is resolved to its canonical path through the file system.
struct OnDisk {
    fs::path dir;
    // Creates 10,000 empty files across 97 folders and saves a record keyed by each real path, so
    // loading resolves every key on disk.
    OnDisk() {
        std::string pattern = (fs::temp_directory_path() / "korvelin-store-disk-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        AppData data;
        data.data_dir = dir;
        for (int i = 0; i < record_count; ++i) {
            const fs::path folder = dir / "Library" / ("Folder " + std::to_string(i % 97));
            fs::create_directories(folder);
            const fs::path file = folder / ("A paper about topic " + std::to_string(i) + ".pdf");
            std::FILE* f = std::fopen(file.c_str(), "wb");
            if (!f) std::abort();
            std::fclose(f);
            data.files[file.string()] = {.page = static_cast<std::uint16_t>(1 + i % 400)};
        }
        if (!korvelin::store::save_files(data)) std::abort();
    }
    ~OnDisk() { fs::remove_all(dir); }
};

void BM_LoadFilesOnDisk(benchmark::State& state) {
    // Static, so the files are created once, on the first run of this benchmark, and the creation
    // stays outside the timing.
    static OnDisk f;
    for (auto _ : state) {
        AppData loaded = korvelin::store::load_state(f.dir);
        if (loaded.files.size() != static_cast<std::size_t>(record_count)) state.SkipWithError("load lost records");
        benchmark::DoNotOptimize(loaded);
    }
}

BENCHMARK(BM_SaveFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveFilesNoFlush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSmallNoFlush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFilesOnDisk)->Unit(benchmark::kMillisecond);

// Keeps the mean time of each run so that main can print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions only the means count; without, each run does.
        for (const Run& run : runs) {
            // Once a mean arrives for a function, its list is cleared and holds only that mean,
            // and later iteration runs of it are ignored. With three repetitions, the three
            // iteration times are collected, then replaced by their mean.
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (mean) times_[run.run_name.function_name].clear();
            if (mean || (run.run_type == Run::RT_Iteration && !means_.contains(run.run_name.function_name)))
                times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            if (mean) means_.insert(run.run_name.function_name);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Returns 0 for an unknown or empty name, which main treats as not measured.
    double mean(const std::string& name) const {
        auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) return 0;
        double sum = 0;
        for (double t : it->second) sum += t;
        return sum / static_cast<double>(it->second.size());
    }

private:
    std::map<std::string, std::vector<double>> times_;
    std::set<std::string> means_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Exits on any flag the benchmark library did not consume.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double save = reporter.mean("BM_SaveFiles");
    const double plain = reporter.mean("BM_PlainWrite");
    // Printed only when both were measured, since a filter may exclude either.
    if (save > 0 && plain > 0)
        std::printf("files.json of %d records (%zu bytes): save %.3f ms, flushed plain write %.3f ms, ratio %.2fx "
                    "(goal <= 3x)\n",
                    record_count, fixture().text.size(), save, plain, save / plain);
    for (const char* name : {"BM_SaveFiles", "BM_SaveSmall"}) {
        const double flushed = reporter.mean(name);
        // Pairs each durable benchmark with the one named the same plus "NoFlush".
        const double unflushed = reporter.mean(std::string(name) + "NoFlush");
        if (flushed > 0 && unflushed > 0)
            std::printf("%s: %.3f ms durable, %.3f ms without the flushes\n", name, flushed, unflushed);
    }
    benchmark::Shutdown();
    return 0;
}
