#include "library/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>
#include <memory>
#include <numeric>
#include <unordered_set>
#include <utility>

#include "json/writer.hpp"
#include "paths/canonical.hpp"
#include "paths/text.hpp"

namespace korvelin::library {

namespace {

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The exact rule: the part after the last ".", that "." not leading the name,
// three bytes, "pdf" once A-Z are lowered.
bool has_pdf_extension(std::string_view name) {
    if (name == "..") return false;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 != 3) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(name[dot + 1]) == 'p' && lower(name[dot + 2]) == 'd' && lower(name[dot + 3]) == 'f';
}

std::optional<std::uint64_t> modified_seconds(const struct stat& st) {
    if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec > 999'999'999) return std::nullopt;
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

std::string join_text(std::string_view dir, std::string_view name) {
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out.append(dir);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

struct Found {
    LibraryEntry entry;
    // The sort key, lower-cased on the walking thread.
    std::string key;
};

struct Folder;
// One item of a folder in the order the file system listed it.
using FolderItem = std::variant<Found, std::unique_ptr<Folder>>;

struct Folder {
    std::string bytes;
    std::string text;
    std::string rel;
    bool is_root = false;
    std::vector<FolderItem> items;
};

LibraryEntry make_entry(std::string path, std::string name, std::string rel, const struct stat& st,
                        const FileStates& files) {
    const auto found = files.find(path);
    const bool pinned = found != files.end() && found->second.pinned;
    return LibraryEntry{std::move(path), std::move(name), std::move(rel), static_cast<std::uint64_t>(st.st_size),
                        modified_seconds(st), pinned, true};
}

// Reads one folder: its PDF files become entries (status read relative to
// the open folder), its subfolders empty Folders to read next. Written on
// open/fdopendir/fstatat rather than std::filesystem: readdir's d_type lets
// us skip the status of every non-PDF item, and names stay byte-exact. The
// folder is closed before its subfolders are read, so deep trees cannot run
// out of descriptors.
void read_folder(Folder& folder, const FileStates& files) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.is_root ? 0 : O_NOFOLLOW);
    const int fd = ::open(folder.bytes.c_str(), flags);
    if (fd < 0) return;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name(e->d_name);
        // Hidden items below the root are skipped, folders with their contents.
        if (name.empty() || name[0] == '.') continue;
        unsigned char type = e->d_type;
        struct stat st {};
        bool have_stat = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            have_stat = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type != DT_DIR && !(type == DT_REG && has_pdf_extension(name))) continue;
        if (type == DT_REG) {
            if (!have_stat && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISREG(st.st_mode)) continue;
        }
        // The path travels escaped, so that it opens; name and relPath are what the page shows.
        const bool plain = paths::is_plain(name);
        std::string name_text = plain ? std::string(name) : paths::lossy_text(name);
        std::string path_text = join_text(folder.text, plain ? name_text : paths::to_text(name));
        std::string rel_text = folder.rel.empty() ? name_text : folder.rel + "/" + name_text;
        if (type == DT_DIR) {
            auto sub = std::make_unique<Folder>();
            sub->bytes = folder.bytes + "/" + std::string(name);
            sub->text = std::move(path_text);
            sub->rel = std::move(rel_text);
            folder.items.emplace_back(std::move(sub));
            continue;
        }
        std::replace(rel_text.begin(), rel_text.end(), '\\', '/');
        std::string key = lower_case_name(name_text);
        LibraryEntry entry = make_entry(std::move(path_text), std::move(name_text), std::move(rel_text), st, files);
        folder.items.emplace_back(Found{std::move(entry), std::move(key)});
    }
}

// Reads every folder below `root`, on the calling thread and a few helpers:
// a walk is mostly waiting on the kernel's lookups and status reads, which
// run in parallel well. Folders are read in any order; the walk order comes
// from the tree they form.
void read_tree(Folder& root, const FileStates& files) {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Folder*> queue{&root};
    std::size_t unfinished = 1;  // queued or being read

    const auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !queue.empty() || unfinished == 0; });
            if (queue.empty()) return;
            Folder* folder = queue.back();
            queue.pop_back();
            lock.unlock();
            read_folder(*folder, files);
            std::size_t added = 0;
            lock.lock();
            for (auto& item : folder->items) {
                if (auto* sub = std::get_if<std::unique_ptr<Folder>>(&item)) {
                    queue.push_back(sub->get());
                    ++added;
                }
            }
            unfinished += added;
            --unfinished;
            if (unfinished == 0) {
                wake.notify_all();
            } else if (added > 1) {
                wake.notify_all();
            }
        }
    };

    const unsigned helpers = std::min(std::thread::hardware_concurrency(), 4u);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < helpers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers; the caller's thread reads the rest
        }
    }
    work();
    for (auto& t : threads) t.join();
}

// Depth first, each folder's items in listing order, a subfolder's contents
// in place of the subfolder.
void flatten(Folder& folder, std::vector<Found>& out) {
    for (auto& item : folder.items) {
        if (auto* found = std::get_if<Found>(&item)) {
            out.push_back(std::move(*found));
        } else {
            flatten(*std::get<std::unique_ptr<Folder>>(item), out);
        }
    }
}

// The last component of a path, when it is a name (not a root, "." or "..").
std::optional<std::string_view> file_name(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." || last == "..") return std::nullopt;
    return last;
}

std::vector<Found> walk_root(const std::string& root_path, const FileStates& files) {
    std::vector<Found> out;
    // Resolved, so that every path below it is the canonical key of its file
    // even when the folder was stored by a link (links below it are not followed).
    const std::string root_text = paths::canonical_text(root_path);
    const std::string root = paths::to_bytes(root_text);
    // A zero byte cannot be part of a path; cut short, the text would name another file.
    if (root.find('\0') != std::string::npos) return out;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return out;
    if (S_ISDIR(st.st_mode)) {
        Folder top;
        top.bytes = root;
        top.text = root_text;
        top.is_root = true;
        read_tree(top, files);
        flatten(top, out);
    } else if (S_ISREG(st.st_mode)) {
        // A root that is a file is its own walk, with an empty relPath.
        const auto name = file_name(root);
        if (!name || !has_pdf_extension(*name)) return out;
        std::string name_text = paths::lossy_text(*name);
        std::string key = lower_case_name(name_text);
        out.push_back(Found{make_entry(root_text, std::move(name_text), "", st, files), std::move(key)});
    }
    return out;
}

std::vector<LibraryEntry> pinned_outside(const FileStates& files, const std::vector<LibraryEntry>& walked) {
    std::vector<LibraryEntry> outside;
    std::unordered_set<std::string_view> listed;
    bool listed_built = false;
    for (const auto& [key, state] : files) {
        if (!state.pinned) continue;
        if (!listed_built) {
            listed.reserve(walked.size());
            for (const auto& e : walked) listed.insert(e.path);
            listed_built = true;
        }
        if (listed.contains(key)) continue;
        const std::string bytes = paths::to_bytes(key);
        if (bytes.find('\0') != std::string::npos) continue;
        struct stat st {};
        if (::stat(bytes.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto name = file_name(bytes);
        if (!name) continue;
        outside.push_back(LibraryEntry{key, paths::lossy_text(*name), key, static_cast<std::uint64_t>(st.st_size),
                                       modified_seconds(st), true, false});
    }
    return outside;
}

struct Components {
    bool absolute = false;
    std::vector<std::string_view> parts;
};

// Path components as the standard path types see them: repeated and trailing
// separators and inner "." components vanish; a leading "." stays.
Components components(std::string_view path) {
    Components c;
    c.absolute = !path.empty() && path.front() == '/';
    bool first = true;
    std::size_t i = 0;
    while (i < path.size()) {
        const auto slash = path.find('/', i);
        const auto part = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        if (!part.empty()) {
            if (part != "." || (first && !c.absolute && i == 0)) c.parts.push_back(part);
            first = false;
        }
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    return c;
}

}  // namespace

std::string lower_case_name(std::string_view name) {
    if (is_ascii(name)) {
        std::string out(name);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // ICU gives the full mapping (one letter may become several) and the
    // context-dependent final sigma, which no per-character table does.
    UErrorCode err = U_ZERO_ERROR;
    int32_t len16 = 0;
    u_strFromUTF8WithSub(nullptr, 0, &len16, name.data(), static_cast<int32_t>(name.size()), 0xFFFD, nullptr, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(name);
    std::u16string src(static_cast<std::size_t>(len16), u'\0');
    err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(src.data(), len16, nullptr, name.data(), static_cast<int32_t>(name.size()), 0xFFFD,
                         nullptr, &err);
    if (U_FAILURE(err)) return std::string(name);

    std::u16string lower(src.size() + 8, u'\0');
    err = U_ZERO_ERROR;
    int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), src.data(), len16, "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        lower.assign(static_cast<std::size_t>(lower_len), u'\0');
        err = U_ZERO_ERROR;
        lower_len = u_strToLower(lower.data(), lower_len, src.data(), len16, "", &err);
    }
    if (U_FAILURE(err)) return std::string(name);

    int32_t len8 = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &len8, lower.data(), lower_len, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(name);
    std::string out(static_cast<std::size_t>(len8), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), len8, nullptr, lower.data(), lower_len, &err);
    if (U_FAILURE(err)) return std::string(name);
    return out;
}

bool compare_names_ci(std::string_view a, std::string_view b) {
    return lower_case_name(a) < lower_case_name(b);
}

std::vector<LibraryEntry> scan_library(const std::optional<std::string>& root, const FileStates& files) {
    std::vector<Found> found = root ? walk_root(*root, files) : std::vector<Found>{};
    std::vector<LibraryEntry> walked;
    walked.reserve(found.size());
    for (auto& f : found) walked.push_back(std::move(f.entry));
    std::vector<std::string> keys;
    keys.reserve(found.size());
    for (auto& f : found) keys.push_back(std::move(f.key));
    found.clear();

    for (auto& e : pinned_outside(files, walked)) {
        keys.push_back(lower_case_name(e.name));
        walked.push_back(std::move(e));
    }

    // A stable sort of positions by the lower-cased names.
    std::vector<std::size_t> order(walked.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    std::vector<LibraryEntry> sorted;
    sorted.reserve(walked.size());
    for (std::size_t i : order) sorted.push_back(std::move(walked[i]));
    return sorted;
}

void serialize_library_entry(json::Writer& w, const LibraryEntry& e) {
    w.begin_object();
    w.key("path").string(e.path);
    w.key("name").string(e.name);
    w.key("relPath").string(e.rel_path);
    w.key("size").u64(e.size);
    w.key("modified");
    if (e.modified) {
        w.u64(*e.modified);
    } else {
        w.null();
    }
    w.key("pinned").boolean(e.pinned);
    w.key("inLibrary").boolean(e.in_library);
    w.end_object();
}

void serialize_library_list(json::Writer& w, const std::vector<LibraryEntry>& list) {
    w.begin_array();
    for (const auto& e : list) serialize_library_entry(w, e);
    w.end_array();
}

std::string serialize_library_list(const std::vector<LibraryEntry>& list) {
    std::string out;
    out.reserve(list.size() * 160 + 2);
    json::Writer w(out);
    serialize_library_list(w, list);
    return out;
}

void respond_library_list(const shell::InvokeResponder& responder, Result<std::vector<LibraryEntry>> list) {
    if (list) {
        responder.resolve(serialize_library_list(*list));
    } else {
        responder.reject(error_to_invoke_value(std::move(list).error()));
    }
}

bool path_starts_with(std::string_view path, std::string_view folder) {
    const Components p = components(path);
    const Components f = components(folder);
    if (p.absolute != f.absolute || f.parts.size() > p.parts.size()) return false;
    return std::equal(f.parts.begin(), f.parts.end(), p.parts.begin());
}

}  // namespace korvelin::library
