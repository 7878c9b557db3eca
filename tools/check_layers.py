#!/usr/bin/env python3
"""The sources' folders are layers: each folder of src/ (with everything under it) includes only from itself and
the folders below it; the layers without widgets include no header of Qt Widgets or Qt Gui; and no files include
each other, directly or through a chain (a source counted with its header). Exits non-zero, naming each include
that breaks this.

Usage: check_layers.py SOURCE_DIR QT_HEADER_DIR... [--extra FILE_OR_FOLDER IN_FOLDER]...
Each QT_HEADER_DIR is the folder of a refused module's headers (QtWidgets, QtGui); its name is the module's.
--extra checks a file (or a folder's files) from elsewhere as if it stood in src/IN_FOLDER."""
import os
import re
import sys

# From the ground up.
LAYERS = ["platform", "db", "kitchen", "translation", "ui", "app"]
WIDGET_FREE = {"platform", "db", "kitchen"}
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def sources(folder):
    """Every source file under folder, as paths relative to it, sorted."""
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in files:
            if name.endswith(SOURCE_ENDINGS):
                found.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(found)


def unit(path):
    """A file's unit: its path under src/ without the ending, so a source and its header are one."""
    return os.path.splitext(path)[0]


def circles(graph):
    """Each circle of the graph once, as the list of its units from the first back to it."""
    found, seen = [], set()
    state = {}

    def visit(node, trail):
        state[node] = "open"
        trail.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                circle = trail[trail.index(nxt):]
                key = frozenset(circle)
                if key not in seen:
                    seen.add(key)
                    first = circle.index(min(circle))  # shown from its first unit by name, whatever the walk
                    circle = circle[first:] + circle[:first]
                    found.append(circle + [circle[0]])
            elif nxt not in state:
                visit(nxt, trail)
        trail.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [])
    return found


def main(argv):
    args = argv[1:]
    extras = []
    while "--extra" in args:
        i = args.index("--extra")
        extras.append((args[i + 1], args[i + 2]))
        del args[i:i + 3]
    src = os.path.join(args[0], "src")
    refused = {}  # module name -> its header names
    for folder in args[1:]:
        if os.path.isdir(folder):
            refused[os.path.basename(os.path.normpath(folder))] = set(os.listdir(folder))

    # (where it is shown, its folder under src/, its path under src/, its text)
    files = []
    faults = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            faults.append(f"src/{folder}: a file outside every layer")
            continue
        for name in sources(path):
            with open(os.path.join(path, name), encoding="utf-8") as f:
                files.append((f"src/{folder}/{name}", folder, f"{folder}/{name}", f.read()))
    for extra, folder in extras:
        names = sources(extra) if os.path.isdir(extra) else [""]
        for name in names:
            full = os.path.join(extra, name) if name else extra
            with open(full, encoding="utf-8") as f:
                files.append((full, folder, f"{folder}/{name or os.path.basename(extra)}", f.read()))

    folders = sorted({folder for _, folder, _, _ in files} | {f for f in os.listdir(src)
                                                             if os.path.isdir(os.path.join(src, f))})
    for folder in folders:
        if folder not in LAYERS:
            faults.append(f"src/{folder}: a folder that is no layer (add it to LAYERS in its place)")

    known = {inner for _, _, inner, _ in files}
    graph = {}
    for where, folder, inner, text in files:
        rank = LAYERS.index(folder) if folder in LAYERS else None
        for quote, target in INCLUDE.findall(text):
            if quote == '"' and "/" in target:
                layer = target.split("/")[0]
                if rank is not None and layer in LAYERS and LAYERS.index(layer) > rank:
                    faults.append(f"{where} includes {target}, from the layer above it")
                if target in known and unit(target) != unit(inner):
                    graph.setdefault(unit(inner), set()).add(unit(target))
            if folder in WIDGET_FREE and quote == "<":
                head, _, base = target.rpartition("/")
                for module, headers in refused.items():
                    if head == module or (not head and (base in headers or base == module)):
                        faults.append(f"{where} includes <{target}>, a header of {module}")
    for circle in circles(graph):
        faults.append("a circle of includes: " + " -> ".join(circle))

    for fault in faults:
        print(fault)
    missing = [m for m in ("QtWidgets", "QtGui") if m not in refused]
    if missing:
        print("the headers of " + " and ".join(missing) + " were not found: the rule of the widget-free layers "
              "went unchecked")
        return 1
    print("layers: " + " < ".join(LAYERS) + "; without widgets or Gui: " + ", ".join(sorted(WIDGET_FREE)) +
          "; " + str(len(files)) + " files" + (" broken" if faults else " kept"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
