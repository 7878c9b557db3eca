#!/usr/bin/env python3
"""The sources' folders are layers: each folder of src/ includes only from itself and the folders below it,
and the layers without widgets include no Qt Widgets header. Exits non-zero, naming each include that breaks
this. Usage: check_layers.py SOURCE_DIR [QT_WIDGETS_INCLUDE_DIR]"""
import os
import re
import sys

# From the ground up.
LAYERS = ["platform", "db", "kitchen", "translation", "ui", "app"]
WITHOUT_WIDGETS = {"db", "kitchen"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def main():
    src = os.path.join(sys.argv[1], "src")
    widget_headers = set()
    if len(sys.argv) > 2 and os.path.isdir(sys.argv[2]):
        widget_headers = set(os.listdir(sys.argv[2]))
    faults = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            faults.append(f"src/{folder}: a file outside every layer")
            continue
        if folder not in LAYERS:
            faults.append(f"src/{folder}: a folder that is no layer (add it to LAYERS in its place)")
            continue
        rank = LAYERS.index(folder)
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(path, name), encoding="utf-8") as f:
                text = f.read()
            for quote, target in INCLUDE.findall(text):
                where = f"src/{folder}/{name}"
                if quote == '"' and "/" in target:
                    layer = target.split("/")[0]
                    if layer in LAYERS and LAYERS.index(layer) > rank:
                        faults.append(f"{where} includes {target}, from the layer above it")
                if folder in WITHOUT_WIDGETS and quote == "<":
                    base = target.split("/")[-1]
                    if target.startswith("QtWidgets/") or base in widget_headers:
                        faults.append(f"{where} includes the widget header <{target}>")
    for fault in faults:
        print(fault)
    if not widget_headers:
        print("the Qt Widgets headers were not found: the widget rule went unchecked")
        return 1
    print("layers: " + " < ".join(LAYERS) + (" broken" if faults else " kept"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
