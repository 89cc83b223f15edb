#!/usr/bin/python3
"""Wraps a chunk file into a VST 2 program file ("FXP", opaque chunk).

Written from the published layout, independently of the engine's writer:
big-endian 'CcnK', byte size, 'FPCh', format version, plug-in id, plug-in
version, program count, 28-byte zero-padded program name, chunk size, chunk.

usage: make_fxp.py CHUNK_FILE OUT_FILE PROGRAM_NAME PLUGIN_ID
"""
import struct
import sys


def main():
    chunk_path, out_path, name, plugin_id = sys.argv[1:5]
    with open(chunk_path, "rb") as f:
        chunk = f.read()
    name_field = name.encode("utf-8")[:27].ljust(28, b"\0")
    header = struct.pack(">4si4s4s4sii28si", b"CcnK", 52 + len(chunk), b"FPCh",
                         struct.pack(">i", 1), plugin_id.encode("ascii"), 1, 1,
                         name_field, len(chunk))
    assert len(header) == 60
    with open(out_path, "wb") as f:
        f.write(header + chunk)


if __name__ == "__main__":
    main()
