"""The demo's archives are laid out as the real packer lays them out: the demo's writer gives
the same bytes as @electron/asar for the same files (tests/fixtures/asar/flat.asar)."""
import importlib.util
import json
import os
import struct
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
loader = importlib.util.spec_from_file_location(
    "make_demo", os.path.join(ROOT, "tools", "demo", "make_demo.py"))
make_demo = importlib.util.module_from_spec(loader)
loader.loader.exec_module(make_demo)


class DemoArchives(unittest.TestCase):
    def test_same_bytes_as_the_packer(self):
        with open(os.path.join(ROOT, "tests", "fixtures", "asar", "flat.asar"), "rb") as f:
            packed = f.read()
        made = make_demo.asar_archive([
            ("empty.txt", b""),
            ("main.js", b"original app.asar\n"),
            ("package.json", b'{"name":"rsi-launcher","main":"main.js"}'),
        ])
        self.assertEqual(made, packed)

    def test_demo_archive_is_whole(self):
        for size in (4096, 2048 * 1024, 9 * 1024 * 1024):
            data = make_demo.demo_archive("label %d" % size, size)
            _, header_size, _, index_length = struct.unpack("<4I", data[:16])
            index = json.loads(data[16:16 + index_length])
            end = max(int(e["offset"]) + e["size"] for e in index["files"].values())
            self.assertEqual(len(data), 8 + header_size + end)
            self.assertEqual(len(index["files"]["payload.bin"]["integrity"]["blocks"]),
                             max(1, -(-index["files"]["payload.bin"]["size"] // (4 << 20))))
        self.assertNotEqual(make_demo.demo_archive("a", 4096), make_demo.demo_archive("b", 4096))


if __name__ == "__main__":
    unittest.main()
