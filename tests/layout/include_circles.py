#!/usr/bin/env python3
"""No include circle among the window's files: a file (its .h and .cpp together) that
includes another must not be included back by it, directly or through others.

usage: include_circles.py APP_DIR"""
import os
import re
import sys


def main(app_dir):
    files = []
    for folder, _, names in os.walk(app_dir):
        files += [os.path.join(folder, n) for n in names if n.endswith((".h", ".cpp"))]
    unit = lambda path: os.path.splitext(os.path.basename(path))[0]
    units = {unit(f) for f in files}
    edges = {}
    for path in files:
        with open(path, encoding="utf-8") as source:
            for included in re.findall(r'^#include "([^"]+)"', source.read(), re.M):
                target = unit(included)
                if target in units and target != unit(path):
                    edges.setdefault(unit(path), set()).add(target)
    # Depth-first search for a way back to where it started.
    circles = []
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for target in sorted(edges.get(node, ())):
            if state.get(target) == "open":
                circles.append(trail[trail.index(target):] + [target])
            elif target not in state:
                visit(target, trail + [target])
        state[node] = "done"

    for node in sorted(units):
        if node not in state:
            visit(node, [node])
    for circle in circles:
        print("include circle: " + " -> ".join(circle))
    return 1 if circles else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
