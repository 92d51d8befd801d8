#!/usr/bin/env python3
"""Finds, clicks and closes windows on the X display DISPLAY names, as a
person with a mouse and a window manager's close button would (libX11 and
the XTEST extension through ctypes, so that no other tool is needed):
    x11-window.py list                 one line per mapped window with a name:
                                       id, x, y, width, height (root
                                       coordinates), name
    x11-window.py inside ID            the same for the windows inside window
                                       ID, named or not
    x11-window.py move X Y             moves the pointer there
    x11-window.py click X Y [COUNT [BUTTON]]
                                       moves the pointer there and clicks the
                                       left button (or BUTTON: 3 is the right
                                       one) COUNT times (2: a double click)
    x11-window.py drag X Y X2 Y2       presses the left button at X Y, moves
                                       to X2 Y2 in steps and releases it there
    x11-window.py press X Y            moves the pointer there and presses the
                                       left button, keeping it down
    x11-window.py release              releases the left button where the
                                       pointer is
    x11-window.py key KEYSYM[+KEYSYM]  presses and releases keys (X keysym
                                       names, e.g. Return or Control_L+s)
                                       where the pointer is
    x11-window.py shot FILE            saves the screen as a PNG file
    x11-window.py count X Y W H RRGGBB pixels of that colour in the rectangle
    x11-window.py colourful X Y W H    pixels of strong colour (not grey) in
                                       the rectangle
    x11-window.py whiteruns X Y W H    along the rectangle's row with the most
                                       near-white pixels (keys of a keyboard):
                                       the gap before the first run of them,
                                       the gap after the last, then the
                                       width of each run
    x11-window.py digest X Y W H       a digest of the rectangle's pixels (two
                                       equal digests: the same picture)
    x11-window.py place ID X Y         moves a top-level window there (what
                                       dragging its title bar does)
    x11-window.py close ID             asks the window to close
                                       (WM_DELETE_WINDOW), as a window
                                       manager's close button does
    x11-window.py minimise ID          asks the window manager to minimise the
                                       window (WM_CHANGE_STATE, iconic)
    x11-window.py restore ID           asks the window manager to bring the
                                       window back and activate it
                                       (_NET_ACTIVE_WINDOW)
Exits 1 with a message when the display cannot be opened."""
import ctypes
import hashlib
import ctypes.util
import struct
import sys
import time
import zlib

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

Window = ctypes.c_ulong
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                      ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(Window)]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XMoveWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Image(ctypes.Structure):
    """The leading fields of an XImage."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


x11.XGetImage.restype = ctypes.POINTER(Image)
x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(WindowAttributes)]
IS_VIEWABLE = 2
CLIENT_MESSAGE = 33
ICONIC_STATE = 3
# SubstructureNotifyMask | SubstructureRedirectMask: what a window manager
# listens to on the root window.
SUBSTRUCTURE_MASKS = (1 << 19) | (1 << 20)


def windows(display, window, root, found, unnamed=False):
    """Every viewable window below window that has a name (or every one),
    depth first."""
    parent, top = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not x11.XQueryTree(display, window, ctypes.byref(top), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
        return
    ids = [children[k] for k in range(count.value)]
    if children:
        x11.XFree(children)
    for child in ids:
        attributes = WindowAttributes()
        if not x11.XGetWindowAttributes(display, child, ctypes.byref(attributes)):
            continue
        if attributes.map_state != IS_VIEWABLE:
            continue
        name = ctypes.c_char_p()
        text = None
        if x11.XFetchName(display, child, ctypes.byref(name)) and name.value is not None:
            text = name.value.decode("utf-8", "replace")
            x11.XFree(name)
        if text is not None or unnamed:
            x, y, ignored = ctypes.c_int(), ctypes.c_int(), Window()
            x11.XTranslateCoordinates(display, child, root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                      ctypes.byref(ignored))
            found.append((child, x.value, y.value, attributes.width, attributes.height, text or ""))
        windows(display, child, root, found, unnamed)


def send_message(display, destination, window, kind, mask, value):
    """Sends a client message of the given kind about window, with one value,
    to destination (the window itself, or the root for the window manager)."""
    message = ClientMessage(type=CLIENT_MESSAGE, send_event=1, display=display, window=window,
                            message_type=x11.XInternAtom(display, kind, 0), format=32)
    message.data[0] = value
    event = (ctypes.c_long * 24)()  # an XEvent is 24 longs
    ctypes.memmove(event, ctypes.byref(message), ctypes.sizeof(message))
    x11.XSendEvent(display, destination, 0, mask, event)
    x11.XSync(display, 0)


def capture(display, root, x, y, width, height):
    """The screen's rectangle as rows of RGB bytes (a 24-bit screen)."""
    image = x11.XGetImage(display, root, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
    if not image or image.contents.bits_per_pixel != 32:
        raise RuntimeError("cannot read the screen (a 24-bit screen is needed)")
    stride = image.contents.bytes_per_line
    data = ctypes.string_at(image.contents.data, stride * height)
    rows = []
    for row in range(height):
        line = data[row * stride:row * stride + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows.append(bytes(rgb))
    return rows


def png(rows, width, height):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def pixels(rows):
    for row in rows:
        for k in range(0, len(row), 3):
            yield row[k], row[k + 1], row[k + 2]


def main():
    display = x11.XOpenDisplay(None)
    if not display:
        print("x11-window.py: cannot open the display", file=sys.stderr)
        return 1
    root = x11.XDefaultRootWindow(display)
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command in ("list", "inside"):
        found = []
        if command == "list":
            windows(display, root, root, found)
        else:
            windows(display, int(sys.argv[2], 0), root, found, unnamed=True)
        for window, x, y, width, height, name in found:
            print(f"0x{window:x} {x} {y} {width} {height} {name}".rstrip())
    elif command == "shot":
        width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
        with open(sys.argv[2], "wb") as out:
            out.write(png(capture(display, root, 0, 0, width, height), width, height))
    elif command == "digest":
        x, y, width, height = (int(v) for v in sys.argv[2:6])
        rows = capture(display, root, x, y, width, height)
        print(hashlib.sha1(b"".join(rows)).hexdigest())
    elif command in ("count", "colourful"):
        x, y, width, height = (int(v) for v in sys.argv[2:6])
        rows = capture(display, root, x, y, width, height)
        if command == "count":
            wanted = bytes.fromhex(sys.argv[6])
            print(sum(1 for pixel in pixels(rows) if bytes(pixel) == wanted))
        else:
            print(sum(1 for pixel in pixels(rows) if max(pixel) - min(pixel) > 96))
    elif command == "whiteruns":
        x, y, width, height = (int(v) for v in sys.argv[2:6])
        rows = capture(display, root, x, y, width, height)
        white = [[min(row[k:k + 3]) >= 0xE0 for k in range(0, len(row), 3)] for row in rows]
        best = max(white, key=sum)
        runs, start = [], None
        for k, is_white in enumerate(best + [False]):
            if is_white and start is None:
                start = k
            elif not is_white and start is not None:
                runs.append((start, k))
                start = None
        if runs:
            print(runs[0][0], width - runs[-1][1], *(end - begin for begin, end in runs))
        else:
            print(width, width)
    elif command == "place":
        x11.XMoveWindow(display, int(sys.argv[2], 0), int(sys.argv[3]), int(sys.argv[4]))
        x11.XSync(display, 0)
    elif command == "move":
        xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[2]), int(sys.argv[3]), 0)
        x11.XSync(display, 0)
    elif command == "click":
        x, y = int(sys.argv[2]), int(sys.argv[3])
        count = int(sys.argv[4]) if len(sys.argv) > 4 else 1
        button = int(sys.argv[5]) if len(sys.argv) > 5 else 1
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        x11.XSync(display, 0)
        time.sleep(0.1)
        for _ in range(count):
            xtst.XTestFakeButtonEvent(display, button, 1, 0)
            xtst.XTestFakeButtonEvent(display, button, 0, 0)
            x11.XSync(display, 0)
            time.sleep(0.05)
    elif command == "drag":
        x, y, x2, y2 = (int(v) for v in sys.argv[2:6])
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        x11.XSync(display, 0)
        time.sleep(0.1)
        xtst.XTestFakeButtonEvent(display, 1, 1, 0)
        x11.XSync(display, 0)
        steps = 10
        for step in range(1, steps + 1):
            time.sleep(0.05)
            xtst.XTestFakeMotionEvent(display, -1, x + (x2 - x) * step // steps,
                                      y + (y2 - y) * step // steps, 0)
            x11.XSync(display, 0)
        time.sleep(0.1)
        xtst.XTestFakeButtonEvent(display, 1, 0, 0)
        x11.XSync(display, 0)
    elif command == "press":
        xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[2]), int(sys.argv[3]), 0)
        x11.XSync(display, 0)
        time.sleep(0.1)
        xtst.XTestFakeButtonEvent(display, 1, 1, 0)
        x11.XSync(display, 0)
    elif command == "release":
        xtst.XTestFakeButtonEvent(display, 1, 0, 0)
        x11.XSync(display, 0)
    elif command == "key":
        # Modifiers first, e.g. Control_L+q.
        codes = [x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
                 for name in sys.argv[2].split("+")]
        for code in codes:
            xtst.XTestFakeKeyEvent(display, code, 1, 0)
        for code in reversed(codes):
            xtst.XTestFakeKeyEvent(display, code, 0, 0)
        x11.XSync(display, 0)
    elif command == "close":
        window = int(sys.argv[2], 0)
        send_message(display, window, window, b"WM_PROTOCOLS", 0,
                     x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0))
    elif command == "minimise":
        send_message(display, root, int(sys.argv[2], 0), b"WM_CHANGE_STATE", SUBSTRUCTURE_MASKS,
                     ICONIC_STATE)
    elif command == "restore":
        # Source 2: a pager, which the window manager obeys at once.
        send_message(display, root, int(sys.argv[2], 0), b"_NET_ACTIVE_WINDOW", SUBSTRUCTURE_MASKS, 2)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
