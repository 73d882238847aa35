#!/usr/bin/env python3
"""Real pointer and keyboard input on the test display, through the X server's
XTEST extension (libXtst, loaded with ctypes: no extra package).

The web view's own WebDriver input commands are not available in Debian's
WebKitGTK 6.0 build, and synthetic DOM events would not show what the
window does with real input (the web view's own zoom keys, text selection
by dragging), so the tests press keys and move the mouse for real.

    xinput.py move X Y | click X Y | rclick X Y | down X Y | up X Y | drag X1 Y1 X2 Y2
              | modclick X Y MODIFIER | wheel X Y UP|DOWN [MODIFIER] | key COMBO
              | type TEXT | sleep MS ...

COMBO is keysym names joined by "+", e.g. ctrl+f, ctrl+equal, Page_Down.
"""

import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

ALIASES = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}
SYMBOLS = {" ": "space", ".": "period", "-": "minus", "/": "slash", "_": "underscore", "=": "equal"}


def typed(char):
    """The key presses that type one character."""
    if char.isupper():
        return ["shift", char.lower()]
    return [SYMBOLS.get(char, char)]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")


def flush(pause=0.02):
    x11.XSync(display, 0)
    time.sleep(pause)


def keycode(name):
    sym = x11.XStringToKeysym(ALIASES.get(name, name).encode())
    code = x11.XKeysymToKeycode(display, sym)
    if not code:
        sys.exit("no key for %s" % name)
    return code


def move(x, y):
    xtst.XTestFakeMotionEvent(display, -1, int(x), int(y), 0)
    flush()


def button(b, down):
    xtst.XTestFakeButtonEvent(display, b, 1 if down else 0, 0)
    flush()


def keys(combo, down):
    for name in combo:
        xtst.XTestFakeKeyEvent(display, keycode(name), 1 if down else 0, 0)
        flush(0.01)


def main(args):
    i = 0
    while i < len(args):
        op = args[i]
        if op == "move":
            move(args[i + 1], args[i + 2])
            i += 3
        elif op in ("click", "down", "up"):
            move(args[i + 1], args[i + 2])
            if op != "up":
                button(1, True)
            if op != "down":
                button(1, False)
            i += 3
        elif op == "modclick":
            move(args[i + 1], args[i + 2])
            keys([args[i + 3]], True)
            button(1, True)
            button(1, False)
            keys([args[i + 3]], False)
            i += 4
        elif op == "rclick":
            move(args[i + 1], args[i + 2])
            button(3, True)
            button(3, False)
            i += 3
        elif op == "drag":
            x1, y1, x2, y2 = (float(v) for v in args[i + 1:i + 5])
            move(x1, y1)
            button(1, True)
            for step in range(1, 11):
                move(x1 + (x2 - x1) * step / 10, y1 + (y2 - y1) * step / 10)
            button(1, False)
            i += 5
        elif op == "wheel":
            move(args[i + 1], args[i + 2])
            b = 4 if args[i + 3] == "UP" else 5
            modifier = [args[i + 4]] if i + 4 < len(args) and args[i + 4] in ALIASES else []
            keys(modifier, True)
            button(b, True)
            button(b, False)
            keys(list(reversed(modifier)), False)
            i += 5 if modifier else 4
        elif op == "key":
            combo = args[i + 1].split("+")
            keys(combo, True)
            keys(list(reversed(combo)), False)
            i += 2
        elif op == "type":
            for char in args[i + 1]:
                combo = typed(char)
                keys(combo, True)
                keys(list(reversed(combo)), False)
            i += 2
        elif op == "sleep":
            time.sleep(int(args[i + 1]) / 1000)
            i += 2
        else:
            sys.exit("unknown step %s" % op)
    flush()


main(sys.argv[1:])
