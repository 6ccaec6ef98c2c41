#!/usr/bin/env python3
"""Makes the demo catalogue and a demo RSI Launcher folder for trying the installer out.

  make_demo.py --base http://127.0.0.1:PORT --catalogue DIR --launcher DIR

The catalogue folder gets v2/content/manifest.json, the build archives under builds/ and the
updater program under updater/; the launcher folder gets "RSI Launcher.exe" and
resources/app.asar, reset to the original archive on every run. Everything here is made up
for the demo; nothing is downloaded."""
import argparse
import hashlib
import json
import os
import shutil

INSTALLER_VERSION = "2.0.7"
ORIGINAL_ASAR = b"Original RSI Launcher archive (demo)\n"


def payload(label, size):
    # Deterministic filler so the same build always has the same bytes and digest.
    seed = hashlib.sha256(label.encode()).digest()
    out = bytearray(label.encode() + b"\n")
    block = seed
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def build(cat, base, project, version, compatible, size_kib=2048, **extra):
    name = "%s-%s.asar" % (project, version)
    write(os.path.join(cat, "builds", name), payload("JOV demo build %s %s" % (project, version),
                                                     size_kib * 1024))
    entry = {
        "active": True,
        "mod_version": version,
        "compatible_rsi_versions": compatible,
        "download_url": "%s/builds/%s" % (base, name),
    }
    entry.update(extra)
    return entry


def manifest(cat, base):
    return {
        "installer_version": [INSTALLER_VERSION, "2.0.6"],
        "other_version_message": (
            "This installer version is no longer supported.<br><br>Download the current one "
            "from <a href=\"https://example.com/jov/download\">the JOV download page</a>."),
        "updater": {"url": "%s/updater/jov-updater.exe" % base},
        "projects": [
            {
                "id": "jov-stable", "name": "JOV Launcher Mod", "pinned": True,
                "project_active": True,
                "versions": [
                    build(cat, base, "jov-stable", "2.3.1", ["2.1.0", "2.0.9"],
                          install_updater=True, release_date="2026-12-01",
                          notes="Adds the server status panel and faster start-up.",
                          text="Recommended for everyone."),
                    build(cat, base, "jov-stable", "2.3.0", ["2.1.1"],
                          release_date="2026-11-10",
                          notes="Same major and minor as the installed launcher: "
                                "probably works."),
                    {"active": False, "mod_version": "2.2.9",
                     "download_url": "%s/builds/withdrawn.asar" % base},
                ],
            },
            {
                "id": "jov-beta", "name": "JOV Beta", "test": True, "project_active": True,
                "versions": [
                    build(cat, base, "jov-beta", "2.4.0", ["2.2.0"], release_date="2026-12-12",
                          notes="Test build for the next launcher release. It may break "
                                "things; a backup of your current archive is kept.",
                          text="Lists only a newer launcher version."),
                ],
            },
            {
                "id": "jov-nightly", "name": "JOV Nightly", "experimental": True,
                "project_active": True,
                "versions": [
                    build(cat, base, "jov-nightly", "2.5.0", [], release_date="2026-12-14",
                          notes="Hidden project: unlocked with the token jov-nightly."),
                ],
            },
            {
                "id": "jov-classic", "name": "JOV Classic", "project_active": True,
                "versions": [
                    build(cat, base, "jov-classic", "1.8.2", ["1.9.0"],
                          release_date="2025-06-30",
                          notes="For old launchers only: incompatible with 2.x."),
                ],
            },
            {
                "id": "jov-retired", "name": "JOV Retired", "project_active": False,
                "versions": [build(cat, base, "jov-retired", "0.9.0", ["2.1.0"], size_kib=16)],
            },
        ],
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--base", required=True, help="base address the catalogue is served at")
    ap.add_argument("--catalogue", required=True, help="folder the catalogue server serves")
    ap.add_argument("--launcher", required=True, help="demo RSI Launcher folder to (re)make")
    args = ap.parse_args()
    base = args.base.rstrip("/")

    doc = manifest(args.catalogue, base)
    write(os.path.join(args.catalogue, "updater", "jov-updater.exe"),
          b"MZ" + payload("JOV demo updater", 64 * 1024)[2:])
    write(os.path.join(args.catalogue, "v2", "content", "manifest.json"),
          json.dumps(doc, indent=2).encode("utf-8"))

    if os.path.isdir(args.launcher):
        shutil.rmtree(args.launcher)
    write(os.path.join(args.launcher, "RSI Launcher.exe"), b"MZ demo launcher\n")
    write(os.path.join(args.launcher, "resources", "app.asar"), ORIGINAL_ASAR)


if __name__ == "__main__":
    main()
