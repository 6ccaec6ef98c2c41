#!/usr/bin/env python3
"""Checks which way includes go: gui -> core -> platform, cli -> core, never back up.

- core/ and cli/ include no Qt GUI or Widgets header and nothing from gui/;
- platform/ includes no Qt header at all and nothing from core/, gui/ or cli/;
- core/ includes nothing from cli/;
- a page (gui/*_page.*) never includes the wizard's header: pages meet through the state;
- inside core/: the launcher's subsystem (core/launcher/) knows nothing of the installation
  (core/install/), the network unit (core/net/) nothing of the rest of core/, and the
  download (core/install/download.*) nothing of the run that uses it.

A Qt header written without its module (<QWidget>) is looked up in the Qt include folder, so
both spellings are caught. Prints every violation and exits 1 when there is one.

Usage: check_boundaries.py [repo root] [Qt include root]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
GUI_MODULES = {"QtGui", "QtWidgets", "QtOpenGLWidgets", "QtPrintSupport", "QtSvgWidgets"}
SOURCE_EXT = (".h", ".hpp", ".cpp", ".inc")


def qt_include_root():
    for candidate in ("/usr/include/x86_64-linux-gnu/qt6", "/usr/include/qt6"):
        if os.path.isdir(os.path.join(candidate, "QtCore")):
            return candidate
    return None


class QtModules:
    """Maps a Qt header name to the module folder that holds it."""

    def __init__(self, root):
        self.by_name = {}
        if not root:
            return
        for module in sorted(os.listdir(root)):
            folder = os.path.join(root, module)
            if not module.startswith("Qt") or not os.path.isdir(folder):
                continue
            for name in os.listdir(folder):
                self.by_name.setdefault(name, module)

    def module_of(self, header):
        if "/" in header:
            first = header.split("/", 1)[0]
            return first if first.startswith("Qt") else None
        if header.startswith("Qt") and header in self.by_name.values():
            return header  # a whole-module include such as <QtWidgets>
        return self.by_name.get(header)


def sources(root, folder):
    base = os.path.join(root, folder)
    for dirpath, _, files in os.walk(base):
        for name in sorted(files):
            if name.endswith(SOURCE_EXT):
                yield os.path.join(dirpath, name)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for m in INCLUDE.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        yield line, m.group(1), m.group(2)


RUN_HEADERS = ("core/install/install_worker.h", "core/install/install_session.h")


def inner_crossing(rel, header):
    """The crossing inside core/ that `rel` makes by including `header`, or None."""
    rel = rel.replace(os.sep, "/")
    if rel.startswith("core/launcher/") and header.startswith("core/install/"):
        return f"core/launcher/ includes {header} of the installation"
    if rel.startswith("core/net/") and header.startswith("core/") \
            and not header.startswith("core/net/"):
        return f"core/net/ includes {header} from outside the network unit"
    if re.match(r"core/install/download\.(h|cpp)$", rel) and header in RUN_HEADERS:
        return f"the download includes {header} of the run that uses it"
    return None


def check(root, qt_root):
    modules = QtModules(qt_root)
    problems = []

    def report(path, line, what):
        problems.append(f"{os.path.relpath(path, root)}:{line}: {what}")

    for layer in ("core", "cli", "platform"):
        for path in sources(root, layer):
            for line, kind, header in includes(path):
                if kind == '"':
                    top = header.split("/", 1)[0]
                    if top == "gui":
                        report(path, line, f"{layer}/ includes the window's {header}")
                    elif layer == "platform" and top in ("core", "cli"):
                        report(path, line, f"platform/ includes {header} from above it")
                    elif layer == "core" and top == "cli":
                        report(path, line, f"core/ includes the command line's {header}")
                    elif layer == "core":
                        inner = inner_crossing(os.path.relpath(path, root), header)
                        if inner:
                            report(path, line, inner)
                    continue
                module = modules.module_of(header)
                if module is None:
                    continue
                if layer == "platform":
                    report(path, line, f"platform/ includes the Qt header <{header}>")
                elif module in GUI_MODULES:
                    report(path, line, f"{layer}/ includes <{header}> from {module}")

    for path in sources(root, "gui"):
        if not re.search(r"_page\.(h|cpp)$", path):
            continue
        for line, kind, header in includes(path):
            if kind == '"' and header == "gui/installer_wizard.h":
                report(path, line, "a page includes the wizard's header")
    return problems


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    qt_root = argv[2] if len(argv) > 2 else qt_include_root()
    if not qt_root:
        print("check_boundaries: no Qt include folder found", file=sys.stderr)
        return 1
    problems = check(root, qt_root)
    for p in problems:
        print(p)
    if problems:
        print(f"check_boundaries: {len(problems)} include(s) cross a boundary", file=sys.stderr)
        return 1
    print("check_boundaries: every include goes the allowed way")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
