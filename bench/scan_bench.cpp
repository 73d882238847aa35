// Scans a library folder the way get_library does: `scan_bench ROOT` scans
// once, `scan_bench ROOT --json` also writes the answer's JSON, and
// `scan_bench ROOT --runs N` prints the best in-process times of N scans.
// bench/scan.sh compares it with find over a generated tree.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "library/scan.hpp"

namespace {
using Ms = std::chrono::duration<double, std::milli>;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROOT [--json | --runs N]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const std::string_view mode = argc > 2 ? argv[2] : "";
    if (mode != "--runs") {
        const auto list = korvelin::library::scan_library(root, {});
        std::size_t bytes = 0;
        if (mode == "--json") bytes = korvelin::library::serialize_library_list(list).size();
        std::printf("%zu entries, %zu bytes of JSON\n", list.size(), bytes);
        return 0;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    double best_scan = 1e300, best_json = 1e300;
    std::size_t count = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto list = korvelin::library::scan_library(root, {});
        const auto scanned = std::chrono::steady_clock::now();
        const auto json = korvelin::library::serialize_library_list(list);
        const auto written = std::chrono::steady_clock::now();
        best_scan = std::min(best_scan, Ms(scanned - start).count());
        best_json = std::min(best_json, Ms(written - scanned).count());
        count = list.size();
    }
    std::printf("%zu entries; in process, best of %d: scan %.1f ms, JSON %.1f ms\n", count, runs, best_scan, best_json);
    return 0;
}
