#!/usr/bin/env python3
"""Finds include cycles among the project's own sources.

Every quoted #include is resolved against the including file's folder and
then the source root (the project's include path). A header and the source
file of the same name (run_setup.h, run_setup.cpp) are one unit: when
a.cpp includes b.h and b.cpp includes a.h, a and b depend on each other even
though no single file reaches itself. A unit that reaches itself through its
includes, directly or through others, is reported with one cycle it sits
on. Exit status 1 when a cycle exists, else 0.

    tools/include_cycles.py [--files] [--known LIST] [source-root]

--files checks single files instead of units.
--known LIST names units (one a line, '#' starts a comment) whose cycles are
known and still to be broken: a cycle among them only is reported as known
and does not fail; a cycle that takes in any other unit does, and so does a
listed unit that no longer sits on a cycle. CI runs both checks
(tests/CMakeLists.txt).
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
SKIP_DIRS = {".git", "third_party"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root)


def unit(rel):
    return os.path.splitext(rel)[0]


def include_graph(root, by_unit=True):
    key = unit if by_unit else (lambda rel: rel)
    graph = {}
    for rel in source_files(root):
        try:
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        node = key(rel)
        targets = set(graph.get(node, ()))
        for name in INCLUDE.findall(text):
            for candidate in (os.path.join(os.path.dirname(rel), name), name):
                candidate = os.path.normpath(candidate)
                if os.path.isfile(os.path.join(root, candidate)):
                    if key(candidate) != node:
                        targets.add(key(candidate))
                    elif not by_unit and candidate == rel:
                        targets.add(node)
                    break
        graph[node] = sorted(targets)
    return graph


def strongly_connected(graph):
    """Tarjan's algorithm, iterative; yields components of more than one
    file and files that include themselves."""
    index, low, on_stack, stack, counter = {}, {}, set(), [], [0]
    for start in graph:
        if start in index:
            continue
        work = [(start, iter(graph.get(start, ())))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(graph.get(nxt, ()))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1 or node in graph.get(node, ()):
                    yield sorted(component)


def one_cycle(graph, component):
    """A shortest path from the component's first file back to itself."""
    members = set(component)
    start = component[0]
    previous = {start: None}
    queue = [start]
    for node in queue:
        for nxt in graph.get(node, ()):
            if nxt == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if nxt in members and nxt not in previous:
                previous[nxt] = node
                queue.append(nxt)
    return [start, start]


def read_known(path):
    known = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                known.add(line)
    return known


def main(argv):
    args = argv[1:]
    by_unit = "--files" not in args
    args = [a for a in args if a != "--files"]
    known = set()
    if "--known" in args:
        i = args.index("--known")
        if i + 1 >= len(args):
            print("include_cycles: --known needs a file", file=sys.stderr)
            return 2
        known = read_known(args[i + 1])
        del args[i:i + 2]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    graph = include_graph(root, by_unit)
    what = "units" if by_unit else "files"
    components = list(strongly_connected(graph))
    failed = 0
    for component in components:
        cycle = " -> ".join(one_cycle(graph, component))
        if all(member in known for member in component):
            print("known include cycle among %d %s: %s" % (len(component), what, cycle))
            continue
        failed += 1
        print("include cycle among %d %s: %s" % (len(component), what, cycle))
        new = [member for member in component if member not in known]
        if known and len(new) < len(component):
            print("  not among the known units: %s" % ", ".join(new))
    # A known unit that no longer sits on a cycle comes off the list, so
    # that a knot once broken cannot come back unnoticed.
    on_cycles = set(member for component in components for member in component)
    stale = sorted(unit for unit in known if unit not in on_cycles and unit in graph)
    if stale:
        failed += 1
        print("no longer on an include cycle (take them off the known list): %s" % ", ".join(stale))
    if failed:
        return 1
    print("no new include cycles among %d %s" % (len(graph), what) if components else
          "no include cycles among %d %s" % (len(graph), what))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
