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
    tools/include_cycles.py --folders RULES [source-root]

--files checks single files instead of units.
--known LIST names units (one a line, '#' starts a comment) whose cycles are
known and still to be broken: a cycle among them only is reported as known
and does not fail; a cycle that takes in any other unit does, and so does a
listed unit that no longer sits on a cycle.

--folders RULES checks the include edges between top-level folders instead
(tools/folder_layers.txt). Its lines:

    floor: core gpu media input       the machine floor: these folders
                                      include each other and nothing else
    ignore: tests bench               folders whose includes are not checked
    host -> config core media         the folders a folder may include
    upward: state -> menu             an edge up the layer order, still to
                                      be broken

The "->" lines give the layer order, lowest first: a folder may include
only the floor and folders whose line comes before its own. An edge from a
floor folder to any folder off the floor fails, whatever the list says; so
does an edge between folders above the floor that no line allows, an
allowed edge that goes up the order without an "upward:" line, and an
allowed edge that no file takes any more (take it off). With no upward
edges there can be no loop between folders; a loop that still forms (only
through the upward edges) is printed, and any other loop fails.

CI runs all three checks (tests/CMakeLists.txt).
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


def read_folder_rules(path):
    """The floor, the ignored folders, the allowed edges, the folders in
    their layer order (the order of their "->" lines) and the upward edges
    still allowed."""
    floor, ignore, allowed, order, upward = set(), set(), {}, [], set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("floor:"):
                floor.update(line[len("floor:"):].split())
            elif line.startswith("ignore:"):
                ignore.update(line[len("ignore:"):].split())
            elif line.startswith("upward:"):
                source, arrow, target = line[len("upward:"):].partition("->")
                if not arrow or len(source.split()) != 1 or len(target.split()) != 1:
                    raise ValueError("%s:%d: not an upward edge: %s" % (path, number, line))
                upward.add((source.strip(), target.strip()))
            elif "->" in line:
                source, targets = line.split("->", 1)
                source = source.strip()
                if source in allowed:
                    raise ValueError("%s:%d: a second line for %s" % (path, number, source))
                allowed[source] = set(targets.split())
                order.append(source)
            else:
                raise ValueError("%s:%d: not a rule: %s" % (path, number, line))
    return floor, ignore, allowed, order, upward


def folder_edges(root, ignore):
    """(from folder, to folder) -> one including file and what it includes."""
    edges = {}
    for source, targets in include_graph(root, by_unit=False).items():
        if "/" not in source:
            continue
        a = source.split("/", 1)[0]
        if a in ignore:
            continue
        for target in targets:
            b = target.split("/", 1)[0]
            if "/" in target and a != b:
                edges.setdefault((a, b), "%s includes %s" % (source, target))
    return edges


def check_folders(root, rules_path):
    try:
        floor, ignore, allowed, order, upward = read_folder_rules(rules_path)
    except (OSError, ValueError) as e:
        print("include_cycles: %s" % e, file=sys.stderr)
        return 2
    edges = folder_edges(root, ignore)
    failed = 0
    for (a, b), example in sorted(edges.items()):
        if a in floor and b not in floor:
            failed += 1
            print("the machine floor reaches up: %s -> %s (%s); go through core/hooks.h" % (a, b, example))
        elif a not in floor and b not in allowed.get(a, ()):
            failed += 1
            print("folder edge not allowed: %s -> %s (%s)" % (a, b, example))
    for a in sorted(allowed):
        for b in sorted(allowed[a]):
            if (a, b) not in edges:
                failed += 1
                print("allowed folder edge no longer taken (take it off %s): %s -> %s" % (rules_path, a, b))
    # Every allowed edge goes down the layer order, or is a known upward one.
    rank = {folder: i for i, folder in enumerate(order)}
    for a in sorted(allowed):
        for b in sorted(allowed[a]):
            if b in floor:
                continue
            goes_up = b not in rank or rank[b] >= rank[a]
            if goes_up and (a, b) not in upward:
                failed += 1
                print("folder edge goes up the layer order: %s -> %s (%s comes before %s in %s)" %
                      (a, b, a, b, rules_path))
            elif not goes_up and (a, b) in upward:
                failed += 1
                print("upward edge goes down the layer order (take its upward: line off): %s -> %s" % (a, b))
    for (a, b) in sorted(upward):
        if b not in allowed.get(a, ()):
            failed += 1
            print("upward edge not among the allowed ones: %s -> %s" % (a, b))
    # Loops between folders, the floor counted as one folder.
    def node(folder):
        return "floor" if folder in floor else folder
    graph = {}
    for (a, b) in edges:
        if node(a) != node(b):
            graph.setdefault(node(a), set()).add(node(b))
    graph = {k: sorted(v) for k, v in graph.items()}
    loops = list(strongly_connected(graph))
    for component in loops:
        if "floor" in component:
            failed += 1
            print("the machine floor sits on a folder loop: %s" % " -> ".join(one_cycle(graph, component)))
        elif any((a, b) in upward for a in component for b in component):
            print("known folder loop above the floor (through upward edges) among %s: %s" %
                  (", ".join(component), " -> ".join(one_cycle(graph, component))))
        else:
            failed += 1
            print("folder loop above the floor among %s: %s" % (", ".join(component),
                                                               " -> ".join(one_cycle(graph, component))))
    if failed:
        return 1
    print("%d folder edges, all allowed; the machine floor (%s) includes nothing above it" %
          (len(edges), " ".join(sorted(floor))))
    return 0


def main(argv):
    args = argv[1:]
    if "--folders" in args:
        i = args.index("--folders")
        if i + 1 >= len(args):
            print("include_cycles: --folders needs a file", file=sys.stderr)
            return 2
        rules = args[i + 1]
        del args[i:i + 2]
        root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
        return check_folders(root, rules)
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
