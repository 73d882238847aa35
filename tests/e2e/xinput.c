/* Test helper: types key chords and clicks into the X display through the
 * XTEST extension, as a keyboard and a mouse would. WebKitGTK's WebDriver
 * cannot simulate input with Debian's webkitgtk-6.0, and Debian ships libXtst
 * without its headers, so the calls needed are declared here and the library
 * is opened at run time.
 *   xinput Control_L+o Control_L+equal     key chords, held in order
 *   xinput click:640,400 dblclick:10,10    left clicks at screen coordinates
 */
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef int (*FakeKeyEvent)(Display*, unsigned int, int, unsigned long);
typedef int (*FakeButtonEvent)(Display*, unsigned int, int, unsigned long);
typedef int (*FakeMotionEvent)(Display*, int, int, int, unsigned long);

static FakeKeyEvent fake_key;
static FakeButtonEvent fake_button;
static FakeMotionEvent fake_motion;

static int chord(Display* display, const char* text) {
    char copy[256];
    snprintf(copy, sizeof copy, "%s", text);
    KeyCode codes[8];
    int n = 0;
    for (char* name = strtok(copy, "+"); name && n < 8; name = strtok(NULL, "+")) {
        KeySym sym = XStringToKeysym(name);
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (!code) {
            fprintf(stderr, "xinput: unknown key %s\n", name);
            return 1;
        }
        codes[n++] = code;
    }
    for (int k = 0; k < n; ++k) fake_key(display, codes[k], True, 0);
    for (int k = n - 1; k >= 0; --k) fake_key(display, codes[k], False, 0);
    return 0;
}

static void click(Display* display, int x, int y, int times) {
    fake_motion(display, -1, x, y, 0);
    XFlush(display);
    usleep(30000);
    for (int i = 0; i < times; ++i) {
        fake_button(display, 1, True, 0);
        fake_button(display, 1, False, 0);
        XFlush(display);
        usleep(40000);
    }
}

int main(int argc, char** argv) {
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (xtst) {
        fake_key = (FakeKeyEvent)dlsym(xtst, "XTestFakeKeyEvent");
        fake_button = (FakeButtonEvent)dlsym(xtst, "XTestFakeButtonEvent");
        fake_motion = (FakeMotionEvent)dlsym(xtst, "XTestFakeMotionEvent");
    }
    if (!fake_key || !fake_button || !fake_motion) {
        fprintf(stderr, "xinput: no XTEST library\n");
        return 77;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xinput: cannot open the display\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        int x, y;
        if (sscanf(argv[i], "click:%d,%d", &x, &y) == 2) {
            click(display, x, y, 1);
        } else if (sscanf(argv[i], "dblclick:%d,%d", &x, &y) == 2) {
            click(display, x, y, 2);
        } else if (chord(display, argv[i]) != 0) {
            return 1;
        }
        XFlush(display);
        usleep(50000);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
