/* Start-up benchmark helper: starts a command and grabs the X screen every
 * few milliseconds until SECONDS have passed, keeping each grab that differs
 * from the one before. Then prints, in milliseconds from the start of the
 * command, when the screen first changed and when it was first visually
 * complete: within 0.5% changed pixels of the last grab. The command keeps
 * running (its process id is printed first), so that its memory can be read
 * before the caller ends it.
 *   grab SECONDS COMMAND [ARGS...]
 * Prints "pid N", then "first_change_ms N" and "visual_ms N" (-1 when never).
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

struct frame {
    double ms;
    uint32_t* pixels;
};

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

/* The screen as 0xRRGGBB words; XGetImage's row padding and depth dropped. */
static uint32_t* grab(Display* d, Window root, int w, int h) {
    XImage* img = XGetImage(d, root, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (!img) return NULL;
    uint32_t* out = malloc((size_t)w * (size_t)h * sizeof *out);
    if (!out) {
        XDestroyImage(img);
        return NULL;
    }
    for (int y = 0; y < h; ++y) {
        if (img->bits_per_pixel == 32) {
            const uint32_t* row = (const uint32_t*)(img->data + (size_t)y * (size_t)img->bytes_per_line);
            for (int x = 0; x < w; ++x) out[(size_t)y * (size_t)w + (size_t)x] = row[x] & 0xffffffu;
        } else {
            for (int x = 0; x < w; ++x) out[(size_t)y * (size_t)w + (size_t)x] = (uint32_t)XGetPixel(img, x, y);
        }
    }
    XDestroyImage(img);
    return out;
}

static size_t changed(const uint32_t* a, const uint32_t* b, size_t n) {
    size_t c = 0;
    for (size_t i = 0; i < n; ++i) c += a[i] != b[i];
    return c;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: grab SECONDS COMMAND [ARGS...]\n");
        return 2;
    }
    double limit = atof(argv[1]) * 1000.0;
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "grab: cannot open the display\n");
        return 1;
    }
    Window root = DefaultRootWindow(d);
    int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    size_t n = (size_t)w * (size_t)h;

    size_t cap = 256, count = 0;
    struct frame* frames = malloc(cap * sizeof *frames);
    frames[count++] = (struct frame){0, grab(d, root, w, h)};

    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        perror("grab: exec");
        _exit(127);
    }
    printf("pid %d\n", (int)pid);
    fflush(stdout);

    uint32_t* last = NULL;
    for (;;) {
        double t = now_ms() - start;
        uint32_t* px = grab(d, root, w, h);
        if (!px) break;
        if (t >= limit) {
            last = px;
            break;
        }
        if (memcmp(px, frames[count - 1].pixels, n * sizeof *px) != 0) {
            if (count == cap) frames = realloc(frames, (cap *= 2) * sizeof *frames);
            frames[count++] = (struct frame){t, px};
        } else {
            free(px);
        }
        usleep(4000);
    }
    if (!last) return 1;

    // GRAB_DUMP=folder writes every kept grab as a PPM named by its time.
    const char* dump = getenv("GRAB_DUMP");
    for (size_t i = 0; dump && i < count; ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%06.0f.ppm", dump, frames[i].ms);
        FILE* f = fopen(path, "wb");
        if (!f) break;
        fprintf(f, "P6\n%d %d\n255\n", w, h);
        for (size_t k = 0; k < n; ++k) {
            unsigned char rgb[3] = {(unsigned char)(frames[i].pixels[k] >> 16), (unsigned char)(frames[i].pixels[k] >> 8),
                                    (unsigned char)frames[i].pixels[k]};
            fwrite(rgb, 1, 3, f);
        }
        fclose(f);
    }

    double first_change = -1, visual = -1;
    if (count > 1) first_change = frames[1].ms;
    for (size_t i = 0; i < count; ++i) {
        if (changed(frames[i].pixels, last, n) * 200 <= n) {
            visual = frames[i].ms;
            break;
        }
    }
    if (visual < 0 && changed(frames[count - 1].pixels, last, n) * 200 > n) visual = limit;
    printf("first_change_ms %.0f\nvisual_ms %.0f\n", first_change, visual);
    return 0;
}
