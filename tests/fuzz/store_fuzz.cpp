// The settings.json and files.json loaders: never crash, and whatever they
// accept survives a save and a load unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/store.hpp"

namespace fs = std::filesystem;
using korvelin::store::AppData;

namespace {

const fs::path& scratch() {
    static const fs::path dir = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / ("korvelin-store-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void put(const fs::path& p, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool settings = data[0] & 1;
    const fs::path dir = scratch();
    std::error_code ec;
    for (const char* name : {"settings.json", "files.json", "settings.json.bad", "files.json.bad"})
        fs::remove(dir / name, ec);
    put(dir / (settings ? "settings.json" : "files.json"), data + 1, size - 1);

    AppData first = korvelin::store::load_state(dir);
    if (settings) {
        if (first.settings_invalid) return 0;
        if (!korvelin::store::save_settings(first)) std::abort();
        AppData again = korvelin::store::load_state(dir);
        if (again.settings_invalid || !(again.settings == first.settings)) std::abort();
    } else {
        if (first.files_invalid) return 0;
        if (!korvelin::store::save_files(first)) std::abort();
        AppData again = korvelin::store::load_state(dir);
        if (again.files_invalid || again.files != first.files) std::abort();
    }
    return 0;
}
