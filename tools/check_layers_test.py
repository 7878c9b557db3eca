#!/usr/bin/env python3
"""The layer check on a copy of src/ with one fault planted at a time: each must fail the check and be named; the
untouched copy, and a widget in a layer that may have widgets, must pass.
Usage: check_layers_test.py SOURCE_DIR QT_HEADER_DIR... (the folders of the QtWidgets and QtGui headers)"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR, QT_DIRS = sys.argv[1], sys.argv[2:]
CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")


def run_checker(source_dir, *extra):
    done = subprocess.run([sys.executable, CHECKER, source_dir, *QT_DIRS, *extra], capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout


class PlantedFaults(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)

    def plant(self, files):
        """A copy of src/ with the files (path under src/ -> text) added; the copy's folder."""
        root = os.path.join(self.tmp, "tree")
        shutil.rmtree(root, ignore_errors=True)
        shutil.copytree(os.path.join(SOURCE_DIR, "src"), os.path.join(root, "src"))
        for path, text in files.items():
            full = os.path.join(root, "src", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        return root

    def test_the_sources_as_they_are_pass(self):
        code, out = run_checker(self.plant({}))
        self.assertEqual(code, 0, out)
        self.assertIn("kept", out)

    def test_each_planted_fault_fails_and_is_named(self):
        cases = [
            ({"kitchen/Planted.cpp": "#include <QWidget>\n"},
             "src/kitchen/Planted.cpp includes <QWidget>, a header of QtWidgets"),
            ({"kitchen/Planted.h": "#pragma once\n#include <QtWidgets/QPushButton>\n"},
             "src/kitchen/Planted.h includes <QtWidgets/QPushButton>, a header of QtWidgets"),
            ({"db/Planted.cpp": "#include <QColor>\n"}, "src/db/Planted.cpp includes <QColor>, a header of QtGui"),
            ({"platform/Planted.cpp": "  #  include <QtGui>\n"},
             "src/platform/Planted.cpp includes <QtGui>, a header of QtGui"),
            ({"kitchen/deeper/Planted.cpp": "#include <QKeySequence>\n"},
             "src/kitchen/deeper/Planted.cpp includes <QKeySequence>, a header of QtGui"),
            ({"kitchen/Planted.cpp": '#include "ui/Dialogs.h"\n'},
             "src/kitchen/Planted.cpp includes ui/Dialogs.h, from the layer above it"),
            ({"db/PlantedA.h": '#pragma once\n#include "db/PlantedB.h"\n', "db/PlantedB.h": "#pragma once\n",
              "db/PlantedB.cpp": '#include "db/PlantedB.h"\n#include "db/PlantedA.h"\n'},
             "a circle of includes: db/PlantedA -> db/PlantedB -> db/PlantedA"),
            ({"kitchen/PlantedA.h": '#pragma once\n#include "db/PlantedB.h"\n',
              "db/PlantedB.h": '#pragma once\n#include "db/_dm.h"\n',
              "db/_dm.h": open(os.path.join(SOURCE_DIR, "src/db/_dm.h"), encoding="utf-8").read() +
              '#include "kitchen/PlantedA.h"\n'},
             "a circle of includes: db/PlantedB -> db/_dm -> kitchen/PlantedA -> db/PlantedB"),
            ({"reports/Planted.cpp": "\n"}, "src/reports: a folder that is no layer (add it to LAYERS in its place)"),
        ]
        for files, named in cases:
            with self.subTest(named):
                code, out = run_checker(self.plant(files))
                self.assertEqual(code, 1, out)
                self.assertIn(named, out.splitlines())

    def test_widgets_and_gui_stay_allowed_above_kitchen(self):
        code, out = run_checker(self.plant({"translation/Planted.cpp": "#include <QWidget>\n#include <QColor>\n",
                                            "ui/Planted.cpp": "#include <QtGui/QKeySequence>\n"}))
        self.assertEqual(code, 0, out)

    def test_a_file_from_elsewhere_is_checked_in_the_folder_named(self):
        planted = os.path.join(self.tmp, "Planted.cpp")
        with open(planted, "w", encoding="utf-8") as f:
            f.write("#include <QString>\n#include <QLabel>\n")
        code, out = run_checker(SOURCE_DIR, "--extra", planted, "kitchen")
        self.assertEqual(code, 1, out)
        self.assertIn(f"{planted} includes <QLabel>, a header of QtWidgets", out.splitlines())
        self.assertNotIn("QString", out)

    def test_without_the_qt_headers_the_check_fails(self):
        gui = [d for d in QT_DIRS if os.path.basename(os.path.normpath(d)) == "QtGui"]
        self.assertEqual(len(gui), 1, QT_DIRS)
        done = subprocess.run([sys.executable, CHECKER, SOURCE_DIR, *gui], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("the headers of QtWidgets were not found", done.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
