/* Test helper: types key chords into the X display through the XTEST
 * extension, as a keyboard would. WebKitGTK's WebDriver cannot simulate
 * input here, and Debian ships libXtst without its headers, so the one call
 * needed is declared here and the library is opened at run time.
 *   xkeys Control_L+o Control_L+equal ...
 */
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef int (*FakeKeyEvent)(Display*, unsigned int, int, unsigned long);

int main(int argc, char** argv) {
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    FakeKeyEvent fake = xtst ? (FakeKeyEvent)dlsym(xtst, "XTestFakeKeyEvent") : NULL;
    if (!fake) {
        fprintf(stderr, "xkeys: no XTEST library\n");
        return 77;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xkeys: cannot open the display\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        char chord[256];
        snprintf(chord, sizeof chord, "%s", argv[i]);
        KeyCode codes[8];
        int n = 0;
        for (char* name = strtok(chord, "+"); name && n < 8; name = strtok(NULL, "+")) {
            KeySym sym = XStringToKeysym(name);
            KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
            if (!code) {
                fprintf(stderr, "xkeys: unknown key %s\n", name);
                return 1;
            }
            codes[n++] = code;
        }
        for (int k = 0; k < n; ++k) fake(display, codes[k], True, 0);
        for (int k = n - 1; k >= 0; --k) fake(display, codes[k], False, 0);
        XFlush(display);
        usleep(50000);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
