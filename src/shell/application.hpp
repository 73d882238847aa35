// The window-shell application as the program assembles it: the builder with
// its registrations (managed state, facilities, URI schemes, the setup hook,
// menu-event handlers, the command handler), and the running application as
// the setup hook sees it (menu, folders, managed state). Builder and setup
// hook: main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error/result.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/menu.hpp"
#include "shell/url.hpp"

namespace korvelin::shell {

struct MenuEvent {
    std::string id;
};

struct RunEvent {
    enum class Kind { Ready, Opened, WindowEvent, ExitRequested, Exit };
    Kind kind = Kind::Ready;
    std::vector<Url> urls;  // Opened only, in the order the system gave them
};

// The running application, handed to the setup hook. Main thread.
class Application : public AppHandle {
public:
    // The shell's standard menu, built anew.
    virtual Result<Menu> default_menu() = 0;
    // Makes `menu` the application's menu bar, replacing the one before.
    virtual Status set_menu(Menu menu) = 0;
    virtual Result<std::filesystem::path> app_data_dir() = 0;
    virtual Result<std::filesystem::path> resource_dir() = 0;

    // False when the type is already registered: the new value is dropped.
    template <typename T>
    bool manage(std::unique_ptr<T> value) {
        return managed().manage(std::move(value));
    }
};

using SetupHook = std::function<Status(Application&)>;
using MenuEventHandler = std::function<void(AppHandle&, const MenuEvent&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

enum class Facility { NativeDialogs, WindowState };

class App {
public:
    virtual ~App() = default;
    // Runs the event loop; ends the process with the shell's exit status.
    [[noreturn]] virtual void run(RunEventHandler on_run_event) = 0;
};

class Builder {
public:
    // Sets the shell's rendering variables in the process environment and
    // keeps the environment as it was before (AppHandle::user_environment).
    // Made first, before any thread starts; nothing changes the environment
    // afterwards.
    Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    // A second registration of the same type is a fatal programming error.
    template <typename T>
    Builder& manage(std::unique_ptr<T> value) {
        if (!managed().manage(std::move(value))) fatal(std::string("state registered twice: ") + typeid(T).name());
        return *this;
    }
    Builder& facility(Facility facility);
    // The handler gets every request of `scheme` and answers through the
    // responder, now or later from any thread.
    Builder& register_asynchronous_uri_scheme_protocol(std::string scheme, SchemeHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_menu_event(MenuEventHandler handler);
    Builder& invoke_handler(CommandHandler handler);
    // The embedded page's start data: the first page carries it when it is in
    // by the time the window is made, or else asks for it through a script
    // the shell holds back until it comes (a bounded time).
    Builder& page_data(PageDataHook hook);

    // Consumes the builder's registrations.
    Result<std::unique_ptr<App>> build(AppContext context);

    struct Parts;

private:
    ManagedState& managed();
    std::unique_ptr<Parts> parts_;
};

}  // namespace korvelin::shell
