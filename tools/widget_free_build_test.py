#!/usr/bin/env python3
"""The compiler keeps the widget-free layers free: a file that includes a Qt Widgets or Qt Gui header, compiled with
the very command the build uses for a source of platform, db or kitchen (from compile_commands.json), does not
compile, whether the include names the header alone (not found) or with its module (Qt Gui's poisoned export
macro); the same command compiles a file with Qt Core and the layer's own header, so the failure is the refused
header and nothing else.
Usage: widget_free_build_test.py BUILD_DIR"""
import json
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR = sys.argv[1]
# Each widget-free layer's library and a header of its own that the control case includes.
LAYERS = {"platform": "platform/PrinterPort.h", "db": "db/_dm.h", "kitchen": "kitchen/TicketPrinter.h"}
# Each refused include and what the compiler says of it.
POISONED = 'attempt to use poisoned "Q_GUI_EXPORT"'
REFUSED = [("QWidget", "QWidget: No such file or directory"), ("QColor", "QColor: No such file or directory"),
           ("QtWidgets/QWidget", POISONED), ("QtGui/QKeySequence", POISONED)]


def layer_command(layer):
    """The build's compile command of one source of the layer's library, and the folder it runs in."""
    with open(os.path.join(BUILD_DIR, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    for entry in entries:
        words = shlex.split(entry["command"])
        if f"/src/{layer}/" in entry["file"] and any(f"fornalha_{layer}.dir/" in w for w in words):
            return words, entry["directory"]
    raise AssertionError(f"no compile command of fornalha_{layer} in compile_commands.json")


def compile_probe(layer, text, phase="-fsyntax-only"):
    """Compiles text as a source of the layer, as far as phase goes (-E: the preprocessor, which is where a
    refused header stops the compile; -fsyntax-only: the whole front end); the exit code and the messages."""
    words, directory = layer_command(layer)
    kept, skip = [], False
    for w in words:
        if skip:
            skip = False
        elif w in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True  # the option and its argument: the object, the source, the dependency file
        elif w not in ("-MD", "-MMD"):
            kept.append(w)
    with tempfile.TemporaryDirectory() as tmp:
        probe = os.path.join(tmp, "Probe.cpp")
        with open(probe, "w", encoding="utf-8") as f:
            f.write(text)
        done = subprocess.run(kept + [phase, "-o", os.devnull, probe], cwd=directory, capture_output=True, text=True,
                              timeout=120)
    return done.returncode, done.stderr


class WidgetFreeBuild(unittest.TestCase):
    def test_a_widget_or_gui_header_does_not_compile_in_a_widget_free_layer(self):
        for layer, own in LAYERS.items():
            for header, why in REFUSED:
                with self.subTest(layer=layer, header=header):
                    code, messages = compile_probe(layer, f"#include <QString>\n#include <{header}>\n", "-E")
                    self.assertNotEqual(code, 0, f"<{header}> compiled in {layer}")
                    self.assertIn(why, messages)
            with self.subTest(layer=layer, header=own):
                code, messages = compile_probe(layer, f'#include <QString>\n#include "{own}"\n')
                self.assertEqual(code, 0, messages)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
