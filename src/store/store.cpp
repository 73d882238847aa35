#include "store/store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "paths/text.hpp"
#include "platform/fd.hpp"
#include "store/canonical.hpp"

namespace korvelin::store {

namespace {

using platform::Fd;

constexpr std::string_view settings_name = "settings.json";
constexpr std::string_view files_name = "files.json";

enum class ReadOutcome { Read, Missing, Failed };

// Reads the whole file. Missing means nothing stands at the path (or it is a
// folder): nothing there would be lost by a save.
ReadOutcome read_file(const std::filesystem::path& path, std::string& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Failed;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return ReadOutcome::Failed;
    if (S_ISDIR(st.st_mode)) return ReadOutcome::Missing;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadOutcome::Failed;
        }
        if (n == 0) return ReadOutcome::Read;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// A string or null; anything else is a fault.
bool read_optional_string(const json::Value& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    const std::string* s = v.as_string();
    if (!s) return false;
    out = *s;
    return true;
}

std::optional<Settings> parse_settings(std::string_view text) {
    std::optional<json::Value> root = json::parse(text);
    if (!root) return std::nullopt;
    Settings settings;
    if (const json::Array* items = root->as_array()) {
        if (items->size() > 2) return std::nullopt;
        if (items->size() > 0 && !read_optional_string((*items)[0], settings.library_path)) return std::nullopt;
        if (items->size() > 1 && !read_optional_string((*items)[1], settings.last_file)) return std::nullopt;
        return settings;
    }
    const json::Object* members = root->as_object();
    if (!members) return std::nullopt;
    bool seen_library = false, seen_last = false;
    for (const auto& [key, value] : *members) {
        if (key == "libraryPath") {
            if (std::exchange(seen_library, true)) return std::nullopt;
            if (!read_optional_string(value, settings.library_path)) return std::nullopt;
        } else if (key == "lastFile") {
            if (std::exchange(seen_last, true)) return std::nullopt;
            if (!read_optional_string(value, settings.last_file)) return std::nullopt;
        }
    }
    return settings;
}

// One field of a record, by its position in the array form.
bool read_field(std::size_t field, const json::Value& v, FileState& state) {
    switch (field) {
    case 0:
        if (const bool* b = v.as_bool()) {
            state.pinned = *b;
            return true;
        }
        return false;
    case 1:
        if (auto page = v.as_unsigned(0xFFFF)) {
            state.page = static_cast<std::uint16_t>(*page);
            return true;
        }
        return false;
    case 2:
        if (auto offset = v.as_f64()) {
            state.page_offset = *offset;
            return true;
        }
        return false;
    case 3:
        if (v.is_null()) {
            state.zoom.reset();
            return true;
        }
        if (auto zoom = v.as_f64()) {
            state.zoom = *zoom;
            return true;
        }
        return false;
    case 4:
        if (v.is_null()) {
            state.last_opened.reset();
            return true;
        }
        if (auto t = v.as_unsigned()) {
            state.last_opened = *t;
            return true;
        }
        return false;
    }
    return false;
}

constexpr std::array<std::string_view, 5> record_keys = {"pinned", "page", "pageOffset", "zoom", "lastOpened"};

std::optional<FileState> parse_record(const json::Value& v) {
    FileState state;
    if (const json::Array* items = v.as_array()) {
        if (items->size() > record_keys.size()) return std::nullopt;
        for (std::size_t i = 0; i < items->size(); ++i)
            if (!read_field(i, (*items)[i], state)) return std::nullopt;
        return state;
    }
    const json::Object* members = v.as_object();
    if (!members) return std::nullopt;
    unsigned seen = 0;
    for (const auto& [key, value] : *members) {
        for (std::size_t i = 0; i < record_keys.size(); ++i) {
            if (key != record_keys[i]) continue;
            if (seen & (1u << i)) return std::nullopt;
            seen |= 1u << i;
            if (!read_field(i, value, state)) return std::nullopt;
            break;
        }
    }
    return state;
}

std::optional<std::unordered_map<std::string, FileState>> parse_files(std::string_view text) {
    std::optional<json::Value> root = json::parse(text);
    if (!root) return std::nullopt;
    json::Object* members = root->as_object();
    if (!members) return std::nullopt;
    std::unordered_map<std::string, FileState> files;
    files.reserve(members->size());
    for (auto& [path, value] : *members) {
        std::optional<FileState> state = parse_record(value);
        if (!state) return std::nullopt;
        // A path given twice keeps its later record.
        files.insert_or_assign(std::move(path), *state);
    }
    return files;
}

std::string settings_text(const Settings& settings) {
    std::string out;
    json::Writer w(out, true);
    w.begin_object();
    w.key("libraryPath");
    settings.library_path ? w.string(*settings.library_path) : w.null();
    w.key("lastFile");
    settings.last_file ? w.string(*settings.last_file) : w.null();
    w.end_object();
    return out;
}

// Paths rarely hold a character that JSON escapes, so they are checked eight
// bytes at a time and copied whole; json::write_string's byte loop took a
// quarter of a save. Exact: each test is nonzero iff some byte matches.
void write_path(std::string& out, std::string_view path) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    bool plain = true;
    std::size_t i = 0;
    for (; plain && i + 8 <= path.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, path.data() + i, 8);
        // Bytes below 0x20, '"' and '\\'.
        plain = ((x - ones * 0x20) & ~x & highs) == 0 && has_zero(x ^ (ones * '"')) == 0 &&
                has_zero(x ^ (ones * '\\')) == 0;
    }
    for (; plain && i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        plain = c >= 0x20 && c != '"' && c != '\\';
    }
    if (!plain) {
        json::write_string(out, path);
        return;
    }
    out.push_back('"');
    out.append(path);
    out.push_back('"');
}

// Laid out by hand rather than through json::Writer: files.json grows with
// use, and the writer's per-value bookkeeping made up most of a save's time.
// The layout is the writer's pretty form, which the tests pin down.
std::string files_text(const std::unordered_map<std::string, FileState>& files) {
    if (files.empty()) return "{}";
    std::string out;
    // A record's fixed text is about 130 bytes; a second pass over the map
    // to sum the path lengths cost more than an occasional regrowth.
    out.reserve(files.size() * 256);
    out.push_back('{');
    bool first = true;
    for (const auto& [path, state] : files) {
        out.append(first ? "\n  " : ",\n  ");
        first = false;
        write_path(out, path);
        out.append(state.pinned ? ": {\n    \"pinned\": true,\n    \"page\": "
                                : ": {\n    \"pinned\": false,\n    \"page\": ");
        json::write_u64(out, state.page);
        out.append(",\n    \"pageOffset\": ");
        json::write_f64(out, state.page_offset);
        out.append(",\n    \"zoom\": ");
        if (state.zoom)
            json::write_f64(out, *state.zoom);
        else
            out.append("null");
        out.append(",\n    \"lastOpened\": ");
        if (state.last_opened)
            json::write_u64(out, *state.last_opened);
        else
            out.append("null");
        out.append("\n  }");
    }
    out.append("\n}");
    return out;
}

// A file that failed to load is kept under a name no later backup takes:
// "<name>.bad", then "<name>.bad.2", "<name>.bad.3", ..., each one number
// above the newest there. An earlier backup may hold the only copy of the
// user's records, so it is never replaced. Only the newest three are kept:
// files.json grows with use, and a file that fails in every run would leave a
// copy per run for good; three still hold the first failure's copy through
// two repeats of it.
constexpr std::size_t kept_backups = 3;

std::filesystem::path backup_path(const std::filesystem::path& target, unsigned long number) {
    std::filesystem::path path = target;
    path += number == 1 ? std::string(".bad") : ".bad." + std::to_string(number);
    return path;
}

// The backup number that `file` names for `target`'s name, or 0.
unsigned long backup_number(std::string_view file, std::string_view target) {
    if (!file.starts_with(target)) return 0;
    file.remove_prefix(target.size());
    if (file == ".bad") return 1;
    if (!file.starts_with(".bad.")) return 0;
    file.remove_prefix(5);
    if (file.empty() || file.size() > 9 || file[0] == '0') return 0;
    unsigned long number = 0;
    for (char c : file) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    return number >= 2 ? number : 0;
}

struct Backup {
    unsigned long number;
    std::filesystem::path path;
};

// The backups beside `target`, oldest first.
std::vector<Backup> list_backups(const std::filesystem::path& target) {
    std::vector<Backup> found;
    const std::string name = target.filename().string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (unsigned long number = backup_number(it->path().filename().native(), name))
            found.push_back({number, it->path()});
    }
    std::sort(found.begin(), found.end(), [](const Backup& a, const Backup& b) { return a.number < b.number; });
    return found;
}

// For a file system without hard links. Created exclusively, so that it never
// replaces an earlier backup, and flushed: once the rename that follows
// replaces the target it may hold the only copy of the records. A copy that
// fails part way is removed, or the next save would count it as one of the
// three and delete a whole backup for it.
Status copy_exclusive(const FileOps& ops, std::string_view text, const std::filesystem::path& to) {
    return platform::write_flushed(ops, to, text, /*exclusive=*/true);
}

// The text of a backup that is a regular file of at most `limit` bytes.
std::optional<std::string> small_file(const std::filesystem::path& path, std::size_t limit) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
        return std::nullopt;
    std::string text;
    if (read_file(path, text) != ReadOutcome::Read) return std::nullopt;
    return text;
}

// Keeps `target` as a new backup. A hard link, so that the target itself
// never leaves its place: the rename that follows swaps it for the new text
// in one step, and a process killed in between still finds the old file.
Status keep_backup(const FileOps& ops, const std::filesystem::path& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? Status{} : AppError::last_os_error();
    // Unreadable, it can still be linked; only a copy needs the text.
    std::optional<std::string> text;
    int read_error = 0;
    if (std::string read; read_file(target, read) == ReadOutcome::Read)
        text = std::move(read);
    else
        read_error = errno != 0 ? errno : EIO;
    std::vector<Backup> backups = list_backups(target);
    // A save killed after the link, or after the copy where links fail, left
    // the same file kept already.
    const bool kept = std::any_of(backups.begin(), backups.end(), [&](const Backup& b) {
        struct stat other {};
        if (::lstat(b.path.c_str(), &other) != 0) return false;
        if (other.st_dev == st.st_dev && other.st_ino == st.st_ino) return true;
        if (!text || !S_ISREG(other.st_mode) || static_cast<std::uint64_t>(other.st_size) != text->size())
            return false;
        const std::optional<std::string> copy = small_file(b.path, text->size());
        return copy && *copy == *text;
    });
    // A save killed while copying left the newest backup cut short. It holds
    // nothing the target does not, and must not count as one of the three;
    // it goes only once the new backup stands, in case that one fails.
    std::optional<Backup> cut_short;
    if (!kept && text && !backups.empty()) {
        const std::optional<std::string> newest = small_file(backups.back().path, text->size());
        if (newest && newest->size() < text->size() && text->starts_with(*newest)) cut_short = backups.back();
    }
    if (!kept) {
        for (unsigned long number = backups.empty() ? 1 : backups.back().number + 1;; ++number) {
            const std::filesystem::path path = backup_path(target, number);
            if (ops.link(target.c_str(), path.c_str()) != 0) {
                const int err = errno;
                if (err == EEXIST) continue;
                if (err != EPERM && err != EOPNOTSUPP && err != EMLINK) return AppError::io(err);
                if (!text) return AppError::io(read_error);
                Status made = copy_exclusive(ops, *text, path);
                if (!made && made.error().os_error() == EEXIST) continue;
                if (!made) return made;
            }
            backups.push_back({number, path});
            break;
        }
    }
    if (cut_short && ::unlink(cut_short->path.c_str()) == 0)
        std::erase_if(backups, [&](const Backup& b) { return b.number == cut_short->number; });
    // Only once the new backup stands; a failure to remove one is harmless.
    for (std::size_t i = 0; i + kept_backups < backups.size(); ++i) ::unlink(backups[i].path.c_str());
    return {};
}

// Writes `text` to "<stem>.tmp" and renames it over "<stem>.json". When the
// file failed to load, it is first kept as a backup, so that one bad record
// does not cost every reading position for good.
Status replace_file(const FileOps& ops, const std::filesystem::path& dir, std::string_view name, std::string_view text,
                    bool& keep_old_aside) {
    const std::filesystem::path target = dir / name;
    std::filesystem::path temporary = target;
    temporary.replace_extension("tmp");
    const auto keep_aside = [&]() -> Status {
        if (Status s = keep_backup(ops, target); !s) return s;
        keep_old_aside = false;
        return {};
    };
    return platform::replace_file(ops, target, temporary, text,
                                  keep_old_aside ? std::function<Status()>(keep_aside) : nullptr);
}

// Tells the observer how a save went: each failure, and the first success
// after one.
Status reported(AppData& data, Status saved) {
    if (!saved) {
        data.saves_failing = true;
        if (data.on_save) data.on_save(&saved.error());
    } else if (std::exchange(data.saves_failing, false) && data.on_save) {
        data.on_save(nullptr);
    }
    return saved;
}

}  // namespace

AppData load_state(std::filesystem::path data_dir) {
    AppData data;
    data.data_dir = std::move(data_dir);

    std::string text;
    switch (read_file(data.data_dir / settings_name, text)) {
    case ReadOutcome::Read:
        if (auto settings = parse_settings(text))
            data.settings = std::move(*settings);
        else
            data.settings_invalid = true;
        break;
    case ReadOutcome::Failed:
        data.settings_invalid = true;
        break;
    case ReadOutcome::Missing:
        break;
    }
    if (data.settings.last_file) {
        struct stat st {};
        // A path with a NUL byte names nothing that could be queried.
        const std::string last = paths::to_bytes(*data.settings.last_file);
        if (last.find('\0') != std::string::npos || ::stat(last.c_str(), &st) != 0) data.settings.last_file.reset();
    }

    text.clear();
    switch (read_file(data.data_dir / files_name, text)) {
    case ReadOutcome::Read:
        if (auto files = parse_files(text))
            data.files = std::move(*files);
        else
            data.files_invalid = true;
        break;
    case ReadOutcome::Failed:
        data.files_invalid = true;
        break;
    case ReadOutcome::Missing:
        break;
    }
    adopt_canonical_paths(data);
    return data;
}

Status save_settings(AppData& data, const FileOps& ops) {
    return reported(data,
                    replace_file(ops, data.data_dir, settings_name, settings_text(data.settings), data.settings_invalid));
}

Status save_files(AppData& data, const FileOps& ops) {
    return reported(data, replace_file(ops, data.data_dir, files_name, files_text(data.files), data.files_invalid));
}

Status save_settings(AppData& data) { return save_settings(data, FileOps::system()); }
Status save_files(AppData& data) { return save_files(data, FileOps::system()); }

void write_file_state(json::Writer& w, const FileState& state) {
    w.begin_object();
    w.key("pinned").boolean(state.pinned);
    w.key("page").u64(state.page);
    w.key("pageOffset").f64(state.page_offset);
    w.key("zoom");
    state.zoom ? w.f64(*state.zoom) : w.null();
    w.key("lastOpened");
    state.last_opened ? w.u64(*state.last_opened) : w.null();
    w.end_object();
}

}  // namespace korvelin::store
