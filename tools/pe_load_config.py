#!/usr/bin/env python3
"""Points a linked PE32+ image's load-configuration directory at its `_load_config_used`.

GNU ld 2.40 leaves data directory 10 empty even when the image defines that symbol
(platform/system/load_config_win.cpp), so Windows would never read it. The symbol's address
comes from the image's own symbol table (run before stripping); the directory's size is the
structure's own Size field, as the linkers that do fill it in take it.

Usage: pe_load_config.py NM IMAGE        patches IMAGE in place; exit 1 when it cannot
       pe_load_config.py --check IMAGE   prints the DependentLoadFlags the image asks for, exit 1
                                         when it has no load-configuration directory
"""
import struct
import subprocess
import sys

LOAD_CONFIG = 10
DEPENDENT_LOAD_FLAGS = 0x4E


def headers(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe : pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        raise ValueError("not a PE32+ image")
    sections = []
    count = struct.unpack_from("<H", data, pe + 6)[0]
    table = optional + struct.unpack_from("<H", data, pe + 20)[0]
    for i in range(count):
        size, rva, _, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        sections.append((rva, size, raw))
    return optional, sections


def file_offset(sections, rva):
    for start, size, raw in sections:
        if start <= rva < start + size:
            return raw + rva - start
    raise ValueError(f"RVA {rva:#x} lies in no section")


def patch(nm, path):
    data = bytearray(open(path, "rb").read())
    optional, sections = headers(data)
    image_base = struct.unpack_from("<Q", data, optional + 24)[0]
    symbols = subprocess.run([nm, path], check=True, capture_output=True, text=True).stdout
    found = [int(line.split()[0], 16) for line in symbols.splitlines()
             if line.split()[-1:] == ["_load_config_used"]]
    if len(found) != 1:
        raise ValueError("the image defines no _load_config_used")
    rva = found[0] - image_base
    size = struct.unpack_from("<I", data, file_offset(sections, rva))[0]
    struct.pack_into("<II", data, optional + 112 + 8 * LOAD_CONFIG, rva, size)
    with open(path, "wb") as f:
        f.write(data)


def check(path):
    data = open(path, "rb").read()
    optional, sections = headers(data)
    rva, size = struct.unpack_from("<II", data, optional + 112 + 8 * LOAD_CONFIG)
    if rva == 0 or size < DEPENDENT_LOAD_FLAGS + 2:
        raise ValueError("no load-configuration directory that holds DependentLoadFlags")
    offset = file_offset(sections, rva)
    print(f"{struct.unpack_from('<H', data, offset + DEPENDENT_LOAD_FLAGS)[0]:#x}")


def main():
    try:
        if len(sys.argv) == 3 and sys.argv[1] == "--check":
            check(sys.argv[2])
        elif len(sys.argv) == 3:
            patch(sys.argv[1], sys.argv[2])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (OSError, ValueError, subprocess.CalledProcessError) as e:
        print(f"pe_load_config: {sys.argv[-1]}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
