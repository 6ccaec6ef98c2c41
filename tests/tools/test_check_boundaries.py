"""The include-boundary check catches each kind of crossing, in both header spellings, and
passes a tree that keeps to the rules."""
import importlib.util
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.util.spec_from_file_location(
    "check_boundaries", os.path.join(HERE, "..", "..", "tools", "check_boundaries.py"))
cb = importlib.util.module_from_spec(loader)
loader.loader.exec_module(cb)


def tree(files):
    root = tempfile.TemporaryDirectory()
    for rel, text in files.items():
        path = os.path.join(root.name, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return root


class BoundaryCheck(unittest.TestCase):
    def setUp(self):
        self.qt = cb.qt_include_root()
        self.assertIsNotNone(self.qt, "Qt headers are needed for this test")

    def problems(self, files):
        with tree(files) as root:
            return cb.check(root, self.qt)

    def test_allowed_directions_pass(self):
        self.assertEqual(self.problems({
            "platform/a.h": "#include <string>\n",
            "core/x/b.cpp": '#include "platform/a.h"\n#include <QString>\n#include <QtNetwork/QNetworkReply>\n',
            "gui/path_page.cpp": '#include "core/x/b.h"\n#include <QWidget>\n',
            "gui/startup.cpp": '#include "gui/installer_wizard.h"\n',
            "cli/main.cpp": '#include "core/x/b.h"\n#include <QCoreApplication>\n',
            "core/install/download.cpp": '#include "core/net/request.h"\n',
            "core/install/install_worker.cpp": '#include "core/install/download.h"\n',
            "core/launcher/j.cpp": '#include "core/net/request.h"\n',
        }), [])

    def test_each_crossing_is_caught(self):
        cases = {
            "core/a.cpp": "#include <QWidget>\n",
            "core/sub/b.h": "#include <QtGui/QPixmap>\n",
            "core/c.cpp": "#  include <QtWidgets>\n",
            "core/d.cpp": '#include "gui/message_dialogs.h"\n',
            "cli/e.cpp": "#include <QApplication>\n",
            "platform/f.cpp": "#include <QString>\n",
            "platform/g.cpp": '#include "core/app_info.h"\n',
            "gui/build_select_page.cpp": '#include "gui/installer_wizard.h"\n',
            "core/launcher/h.cpp": '#include "core/install/launcher_folder.h"\n',
            "core/net/i.h": '#include "core/catalogue/manifest.h"\n',
            "core/install/download.cpp": '#include "core/install/install_worker.h"\n',
        }
        found = self.problems(cases)
        for rel in cases:
            self.assertTrue(any(p.startswith(rel + ":1:") for p in found), (rel, found))
        self.assertEqual(len(found), len(cases))

    def test_the_real_tree_keeps_the_rules(self):
        self.assertEqual(cb.check(os.path.join(HERE, "..", ".."), self.qt), [])


if __name__ == "__main__":
    unittest.main()
