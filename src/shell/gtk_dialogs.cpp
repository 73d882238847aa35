// The native open dialog: GtkFileChooserNative, modal to the window.
#include "paths/canonical.hpp"
#include "shell/gtk_shell.hpp"

namespace korvelin::shell {

namespace {

// Carries the options and the callback from open_dialog to the response handler; open_dialog
// allocates it on the heap and on_response frees it.
struct DialogRun {
    DialogOptions options;
    std::function<void(std::string)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Taking ownership here frees the run after the single response, whether the dialog was
    // accepted or cancelled.
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    std::vector<std::string> chosen;
    // Cancel or close leaves `chosen` empty, and `done` still gets an answer built from it.
    if (response == GTK_RESPONSE_ACCEPT) {
        GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        guint n = g_list_model_get_n_items(files);
        for (guint i = 0; i < n; ++i) {
            // Adopted because g_list_model_get_item returns a new reference.
            GRef<GFile> file = GRef<GFile>::adopt(G_FILE(g_list_model_get_item(files, i)));
            // A file with no local path gets a null path and is left out.
            GCharPtr path(g_file_get_path(file.get()));
            // Resolved: a file chosen through a link is the file its record is kept under.
            if (path) chosen.push_back(paths::canonical_bytes(path.get()));
        }
        g_object_unref(files);
    }
    run->done(dialog_answer(run->options, chosen));
    gtk_native_dialog_destroy(dialog);
    // Drops the reference that gtk_file_chooser_native_new returned in open_dialog.
    g_object_unref(dialog);
}

}  // namespace

void GtkShell::open_dialog(MainWindow& w, const DialogOptions& options, std::function<void(std::string)> done) {
    GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = options.title.value_or(options.directory ? "Choose Folder" : "Open File");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), w.window, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
    for (const DialogFilter& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) {
            // A "*" entry matches every file; any other entry is a suffix, so "png" matches
            // "a.png".
            if (ext == "*") {
                gtk_file_filter_add_pattern(filter, "*");
            } else {
                gtk_file_filter_add_suffix(filter, ext.c_str());
            }
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes a reference
        g_object_unref(filter);
    }
    auto* run = new DialogRun{options, std::move(done)};  // NOLINT(cppcoreguidelines-owning-memory): freed in on_response
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
    // Returns at once; `done` runs later, from on_response.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace korvelin::shell
