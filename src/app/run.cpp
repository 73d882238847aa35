/*
 * Builds and runs the window-shell application. It fixes malloc's mmap threshold, then registers
 * the pending-files state, native dialogs, window state, the optional page scheme, the setup hook,
 * the menu handler and, when built in, the command dispatcher with its page-data hook. The app
 * context is built on a separate thread with an 8 MiB stack, and the event loop is entered for
 * good. That thread is joined before its result is read, so ContextSlot can live on the caller's
 * stack.
 */
#include "app/run.hpp"

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/context.hpp"
#include "app/events.hpp"
#include "app/setup.hpp"
#include "shell/application.hpp"
#include "state/pending_open_files.hpp"
#if KORVELIN_HAVE_DISPATCH
#include "app/dispatcher.hpp"
#include "app/start_page.hpp"
#endif
#if KORVELIN_HAVE_PAGE_SCHEME
#include "pdf/protocol.hpp"
#endif

namespace korvelin::app {

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;
constexpr int kMmapThreshold = 256 * 1024;

// build is only referenced and assets moved in; result stays empty unless the thread finishes
// build.
struct ContextSlot {
    const ContextBuilder& build;
    shell::AssetSource assets;
    std::optional<Result<shell::AppContext>> result;
};

void* build_app_context_entry(void* data) {
    auto* slot = static_cast<ContextSlot*>(data);
    slot->result.emplace(slot->build(std::move(slot->assets)));
    return nullptr;
}

}  // namespace

shell::AppContext build_context_on_big_stack(const ContextBuilder& build, shell::AssetSource assets) {
    ContextSlot slot{build, std::move(assets), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &build_app_context_entry, &slot);
    pthread_attr_destroy(&attr);
    if (rc != 0) shell::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    // No result at all is handled together with a failed one.
    if (!slot.result || !*slot.result) {
        std::string why = slot.result ? slot.result->error().text() : "no result";
        std::fprintf(stderr, "korvelin: the generated application context failed during creation: %s\n", why.c_str());
        std::fflush(stderr);
        // _Exit skips destructors and exit handlers; the message is flushed first so it is not
        // lost.
        std::_Exit(101);
    }
    return std::move(**slot.result);
}

void run() {
    // glibc raises its mmap threshold to the largest block freed so far, so
    // after the first page bitmap every later one comes from the heap and
    // stays resident after it is freed. A fixed threshold keeps page-sized
    // buffers (bitmaps, PNGs) mapped, and freeing them gives them back.
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    shell::Builder builder;
    builder.manage(std::make_unique<state::PendingOpenFiles>())
        .facility(shell::Facility::NativeDialogs)
        .facility(shell::Facility::WindowState);
#if KORVELIN_HAVE_PAGE_SCHEME
    builder.register_asynchronous_uri_scheme_protocol(
        "korvelin", [](shell::AppHandle& app, shell::SchemeRequest request, shell::SchemeResponder responder) {
            pdf::handle_page_request(app, std::move(request), std::move(responder));
        });
#endif
    builder.setup(setup_app).on_menu_event(on_menu_event);
#if KORVELIN_HAVE_DISPATCH
    builder.invoke_handler(invoke_handler_shim()).page_data(prepare_page_data);
#endif

    // The context must exist before builder.build, which takes it by value.
    shell::AppContext context = build_context_on_big_stack(build_app_context, embedded_assets());
    auto app = builder.build(std::move(context));
    if (!app) shell::fatal("error while building the application: " + app.error().text());
    (*app)->run(on_run_event);
    // The loop is not expected to return; reaching here ends the process as a fatal error.
    shell::fatal("the event loop returned");
}

}  // namespace korvelin::app
