/* Test helper: watches a box of the X screen, so that a test can see every
 * frame a start-up shows, however short. Grabs the box every few
 * milliseconds and writes each grab that differs from the one before into
 * FOLDER as a binary PPM named by its time in milliseconds from the start
 * (000123.ppm), until it gets SIGTERM; prints "ready" once the first grab is
 * written.
 *   screenwatch X Y WIDTH HEIGHT FOLDER
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stopping;

static void stop(int sig) {
    (void)sig;
    stopping = 1;
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

/* The box as packed RGB bytes. */
static int grab(Display* d, Window root, int x, int y, int w, int h, unsigned char* out) {
    XImage* img = XGetImage(d, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (!img) return 0;
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            unsigned long p = XGetPixel(img, col, row);
            unsigned char* o = out + ((size_t)row * (size_t)w + (size_t)col) * 3;
            o[0] = (unsigned char)(p >> 16);
            o[1] = (unsigned char)(p >> 8);
            o[2] = (unsigned char)p;
        }
    }
    XDestroyImage(img);
    return 1;
}

static int save(const char* folder, double ms, int w, int h, const unsigned char* px) {
    char path[4096], tmp[4200];
    snprintf(path, sizeof path, "%s/%06.0f.ppm", folder, ms);
    snprintf(tmp, sizeof tmp, "%s.part", path);
    FILE* f = fopen(tmp, "wb");
    if (!f) return 0;
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    size_t n = (size_t)w * (size_t)h * 3;
    int ok = fwrite(px, 1, n, f) == n;
    ok = fclose(f) == 0 && ok;
    return ok && rename(tmp, path) == 0;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: screenwatch X Y WIDTH HEIGHT FOLDER\n");
        return 2;
    }
    int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
    const char* folder = argv[5];
    Display* d = XOpenDisplay(NULL);
    if (!d || w <= 0 || h <= 0) {
        fprintf(stderr, "screenwatch: no display or an empty box\n");
        return 1;
    }
    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    size_t n = (size_t)w * (size_t)h * 3;
    unsigned char* last = malloc(n);
    unsigned char* cur = malloc(n);
    if (!last || !cur) return 1;
    double start = now_ms();
    if (!grab(d, DefaultRootWindow(d), x, y, w, h, last) || !save(folder, 0, w, h, last)) return 1;
    printf("ready\n");
    fflush(stdout);
    while (!stopping) {
        double t = now_ms() - start;
        if (!grab(d, DefaultRootWindow(d), x, y, w, h, cur)) return 1;
        if (memcmp(cur, last, n) != 0) {
            if (!save(folder, t, w, h, cur)) return 1;
            unsigned char* swap = last;
            last = cur;
            cur = swap;
        }
        usleep(3000);
    }
    return 0;
}
