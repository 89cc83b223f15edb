#!/usr/bin/python3
"""Helpers of scripts/real-host.sh around Ardour's GUI on a virtual display and its saved sessions.

  show-editor SESSION_FILE TRACK PLUGIN
      Marks the window of the plug-in PLUGIN on the track TRACK as open in a saved
      Ardour session, so that Ardour opens the editor when it loads the session.
  drop-processor SESSION_FILE NAME
      Takes every processor named NAME out of the routes of a saved Ardour session.
  value SESSION_FILE NAME
      Prints the value a saved Ardour session holds for the plug-in control NAME.
  close WINDOW
      Asks a top-level window to close, as a window manager's close button does
      (WM_DELETE_WINDOW); the virtual display has no window manager.
  find-entry SHOT.xwd
      Prints "x y", the middle of the first plug-in entry of the mixer's first strip
      in a screen capture (Ardour draws a pre-fader plug-in in a dark red box).
  compare SHOT.xwd REFERENCE.png OUT.png
      Converts a window capture to OUT.png and compares it with the reference page
      picture region by region (a grid of 12 x 8 mean colours); exits 1 when the
      sizes differ or fewer than 85 % of the regions match within 24 levels.
  png SHOT.xwd OUT.png
      Converts a window capture to a PNG picture.
  screen OUT.png [X Y WIDTH HEIGHT]
      Captures the whole screen, or the rectangle of it at X Y (xwd trips over the
      root window's colour map, and over a window with another on top of it).
  meter STOPPED.png ROLLING.png [master]
      Prints how many pixels of the mixer's first strip's meter and peak readout
      changed between a screen capture with the transport stopped and one while it
      plays; with "master", of the master bus meter in Ardour's toolbar (a track's
      meter shows its input while the transport is stopped).
  tone TAKE.wav
      Prints "peak P rms R a4 F" of a take of the test phrase (its first channel):
      the largest sample, the RMS in dB of the A4 (0.5 to 1.5 s) and the A4's
      fundamental in Hz (380 to 470 Hz, 0.6 to 1.4 s).
  differ A.png B.png X0 Y0 X1 Y1
      Prints how many pixels of the box from (X0, Y0) to (X1, Y1) differ between two
      pictures of the same size.
  crop IN.png X0 Y0 X1 Y1 OUT.png
      Writes the box from (X0, Y0) to (X1, Y1) of a picture, four times as large.
  last-preset SESSION_FILE PLUGIN
      Prints "label|modified" of the preset Ardour names in the box above the plug-in
      PLUGIN's window, as it saved it: the preset it loaded last, and 1 when a value
      changed since (its box then reads "*" before the name), 0 otherwise.
"""
import ctypes
import struct
import sys
import xml.etree.ElementTree as ET

import numpy as np
from PIL import Image


def read_xwd(path):
    """An X window dump (ZPixmap, 24 or 32 bits a pixel) as an RGB array."""
    data = open(path, "rb").read()
    if len(data) < 100:
        raise ValueError(f"{path}: not an X window dump")
    fields = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format = fields[0], fields[1], fields[2]
    width, height, byte_order = fields[4], fields[5], fields[7]
    bits_per_pixel, bytes_per_line, colours = fields[11], fields[12], fields[19]
    masks = fields[14:17]
    if version != 7 or pixmap_format != 2 or bits_per_pixel != 32:
        raise ValueError(f"{path}: unsupported dump (version {version}, format {pixmap_format}, {bits_per_pixel} bpp)")
    offset = header_size + colours * 12
    if bytes_per_line < width * 4 or len(data) < offset + height * bytes_per_line:
        raise ValueError(f"{path}: truncated dump")
    pixels = np.frombuffer(data, dtype="<u4" if byte_order == 0 else ">u4", count=height * bytes_per_line // 4,
                           offset=offset).reshape(height, bytes_per_line // 4)[:, :width]

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        return ((pixels & mask) >> shift).astype(np.uint8)

    return np.dstack([channel(m) for m in masks])


def show_editor(session_file, track, plugin):
    tree = ET.parse(session_file)
    root = tree.getroot()
    route = next((r for r in root.iter("Route") if r.get("name") == track), None)
    if route is None:
        sys.exit(f"no track '{track}' in {session_file}")
    processor = next((p for p in route.iter("Processor") if p.get("name") == plugin), None)
    if processor is None:
        sys.exit(f"no plug-in '{plugin}' on the track '{track}'")
    extra = root.find("Extra")
    if extra is None:
        extra = ET.SubElement(root, "Extra")
    ui = extra.find("UI")
    if ui is None:
        ui = ET.SubElement(extra, "UI")
    # Ardour names a plug-in's window after its track's and its own identities.
    ET.SubElement(ui, "Window", {"name": f"P-{route.get('id')}-{processor.get('id')}", "visible": "1",
                                 "x-off": "320", "y-off": "320", "x-size": "400", "y-size": "300"})
    tree.write(session_file, xml_declaration=True, encoding="UTF-8")


def drop_processor(session_file, name):
    tree = ET.parse(session_file)
    for route in tree.iter("Route"):
        for processor in list(route):
            if processor.tag == "Processor" and processor.get("name") == name:
                route.remove(processor)
    tree.write(session_file, xml_declaration=True, encoding="UTF-8")


def drop_controller_state(session_file, plugin):
    """Takes the edit controller's part out of the VST3 plug-in's saved state (the
    "Cont" entry of the chunk's list; the component's part stays): Ardour restores the
    component's state alone and hands it to the controller, as it hands a new
    instance's own state to its controller, and the controller is given no state of
    its own."""
    import base64
    import struct
    tree = ET.parse(session_file)
    processor = next((p for p in tree.iter("Processor") if p.get("name") == plugin), None)
    if processor is None:
        sys.exit(f"no plug-in '{plugin}' in {session_file}")
    chunk = next((c.find("chunk") for c in processor if c.get("last-preset-uri") is not None), None)
    if chunk is None or not (chunk.text or "").strip():
        sys.exit(f"the plug-in '{plugin}' saved no state")
    data = bytearray(base64.b64decode(chunk.text.strip()))
    (at,) = struct.unpack_from("<q", data, 40)
    if data[at:at + 4] != b"List":
        sys.exit("the saved state has no chunk list")
    (count,) = struct.unpack_from("<i", data, at + 4)
    entries = [bytes(data[at + 8 + 20 * i:at + 28 + 20 * i]) for i in range(count)]
    kept = [e for e in entries if e[:4] != b"Cont"]
    data = data[:at + 4] + struct.pack("<i", len(kept)) + b"".join(kept)
    chunk.text = base64.b64encode(bytes(data)).decode()
    tree.write(session_file, xml_declaration=True, encoding="UTF-8")


def value(session_file, name):
    print(next(c.get("value") for c in ET.parse(session_file).iter("Controllable") if c.get("name") == name))


def close(window):
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no display")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XCloseDisplay(display)  # flushes


def find_entry(shot):
    image = read_xwd(shot).astype(int)
    r, g, b = image[..., 0], image[..., 1], image[..., 2]
    red = (r > 80) & (r > g + 40) & (r > b + 40) & (abs(g - b) < 16)
    # The first strip lies left of the middle; its processor box below the name.
    red[:, image.shape[1] // 2:] = False
    red[:150, :] = False
    rows = np.nonzero(red.sum(axis=1) >= 40)[0]
    if rows.size == 0:
        sys.exit("no plug-in entry in the mixer")
    top = rows[0]
    run = rows[rows < top + 30]
    columns = np.nonzero(red[top:run[-1] + 1].any(axis=0))[0]
    print((columns[0] + columns[-1]) // 2, (top + run[-1]) // 2)


def compare(shot, reference, out):
    live = read_xwd(shot)
    Image.fromarray(live).save(out)
    expected = np.asarray(Image.open(reference).convert("RGB"))
    if live.shape != expected.shape:
        print(f"real-host: the editor is {live.shape[1]} x {live.shape[0]}, the page picture {expected.shape[1]} x {expected.shape[0]}")
        return 1
    rows, columns = 8, 12
    height, width = live.shape[0] // rows, live.shape[1] // columns
    matching = 0
    for i in range(rows):
        for j in range(columns):
            cell = (slice(i * height, (i + 1) * height), slice(j * width, (j + 1) * width))
            difference = np.abs(live[cell].mean(axis=(0, 1)) - expected[cell].mean(axis=(0, 1))).max()
            matching += difference <= 24
    share = matching / (rows * columns)
    print(f"real-host: {matching} of {rows * columns} regions match the page picture ({share:.0%})")
    return 0 if share >= 0.85 else 1


def screen(out, *box):
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no display")
    width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
    image = x11.XGetImage(display, x11.XDefaultRootWindow(display), 0, 0, width, height, 0xFFFFFFFF, 2).contents
    if image.bits_per_pixel != 32:
        sys.exit(f"unsupported screen ({image.bits_per_pixel} bits a pixel)")
    raw = ctypes.string_at(image.data, image.bytes_per_line * height)
    pixels = np.frombuffer(raw, dtype=np.uint8).reshape(height, image.bytes_per_line // 4, 4)[:, :width]
    if box:
        x, y, w, h = (int(v) for v in box)
        pixels = pixels[y:y + h, x:x + w]
    Image.fromarray(pixels[..., 2::-1].copy()).save(out)


def meter(stopped, rolling, which="strip"):
    before = np.asarray(Image.open(stopped).convert("RGB")).astype(int)
    after = np.asarray(Image.open(rolling).convert("RGB")).astype(int)
    if before.shape != after.shape:
        sys.exit("the captures differ in size")

    # The strip's meter and its peak readout (below the panner, left of the editor's
    # window): this theme draws a low level in greys, so any change counts.
    changed = np.abs(after - before).max(axis=2) > 24
    if which == "master":
        print(int(changed[28:105, 1172:1204].sum()))
    else:
        print(int(changed[375:395, 265:380].sum() + changed[395:700, 265:320].sum()))


def differ(first, second, x0, y0, x1, y1):
    a = np.asarray(Image.open(first).convert("RGB")).astype(int)
    b = np.asarray(Image.open(second).convert("RGB")).astype(int)
    if a.shape != b.shape:
        sys.exit("the pictures differ in size")
    box = (slice(int(y0), int(y1)), slice(int(x0), int(x1)))
    print(int((np.abs(a[box] - b[box]).max(axis=2) > 24).sum()))


def crop(picture, x0, y0, x1, y1, out):
    box = Image.open(picture).convert("RGB").crop((int(x0), int(y0), int(x1), int(y1)))
    box.resize((box.width * 4, box.height * 4), Image.NEAREST).save(out)


def last_preset(session_file, plugin):
    processor = next((p for p in ET.parse(session_file).iter("Processor") if p.get("name") == plugin), None)
    if processor is None:
        sys.exit(f"no plug-in '{plugin}' in {session_file}")
    state = next((c for c in processor if c.get("last-preset-uri") is not None), None)
    if state is None:
        sys.exit(f"the plug-in '{plugin}' holds no preset state")
    print(f"{state.get('last-preset-label', '')}|{state.get('parameter-changed-since-last-preset', '')}")


def tone(path):
    import scipy.io.wavfile
    rate, data = scipy.io.wavfile.read(path)
    x = data.astype(np.float64)
    if x.ndim > 1:
        x = x[:, 0]
    note = x[int(0.5 * rate):int(1.5 * rate)]
    rms = 20 * np.log10(np.sqrt(np.mean(note ** 2)) + 1e-30)
    segment = x[int(0.6 * rate):int(1.4 * rate)]
    segment = segment * np.hanning(len(segment))
    size = 1 << 20
    spectrum = np.abs(np.fft.rfft(segment, size))
    bins = np.fft.rfftfreq(size, 1 / rate)
    spectrum[(bins < 380) | (bins > 470)] = 0
    i = int(np.argmax(spectrum))
    a, b, c = np.log(spectrum[i - 1:i + 2] + 1e-30)
    shift = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c != 0 else 0.0
    print(f"peak {np.abs(x).max():.4f} rms {rms:.2f} a4 {(i + shift) * rate / size:.1f}")


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "show-editor":
        show_editor(*arguments)
    elif command == "drop-processor":
        drop_processor(*arguments)
    elif command == "drop-controller-state":
        drop_controller_state(*arguments)
    elif command == "value":
        value(*arguments)
    elif command == "close":
        close(int(arguments[0], 0))
    elif command == "find-entry":
        find_entry(*arguments)
    elif command == "png":
        Image.fromarray(read_xwd(arguments[0])).save(arguments[1])
    elif command == "screen":
        screen(*arguments)
    elif command == "meter":
        meter(*arguments)
    elif command == "tone":
        tone(*arguments)
    elif command == "differ":
        differ(*arguments)
    elif command == "crop":
        crop(*arguments)
    elif command == "last-preset":
        last_preset(*arguments)
    elif command == "compare":
        sys.exit(compare(*arguments))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
