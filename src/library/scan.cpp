#include "library/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <unordered_set>
#include <utility>

#include "json/writer.hpp"

namespace korvelin::library {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The length of the well-formed UTF-8 sequence at s[i], or, negated, how many
// bytes form the maximal ill-formed subpart there (each becomes one U+FFFD).
int utf8_sequence(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        if (i + k >= s.size()) return -k;
        const unsigned char b = byte(i + k);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return -k;
    }
    return len;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const int n = utf8_sequence(s, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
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

// The walk is written on openat/fstatat rather than std::filesystem: it needs
// readdir's d_type to skip the status of every non-PDF item, status reads
// relative to an open folder, and byte-exact names. One folder is open at a
// time: its items are read, PDFs' statuses taken, and it is closed before its
// subfolders are visited, so deep trees cannot run out of descriptors.
class Walker {
public:
    Walker(const FileStates& files, std::vector<LibraryEntry>& out) : files_(files), out_(out) {}

    void walk_folder(const std::string& bytes, const std::string& text, const std::string& rel, bool is_root) {
        struct Item {
            std::string name;
            bool folder;
            struct stat st;
        };
        std::vector<Item> items;
        {
            const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
            const int fd = ::open(bytes.c_str(), flags);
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
                if (type == DT_DIR) {
                    items.push_back({std::string(name), true, {}});
                } else if (type == DT_REG && has_pdf_extension(name)) {
                    if (!have_stat && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    if (!S_ISREG(st.st_mode)) continue;
                    items.push_back({std::string(name), false, st});
                }
            }
        }
        for (const Item& item : items) {
            std::string name_text = item.name;
            if (!is_valid_utf8(name_text)) name_text = lossy_utf8(name_text);
            std::string path_text = join_text(text, name_text);
            std::string rel_text = rel.empty() ? name_text : rel + "/" + name_text;
            if (item.folder) {
                walk_folder(bytes + "/" + item.name, path_text, rel_text, false);
                continue;
            }
            std::replace(rel_text.begin(), rel_text.end(), '\\', '/');
            add(std::move(path_text), std::move(name_text), std::move(rel_text), item.st);
        }
    }

    void add(std::string path, std::string name, std::string rel, const struct stat& st) {
        const auto found = files_.find(path);
        const bool pinned = found != files_.end() && found->second.pinned;
        out_.push_back(LibraryEntry{std::move(path), std::move(name), std::move(rel),
                                    static_cast<std::uint64_t>(st.st_size), modified_seconds(st), pinned, true});
    }

private:
    const FileStates& files_;
    std::vector<LibraryEntry>& out_;
};

// The last component of a path, when it is a name (not a root, "." or "..").
std::optional<std::string_view> file_name(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." || last == "..") return std::nullopt;
    return last;
}

void walk_root(const std::string& root, const FileStates& files, std::vector<LibraryEntry>& out) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return;
    Walker walker(files, out);
    if (S_ISDIR(st.st_mode)) {
        walker.walk_folder(root, lossy_utf8(root), "", true);
    } else if (S_ISREG(st.st_mode)) {
        // A root that is a file is its own walk, with an empty relPath.
        const auto name = file_name(root);
        if (!name || !has_pdf_extension(*name)) return;
        walker.add(lossy_utf8(root), lossy_utf8(*name), "", st);
    }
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
        struct stat st {};
        if (::stat(key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto name = file_name(key);
        if (!name) continue;
        outside.push_back(LibraryEntry{key, lossy_utf8(*name), key, static_cast<std::uint64_t>(st.st_size),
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

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = utf8_sequence(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(kReplacement);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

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
    std::vector<LibraryEntry> walked;
    if (root) walk_root(*root, files, walked);
    std::vector<LibraryEntry> outside = pinned_outside(files, walked);
    walked.insert(walked.end(), std::make_move_iterator(outside.begin()), std::make_move_iterator(outside.end()));

    // Lower-case every name once, then sort positions stably by those keys.
    std::vector<std::string> keys;
    keys.reserve(walked.size());
    for (const auto& e : walked) keys.push_back(lower_case_name(e.name));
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
