/*
 * Routes each shell invocation by its command name to a handler that gets the managed state it
 * needs, reads its arguments through ArgReader and answers the invocation's responder. ArgReader
 * parses the JSON arguments once and keeps only the first error, so a handler reads every key it
 * needs, checks ok() once and rejects with that error before calling into commands. Most handlers
 * answer before returning. open_document, get_page_text and get_page_links are moved into a task
 * on the shell's runtime and answer through a Reply when the command finishes. invoke_handler
 * scans the fixed kCommands table and returns false for a name it does not hold.
 */
#include "app/dispatcher.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/library.hpp"
#include "commands/pdf.hpp"
#include "commands/reading.hpp"
#include "error/app_error.hpp"
#include "library/scan.hpp"
#include "state/app_state.hpp"
#include "state/pending_open_files.hpp"

namespace korvelin::app {

namespace {

using nlohmann::json;

// Reads the arguments of one invocation by key. The first failing read keeps
// its error and every later read is skipped, so the answer names the first
// argument that failed, in the order the command reads them.
class ArgReader {
public:
    // command_ only views the text, so the command name must outlive the reader; handlers pass
    // literals or the invocation's own command.
    ArgReader(std::string_view command, const shell::Invocation& invocation)
        : command_(command), raw_payload_(invocation.raw_payload) {
        // Raw bytes are not parsed; readable() turns the first read of any key into the argument
        // error instead.
        if (raw_payload_) return;
        // Anything but an object counts as no arguments at all.
        json parsed = json::parse(invocation.args_json, nullptr, /*allow_exceptions=*/false);
        // Malformed text parses to a discarded value, which is not an object either, so args_
        // stays null and every required key reports as missing: args_json "[1]" read for "path"
        // gives "missing required key path".
        if (parsed.is_object()) args_ = std::move(parsed);
    }

    bool ok() const { return !error_; }
    // The shell's argument error, ready for the responder.
    std::string error() const { return error_.value_or(std::string()); }

    // Returns an empty string on failure, which looks like a real value, so callers must check
    // ok() before using it.
    std::string string(std::string_view key) {
        const json* v = required(key);
        if (!v) return {};
        // The comma expression records the error, then returns the fallback value.
        if (!v->is_string()) return fail_type(key, *v, "a string"), std::string();
        return v->get<std::string>();
    }

    // An absent or null key gives nullopt with no error; only a present non-string fails.
    std::optional<std::string> optional_string(std::string_view key) {
        const json* v = optional(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) return fail_type(key, *v, "a string"), std::nullopt;
        return v->get<std::string>();
    }

    // Falls back to false on failure; the caller tells it apart from a real false only through
    // ok().
    bool boolean(std::string_view key) {
        const json* v = required(key);
        if (!v) return false;
        if (!v->is_boolean()) return fail_type(key, *v, "a boolean"), false;
        return v->get<bool>();
    }

    // The expected type's name, "u64" or "u16", goes into the error text.
    std::uint64_t u64(std::string_view key) { return integer<std::uint64_t>(key, "u64"); }
    std::uint16_t u16(std::string_view key) { return integer<std::uint16_t>(key, "u16"); }

    // An array of page indices; the first element that is not one fails the key.
    std::vector<std::uint16_t> u16_list(std::string_view key) {
        const json* v = required(key);
        if (!v) return {};
        // Any other JSON type fails here, reported as "a sequence".
        if (!v->is_array()) return fail_type(key, *v, "a sequence"), std::vector<std::uint16_t>();
        std::vector<std::uint16_t> list;
        list.reserve(v->size());
        for (const json& item : *v) {
            // A negative or fractional element fails as a type error, where integer() reports a
            // negative as a value error: [1, -2] gives "invalid type: integer `-2`, expected u16".
            if (!item.is_number_unsigned()) return fail_type(key, item, "u16"), std::vector<std::uint16_t>();
            auto n = item.get<std::uint64_t>();
            // 70000 passes the unsigned test but exceeds 65535 and fails as a value; any failure
            // drops the whole list, including the elements already read.
            if (n > std::numeric_limits<std::uint16_t>::max()) {
                return fail_value(key, item, "u16"), std::vector<std::uint16_t>();
            }
            list.push_back(static_cast<std::uint16_t>(n));
        }
        return list;
    }

    // Every JSON number, integer or floating point, is accepted and converted to double.
    double f64(std::string_view key) {
        const json* v = required(key);
        if (!v) return 0.0;
        if (!v->is_number()) return fail_type(key, *v, "f64"), 0.0;
        return v->get<double>();
    }

    // Like f64, but an absent or null key gives nullopt without an error.
    std::optional<double> optional_f64(std::string_view key) {
        const json* v = optional(key);
        if (!v) return std::nullopt;
        if (!v->is_number()) return fail_type(key, *v, "f64"), std::nullopt;
        return v->get<double>();
    }

private:
    // Only a token without fraction or exponent is an integer: 3.0 is not.
    template <typename T>
    T integer(std::string_view key, std::string_view expected) {
        const json* v = required(key);
        if (!v) return 0;
        // Example with T = uint16_t and 70000: the value is unsigned but above 65535, so the error
        // is "invalid value: integer `70000`, expected u16".
        if (v->is_number_unsigned()) {
            auto n = v->get<std::uint64_t>();
            if (n > std::numeric_limits<T>::max()) return fail_value(key, *v, expected), T{0};
            return static_cast<T>(n);
        }
        // Non-negative integers come out of the parser as unsigned, so only negatives reach this
        // branch.
        if (v->is_number_integer()) {
            // Negative; "-0" reads as zero.
            if (v->get<std::int64_t>() != 0) return fail_value(key, *v, expected), T{0};
            return 0;
        }
        // Floats such as 3.0, strings, booleans, arrays and objects all end here as type errors.
        fail_type(key, *v, expected);
        return 0;
    }

    // The member under `key`; nullptr after a failure (recorded here when the
    // key is missing or null).
    const json* required(std::string_view key) {
        if (!readable(key)) return nullptr;
        const json* v = member(key);
        // A JSON null counts the same as an absent key.
        if (!v || v->is_null()) {
            fail(key, "missing required key " + std::string(key));
            return nullptr;
        }
        return v;
    }

    // The member under `key`, or nullptr when it is absent or null (or after a failure).
    const json* optional(std::string_view key) {
        if (!readable(key)) return nullptr;
        const json* v = member(key);
        return v && !v->is_null() ? v : nullptr;
    }

    // Both lookups call this first: an earlier error silences this read, and a raw payload makes
    // it the first error.
    bool readable(std::string_view key) {
        if (error_) return false;
        if (raw_payload_) {
            fail(key, "the arguments are raw bytes, not a JSON object");
            return false;
        }
        return true;
    }

    // args_ is null unless the constructor parsed an object, so this guard also covers raw and
    // malformed payloads.
    const json* member(std::string_view key) const {
        if (!args_.is_object()) return nullptr;
        auto it = args_.find(std::string(key));
        return it == args_.end() ? nullptr : &*it;
    }

    static std::string describe(const json& v) {
        switch (v.type()) {
            case json::value_t::null: return "null";
            case json::value_t::boolean: return "boolean `" + v.dump() + "`";
            case json::value_t::number_integer:
            case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
            case json::value_t::number_float: return "floating point `" + v.dump() + "`";
            // dump() quotes and escapes the text, so the message reads: string "abc".
            case json::value_t::string: return "string " + v.dump();
            case json::value_t::array: return "sequence";
            case json::value_t::object: return "map";
            default: return "value";
        }
    }

    void fail_type(std::string_view key, const json& v, std::string_view expected) {
        fail(key, "invalid type: " + describe(v) + ", expected " + std::string(expected));
    }

    void fail_value(std::string_view key, const json& v, std::string_view expected) {
        fail(key, "invalid value: " + describe(v) + ", expected " + std::string(expected));
    }

    // Only the first failure is kept. Handlers depend on this to read all their keys and check
    // once.
    void fail(std::string_view key, const std::string& reason) {
        if (!error_) error_ = shell::argument_error(command_, key, reason);
    }

    std::string_view command_;
    bool raw_payload_;
    json args_;
    // Empty until the first failure; once set it never changes, which is what ok() reports.
    std::optional<std::string> error_;
};

// Resolves with the command's JSON text, or rejects with the error converted to the shell's error
// value.
void answer(const shell::InvokeResponder& responder, Result<std::string> result) {
    if (result) {
        responder.resolve(std::move(*result));
    } else {
        responder.reject(error_to_invoke_value(std::move(result).error()));
    }
}

// A successful Status resolves as JSON null.
void answer(const shell::InvokeResponder& responder, Status status) {
    if (status) {
        responder.resolve("null");
    } else {
        responder.reject(error_to_invoke_value(std::move(status).error()));
    }
}

// When T is not managed, this rejects the invocation and returns nullptr. The caller must then
// return at once without answering, so the invocation is answered only once.
template <typename T>
T* managed(shell::Invocation& invocation, std::string_view type_name) {
    T* value = invocation.app->managed().try_state<T>();
    if (!value) invocation.responder.reject(shell::state_not_managed_error(type_name));
    return value;
}

state::AppState* app_state(shell::Invocation& invocation) {
    return managed<state::AppState>(invocation, "AppState");
}

// The answer of a task command, given on whichever thread finishes it.
commands::Reply reply_to(const shell::Invocation& invocation) {
    // The responder is copied into the closure, so the reply can run on another thread after the
    // invocation is gone.
    return [responder = invocation.responder](Result<std::string> result) {
        answer(responder, std::move(result));
    };
}

void run_get_settings(shell::Invocation& inv) {
    auto* state = app_state(inv);
    if (!state) return;
    inv.responder.resolve(commands::get_settings(*state));
}

void run_set_library_folder(shell::Invocation& inv) {
    auto* state = app_state(inv);
    if (!state) return;
    ArgReader args("set_library_folder", inv);
    auto path = args.string("path");
    // Returning the void reject call ends the handler, so the command never runs with a fallback
    // value.
    if (!args.ok()) return inv.responder.reject(args.error());
    // respond_library_list receives the whole result, so it answers both the list and a failure.
    library::respond_library_list(inv.responder, commands::set_library_folder(*inv.app, *state, path));
}

void run_get_library(shell::Invocation& inv) {
    auto* state = app_state(inv);
    if (!state) return;
    library::respond_library_list(inv.responder, commands::get_library(*state));
}

void run_set_pinned(shell::Invocation& inv) {
    auto* state = app_state(inv);
    if (!state) return;
    ArgReader args("set_pinned", inv);
    auto path = args.string("path");
    auto pinned = args.boolean("pinned");
    if (!args.ok()) return inv.responder.reject(args.error());
    answer(inv.responder, commands::set_pinned(*state, path, pinned));
}

void run_set_last_file(shell::Invocation& inv) {
    auto* state = app_state(inv);
    if (!state) return;
    ArgReader args("set_last_file", inv);
    auto path = args.optional_string("path");
    if (!args.ok()) return inv.responder.reject(args.error());
    // A missing or null path reaches set_last_file as nullopt.
    answer(inv.responder, commands::set_last_file(*state, std::move(path)));
}

void run_close_document(shell::Invocation& inv) {
    auto* state = app_state(inv);
    if (!state) return;
    ArgReader args("close_document", inv);
    auto doc_id = args.u64("docId");
    if (!args.ok()) return inv.responder.reject(args.error());
    // close_document reports nothing back, so the answer is null once it returns.
    commands::close_document(*state, doc_id);
    inv.responder.resolve("null");
}

void run_set_wanted_pages(shell::Invocation& inv) {
    auto* state = app_state(inv);
    if (!state) return;
    ArgReader args("set_wanted_pages", inv);
    auto doc_id = args.u64("docId");
    auto pages = args.u16_list("pages");
    if (!args.ok()) return inv.responder.reject(args.error());
    commands::set_wanted_pages(*state, doc_id, std::move(pages));
    inv.responder.resolve("null");
}

void run_take_pending_open_files(shell::Invocation& inv) {
    // This command needs the pending-files queue, not AppState.
    auto* pending = managed<state::PendingOpenFiles>(inv, "PendingOpenFiles");
    if (!pending) return;
    inv.responder.resolve(commands::take_pending_open_files(*pending));
}

void run_save_reading_state(shell::Invocation& inv) {
    auto* state = app_state(inv);
    if (!state) return;
    ArgReader args("save_reading_state", inv);
    auto path = args.string("path");
    auto page = args.u16("page");
    auto page_offset = args.f64("pageOffset");
    auto zoom = args.optional_f64("zoom");
    if (!args.ok()) return inv.responder.reject(args.error());
    // The save answers through the callback, which may run after this handler returns.
    commands::save_reading_state(*inv.app, *state, path, page, page_offset, zoom,
                                 [responder = inv.responder](Status saved) { answer(responder, std::move(saved)); });
}

void run_open_url(shell::Invocation& inv) {
    // Needs no managed state; only the user environment is passed on to the opener.
    ArgReader args("open_url", inv);
    auto url = args.string("url");
    if (!args.ok()) return inv.responder.reject(args.error());
    answer(inv.responder, commands::open_url(url, inv.app->user_environment()));
}

// The task commands return to the shell at once; the task reads the
// arguments, sends to the worker and leaves its thread while it waits.
void spawn_task(shell::Invocation& inv, void (*body)(shell::Invocation&)) {
    // The handle is taken before inv is moved into the task, because inv no longer holds its
    // contents after the move.
    shell::AppHandle* app = inv.app;
    // mutable lets body take the captured invocation by non-const reference; answering is left to
    // body.
    app->tasks().spawn([inv = std::move(inv), body]() mutable { body(inv); });
}

void open_document_task(shell::Invocation& inv) {
    auto* state = app_state(inv);
    if (!state) return;
    ArgReader args("open_document", inv);
    auto path = args.string("path");
    if (!args.ok()) return inv.responder.reject(args.error());
    commands::open_document(*inv.app, *state, std::move(path), reply_to(inv));
}

// The reader is named by inv.command, so argument errors name whichever page command ran.
template <void (*Body)(shell::AppHandle&, state::AppState&, std::uint64_t, std::uint16_t, commands::Reply)>
void page_task(shell::Invocation& inv) {
    auto* state = app_state(inv);
    if (!state) return;
    ArgReader args(inv.command, inv);
    auto doc_id = args.u64("docId");
    auto page_index = args.u16("pageIndex");
    if (!args.ok()) return inv.responder.reject(args.error());
    Body(*inv.app, *state, doc_id, page_index, reply_to(inv));
}

void run_open_document(shell::Invocation& inv) { spawn_task(inv, &open_document_task); }
void run_get_page_text(shell::Invocation& inv) { spawn_task(inv, &page_task<&commands::get_page_text>); }
void run_get_page_links(shell::Invocation& inv) { spawn_task(inv, &page_task<&commands::get_page_links>); }

struct Command {
    std::string_view name;
    void (*run)(shell::Invocation&);
};

// The size must match the entry count; lookup goes through the table in this order and the first
// equal name wins.
constexpr std::array<Command, 13> kCommands{{
    {"get_settings", &run_get_settings},
    {"set_library_folder", &run_set_library_folder},
    {"get_library", &run_get_library},
    {"set_pinned", &run_set_pinned},
    {"set_last_file", &run_set_last_file},
    {"open_document", &run_open_document},
    {"get_page_text", &run_get_page_text},
    {"get_page_links", &run_get_page_links},
    {"close_document", &run_close_document},
    {"set_wanted_pages", &run_set_wanted_pages},
    {"take_pending_open_files", &run_take_pending_open_files},
    {"save_reading_state", &run_save_reading_state},
    {"open_url", &run_open_url},
}};

}  // namespace

bool invoke_handler(shell::Invocation invocation) {
    for (const Command& command : kCommands) {
        if (command.name == invocation.command) {
            // Handlers dereference inv.app without checking, so a missing handle ends the process
            // before any of them runs.
            if (!invocation.app) shell::fatal("command invocation without an application handle");
            command.run(invocation);
            return true;
        }
    }
    return false;
}

// Wraps invoke_handler as the callable type the shell registers; the invocation is moved through
// unchanged.
shell::CommandHandler invoke_handler_shim() {
    return [](shell::Invocation invocation) { return invoke_handler(std::move(invocation)); };
}

}  // namespace korvelin::app
