#!/usr/bin/env python3
"""Makes the demo catalogue and a demo RSI Launcher folder for trying the installer out.

  make_demo.py --base http://127.0.0.1:PORT --catalogue DIR (--launcher DIR | --home DIR)
               [--sign KEYFILE]
  make_demo.py --make-key KEYFILE

The catalogue folder gets v2/content/manifest.json, the build archives (whole app.asar archives) under builds/ and the
updater program under updater/; the launcher folder gets "RSI Launcher.exe" (a small Windows
executable whose version resource says 2.1.0) and resources/app.asar, reset to the original
archive on every run. With --home, the launcher goes into a Wine prefix in that fake home
folder, recorded by a Lutris game file, the way Linux players keep it. Everything here is made
up for the demo; nothing is downloaded.

With --sign, the manifest gets a detached signature in minisign's format beside it
(manifest.json.minisig) made with KEYFILE, and the public key goes to KEYFILE.pub; a build whose
JOV_CATALOGUE_PUBLIC_KEY is that key accepts the demo catalogue. KEYFILE is made when it does not
exist: a minisign secret key without a password when minisign is installed, otherwise an Ed25519
key in PEM form (openssl). A minisign key is used with minisign, a PEM key with openssl: both
sign the BLAKE2b-512 hash of the file (minisign's pre-hashed form)."""
import argparse
import base64
import hashlib
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time

INSTALLER_VERSION = "2.0.7"
ORIGINAL_ASAR_LABEL = "Original RSI Launcher archive (demo)"
# Against the demo manifest: 2.3.1 is green (lists 2.1.0), 2.3.0 orange (2.1.1), 2.4.0 red.
DEMO_LAUNCHER_VERSION = "2.1.0"
WINE_LAUNCHER_REL = os.path.join("drive_c", "Program Files", "Roberts Space Industries",
                                 "RSI Launcher")


def _align4(b):
    return b + b"\0" * (-len(b) % 4)


def _utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def _node(key, value=b"", value_length=0, text=False, children=b""):
    # wLength, wValueLength, wType, key, padding, value, padding, children.
    body = _align4(b"\0" * 6 + _utf16z(key)) + value
    if children:
        body = _align4(body) + children
    return struct.pack("<HHH", len(body), value_length, 1 if text else 0) + body[6:]


def version_resource(version):
    strings = b""
    for key, value in (("CompanyName", "Cloud Imperium Games"), ("FileVersion", version),
                       ("ProductName", "RSI Launcher"), ("ProductVersion", version)):
        strings = _align4(strings) + _node(key, _utf16z(value), len(value) + 1, True)
    table = _node("040904b0", text=True, children=strings)
    string_info = _node("StringFileInfo", text=True, children=table)
    var = _node("Translation", struct.pack("<HH", 0x409, 1200), 4)
    var_info = _node("VarFileInfo", text=True, children=var)
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0x10000, 0, 0x10000, 0, 0x3F, 0, 0x40004,
                        1, 0, 0, 0)
    return _node("VS_VERSION_INFO", fixed, len(fixed), children=_align4(string_info) + var_info)


def pe_with_version(version):
    """A minimal PE32+ image whose only section holds the resource table with RT_VERSION."""
    rva = 0x1000
    data = version_resource(version)
    rsrc = bytearray()
    # root -> RT_VERSION (16) -> id 1 -> language 0x409 -> data entry -> data at 88
    for ident, target in ((16, 0x80000000 | 24), (1, 0x80000000 | 48), (0x409, 72)):
        rsrc += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", ident, target)
    rsrc += struct.pack("<IIII", rva + 88, len(data), 0, 0) + data
    rsrc += b"\0" * (-len(rsrc) % 0x200)
    header = bytearray(0x200)
    header[0:2] = b"MZ"
    struct.pack_into("<I", header, 60, 0x40)
    header[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", header, 0x44, 0x8664, 1, 0, 0, 0, 240, 0x22)
    opt = 0x58
    struct.pack_into("<H", header, opt, 0x20B)
    struct.pack_into("<II", header, opt + 32, 0x1000, 0x200)
    struct.pack_into("<II", header, opt + 56, rva + len(rsrc), 0x200)
    struct.pack_into("<H", header, opt + 68, 2)  # GUI subsystem
    struct.pack_into("<I", header, opt + 108, 16)
    struct.pack_into("<II", header, opt + 112 + 16, rva, len(rsrc))
    sec = opt + 240
    struct.pack_into("<8sIIII", header, sec, b".rsrc", len(rsrc), rva, len(rsrc), 0x200)
    struct.pack_into("<I", header, sec + 36, 0x40000040)
    return bytes(header) + bytes(rsrc)


def payload(label, size):
    # Deterministic filler so the same build always has the same bytes and digest.
    seed = hashlib.sha256(label.encode()).digest()
    out = bytearray(label.encode() + b"\n")
    block = seed
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


ASAR_BLOCK = 4 * 1024 * 1024


def asar_archive(files):
    """An Electron archive (app.asar) holding `files` ([(name, bytes)], top level, in this
    order), laid out byte for byte as @electron/asar writes it: two header pickles, the JSON
    index with each file's size, offset and SHA-256 integrity over 4 MiB blocks, then the
    files' bytes."""
    entries = []
    offset = 0
    for name, data in files:
        blocks = [hashlib.sha256(data[at:at + ASAR_BLOCK]).hexdigest()
                  for at in range(0, max(len(data), 1), ASAR_BLOCK)]
        entries.append('"%s":{"size":%d,"offset":"%d","integrity":{"algorithm":"SHA256",'
                       '"hash":"%s","blockSize":%d,"blocks":[%s]}}'
                       % (name, len(data), offset, hashlib.sha256(data).hexdigest(), ASAR_BLOCK,
                          ",".join('"%s"' % b for b in blocks)))
        offset += len(data)
    index = ('{"files":{%s}}' % ",".join(entries)).encode("utf-8")
    padded = (len(index) + 4 + 3) // 4 * 4
    header = struct.pack("<4I", 4, padded + 4, padded, len(index)) + index
    header += b"\0" * (padded - 4 - len(index))
    return header + b"".join(data for _, data in files)


def demo_archive(label, size):
    """A whole archive of about `size` bytes: a package, a main script and a payload that
    differs with `label`, as a mod build or a launcher's own archive looks."""
    package = json.dumps({"name": "rsi-launcher", "main": "main.js", "description": label},
                         separators=(",", ":")).encode("utf-8")
    main = ("// %s\nrequire('./payload.bin');\n" % label).encode("utf-8")
    return asar_archive([("main.js", main), ("package.json", package),
                         ("payload.bin", payload(label, max(size - 1024, 0)))])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def build(cat, base, project, version, compatible, size_kib=2048, damaged=False, **extra):
    name = "%s-%s.asar" % (project, version)
    data = demo_archive("JOV demo build %s %s" % (project, version), size_kib * 1024)
    write(os.path.join(cat, "builds", name), data)
    digest = hashlib.sha256(data).hexdigest()
    if damaged:
        # A digest that cannot match, so the installer's "damaged" message can be seen.
        digest = hashlib.sha256(data + b"!").hexdigest()
    entry = {
        "active": True,
        "mod_version": version,
        "compatible_rsi_versions": compatible,
        "download_url": "%s/builds/%s" % (base, name),
        "sha256": digest,
        "size": len(data),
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
                    build(cat, base, "jov-classic", "1.8.1", ["2.1.0"],
                          release_date="2025-05-02", damaged=True,
                          notes="Its checksum in the catalogue is wrong on purpose: installing "
                                "it shows the damaged-download message and changes nothing."),
                ],
            },
            {
                "id": "jov-retired", "name": "JOV Retired", "project_active": False,
                "versions": [build(cat, base, "jov-retired", "0.9.0", ["2.1.0"], size_kib=16)],
            },
        ],
    }


def _openssl_public_key(key_file):
    der = subprocess.run(["openssl", "pkey", "-in", key_file, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return der[-32:]  # the raw Ed25519 key ends the SubjectPublicKeyInfo


def _openssl_sign(key_file, message):
    with tempfile.TemporaryDirectory() as tmp:
        message_file = os.path.join(tmp, "message")
        with open(message_file, "wb") as f:
            f.write(message)
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key_file, "-rawin",
                               "-in", message_file], check=True, capture_output=True).stdout


def _is_minisign_key(key_file):
    with open(key_file, "rb") as f:
        return f.readline().startswith(b"untrusted comment:")


def make_key(key_file):
    """A new signing key at key_file and its public key at key_file.pub."""
    os.makedirs(os.path.dirname(os.path.abspath(key_file)), exist_ok=True)
    if shutil.which("minisign"):
        subprocess.run(["minisign", "-G", "-W", "-f", "-s", key_file, "-p", key_file + ".pub"],
                       check=True, stdout=subprocess.DEVNULL)
        return
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key_file], check=True)
    os.chmod(key_file, 0o600)
    public = _openssl_public_key(key_file)
    # minisign's key ids are random; one taken from the key itself needs no second file.
    key_id = hashlib.blake2b(public).digest()[:8]
    write(key_file + ".pub", b"untrusted comment: minisign public key of the JOV demo catalogue\n"
          + base64.b64encode(b"Ed" + key_id + public) + b"\n")


def sign_file(key_file, path):
    """Writes path.minisig: the pre-hashed form, its trusted comment signed too."""
    if not os.path.exists(key_file):
        make_key(key_file)
    comment = "timestamp:%d\tfile:%s\thashed" % (int(time.time()), os.path.basename(path))
    if _is_minisign_key(key_file):
        if not shutil.which("minisign"):
            raise SystemExit("%s is a minisign key, but minisign is not installed" % key_file)
        subprocess.run(["minisign", "-S", "-s", key_file, "-m", path, "-t", comment],
                       check=True, stdout=subprocess.DEVNULL)
        return
    with open(key_file + ".pub", "rb") as f:
        key_id = base64.b64decode(f.read().splitlines()[-1])[2:10]
    with open(path, "rb") as f:
        digest = hashlib.blake2b(f.read()).digest()
    signature = _openssl_sign(key_file, digest)
    global_signature = _openssl_sign(key_file, signature + comment.encode("utf-8"))
    write(path + ".minisig",
          b"untrusted comment: signature from the JOV demo catalogue key\n"
          + base64.b64encode(b"ED" + key_id + signature) + b"\n"
          + b"trusted comment: " + comment.encode("utf-8") + b"\n"
          + base64.b64encode(global_signature) + b"\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--make-key", metavar="KEYFILE",
                    help="only make a signing key there (and KEYFILE.pub) when it is missing")
    ap.add_argument("--base", help="base address the catalogue is served at")
    ap.add_argument("--catalogue", help="folder the catalogue server serves")
    where = ap.add_mutually_exclusive_group()
    where.add_argument("--launcher", help="demo RSI Launcher folder to (re)make")
    where.add_argument("--home", help="fake home folder to (re)make with a Wine prefix in it")
    ap.add_argument("--sign", metavar="KEYFILE",
                    help="sign the manifest with this key (made when missing; public key in "
                         "KEYFILE.pub)")
    args = ap.parse_args()
    if args.make_key:
        if not os.path.exists(args.make_key):
            make_key(args.make_key)
        return
    if not args.base or not args.catalogue or not (args.launcher or args.home):
        ap.error("--base, --catalogue and one of --launcher or --home are needed")
    base = args.base.rstrip("/")

    doc = manifest(args.catalogue, base)
    updater = b"MZ" + payload("JOV demo updater", 64 * 1024)[2:]
    doc["updater"]["sha256"] = hashlib.sha256(updater).hexdigest()
    write(os.path.join(args.catalogue, "updater", "jov-updater.exe"), updater)
    manifest_path = os.path.join(args.catalogue, "v2", "content", "manifest.json")
    write(manifest_path, json.dumps(doc, indent=2).encode("utf-8"))
    if os.path.exists(manifest_path + ".minisig"):
        os.remove(manifest_path + ".minisig")
    if args.sign:
        sign_file(args.sign, manifest_path)

    launcher = args.launcher
    if args.home:
        if os.path.isdir(args.home):
            shutil.rmtree(args.home)
        prefix = os.path.join(args.home, "Games", "star-citizen")
        launcher = os.path.join(prefix, WINE_LAUNCHER_REL)
        os.makedirs(os.path.join(prefix, "dosdevices"))
        os.symlink("../drive_c", os.path.join(prefix, "dosdevices", "c:"))
        write(os.path.join(args.home, ".config", "lutris", "games", "star-citizen-1.yml"),
              ("game:\n  exe: %s\n  prefix: %s\nname: Star Citizen\nrunner: wine\n"
               "slug: star-citizen\nwine:\n  version: lutris-GE-Proton8-26-x86_64\n"
               % (os.path.join(launcher, "RSI Launcher.exe"), prefix)).encode("utf-8"))
    if os.path.isdir(launcher):
        shutil.rmtree(launcher)
    write(os.path.join(launcher, "RSI Launcher.exe"), pe_with_version(DEMO_LAUNCHER_VERSION))
    write(os.path.join(launcher, "resources", "app.asar"), demo_archive(ORIGINAL_ASAR_LABEL, 4096))
    print(launcher)


if __name__ == "__main__":
    main()
