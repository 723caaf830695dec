#!/usr/bin/env python3
"""Fails on an include that points up the layers, or into the engine's internals from
outside the engine. Run from CTest with the source folder as its argument."""
import pathlib
import re
import sys

# What each layer's folder may include besides itself, lowest layers first.
BELOW = {
    "text": set(),
    "vorn": {"text"},
    "term": {"text"},
    "wendle": {"term", "text"},
    "model": {"vorn", "text"},
    "decode": {"text"},
    "screens": {"model", "wendle", "term", "vorn", "decode", "text"},
    "app": {"screens", "model", "wendle", "term", "vorn", "decode", "text"},
    "ctl": {"model", "vorn", "decode", "text"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def problems(root: pathlib.Path):
    found = []
    for layer, below in BELOW.items():
        folder = root / layer
        for f in sorted(folder.rglob("*")):
            if f.suffix not in (".h", ".cpp"):
                continue
            rel = f.relative_to(root).as_posix()
            for inc in INCLUDE.findall(f.read_text(errors="replace")):
                top = inc.split("/", 1)[0]
                if "/" not in inc:
                    found.append(f"{rel}: \"{inc}\" is not rooted at a layer folder")
                elif top not in BELOW:
                    found.append(f"{rel}: \"{inc}\" names no layer")
                elif top != layer and top not in below:
                    found.append(f"{rel}: \"{inc}\" points up from {layer} to {top}")
                elif inc.startswith("vorn/internal/") and layer != "vorn":
                    found.append(f"{rel}: \"{inc}\" reaches into the engine's internals")
                elif (inc.startswith("vorn/internal/") and rel.startswith("vorn/")
                      and not rel.startswith("vorn/internal/") and f.suffix == ".h"):
                    found.append(f"{rel}: public header includes \"{inc}\"")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    missing = [l for l in BELOW if not (root / l).is_dir()]
    if missing:
        print("layer folders missing:", ", ".join(missing))
        return 1
    found = problems(root)
    for p in found:
        print(p)
    print(f"{len(found)} upward or internal includes" if found else "layers ok")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
