/* The floor under Korvelin's start-up: a bare GTK 4 window holding one
 * WebKitGTK web view that shows a static page (a grey canvas, a white page
 * box and a line of text), set up the way Korvelin sets up its own on a
 * machine without a GPU (cairo for GTK, no GL in GDK, no accelerated
 * compositing). Nothing of Korvelin runs: no page script, no bridge, no PDF.
 * bench/startup.sh measures it as the reader "floor"; the PDF argument it is
 * given is ignored. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit/webkit.h>

static const char* const kPage =
    "<!doctype html><html><body style='margin:0;background:#e9e9ec;font:15px sans-serif'>"
    "<div style='margin:28px auto;width:940px;height:1216px;background:white'>"
    "<p style='padding:80px;font-size:26px'>Trace-based Just-in-Time Type Specialization</p></div>"
    "</body></html>";

static void activate(GtkApplication* app, gpointer data) {
    (void)data;
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, NULL));
    g_object_unref(settings);
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
    (void)argc;
    /* Before any thread starts, as Korvelin does. */
    setenv("GSK_RENDERER", "cairo", 0);
    setenv("GDK_DEBUG", "gl-disable", 0);
    GtkApplication* app = gtk_application_new("app.korvelin.floor", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
    char* args[] = {argv[0], NULL};
    int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}
