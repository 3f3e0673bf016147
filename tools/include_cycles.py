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
    tools/include_cycles.py --c-blocks [source-root]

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

--c-blocks checks a rule of the sources instead: no anonymous namespace is
opened inside an extern "C" { } block. GCC gives what such a namespace
holds C language linkage, and in an object not optimised across files its
functions and variables then leave the file as global symbols of their
plain names: two files with a helper of the same name there clash at the
link, or, for inline ones, are silently merged into one body. Each one
found is printed as file:line; close the block before the namespace and
open it again after.

CI runs all four checks (tests/CMakeLists.txt).
"""
import os
import re
import stat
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


def open_regular(path):
    """The text file at path, opened for reading; OSError naming it when it
    is not a regular file. The open does not wait: a FIFO or a device given
    as a source or a list would otherwise hold the check until something
    writes to it."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError("%s: not a regular file" % path)
        os.set_blocking(fd, True)
        return os.fdopen(fd, encoding="utf-8", errors="replace")
    except BaseException:
        os.close(fd)
        raise


def source_texts(root):
    """(path, text) of every source file that can be read. One that cannot
    (a FIFO or a dangling link under a source's name, an editor's lock file)
    is named on stderr and passed over."""
    for rel in source_files(root):
        try:
            with open_regular(os.path.join(root, rel)) as f:
                yield rel, f.read()
        except OSError as e:
            print("include_cycles: passed over %s" % e, file=sys.stderr)
            continue


IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
NUMBER = re.compile(r"[0-9][0-9A-Za-z_.']*")
RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(')


def c_block_namespaces(text):
    """(line, line of the block) of every anonymous namespace opened inside
    an extern "C" { } block. Comments, string and character literals and
    preprocessor lines are passed over; braces are matched."""
    found = []
    blocks = []  # per open brace: the line of its extern "C" block, "C++" or None
    tokens = []  # the last few tokens, string literals with their quotes
    i, n, line, line_start = 0, len(text), 1, True
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
            continue
        if line_start and c == "#":
            while i < n and text[i] != "\n":
                if text.startswith("\\\n", i):
                    line += 1
                    i += 2
                elif text.startswith("/*", i):
                    end = text.find("*/", i + 2)
                    end = n if end < 0 else end + 2
                    line += text.count("\n", i, end)
                    i = end
                elif text.startswith("//", i):
                    while i < n and text[i] != "\n":
                        i += 1
                else:
                    i += 1
            continue
        line_start = False
        raw = RAW_STRING.match(text, i)
        if raw and not (i and (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + raw.group(1) + '"', raw.end())
            end = n if end < 0 else end + len(raw.group(1)) + 2
            line += text.count("\n", i, end)
            i = end
            tokens.append('""')
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            tokens.append(text[i:j + 1])
            i = j + 1
        elif c.isalpha() or c == "_":
            word = IDENTIFIER.match(text, i)
            tokens.append(word.group(0))
            i = word.end()
        elif c.isdigit():
            tokens.append("0")
            i = NUMBER.match(text, i).end()
        elif c == "{":
            # The nearest linkage block around: its line for an extern "C"
            # one, "C++" for an extern "C++" one (C++ linkage again).
            inside = next((b for b in reversed(blocks) if b is not None), None)
            if tokens[-2:] == ["extern", '"C"']:
                blocks.append(line)
            elif tokens[-2:] == ["extern", '"C++"']:
                blocks.append("C++")
            elif inside not in (None, "C++") and tokens[-1:] == ["namespace"]:
                found.append((line, inside))
                blocks.append(None)
            else:
                blocks.append(None)
            tokens.append("{")
            i += 1
        elif c == "}":
            if blocks:
                blocks.pop()
            tokens.append("}")
            i += 1
        else:
            tokens.append(c)
            i += 1
        if len(tokens) > 16:
            del tokens[:-4]
    return found


def check_c_blocks(root):
    failed = 0
    count = 0
    for rel, text in source_texts(root):
        count += 1
        if '"C"' not in text:
            continue
        for at, block in c_block_namespaces(text):
            failed += 1
            print('%s:%d: anonymous namespace inside the extern "C" block of line %d: what it holds takes C '
                  'linkage and leaves the file under its plain name; close the block before it' % (rel, at, block))
    if failed:
        return 1
    print('no anonymous namespace inside an extern "C" block among %d files' % count)
    return 0


def unit(rel):
    return os.path.splitext(rel)[0]


def include_graph(root, by_unit=True):
    key = unit if by_unit else (lambda rel: rel)
    graph = {}
    for rel, text in source_texts(root):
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
    with open_regular(path) as f:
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
    with open_regular(path) as f:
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


def tree_root(args):
    """The folder to read (the repository when none is given), or None with
    the reason printed: an unknown option or a folder that is not there
    would otherwise read no file and pass."""
    for a in args:
        if a.startswith("-"):
            print("include_cycles: unknown option %s" % a, file=sys.stderr)
            return None
    if len(args) > 1:
        print("include_cycles: one folder at most, got %s" % " ".join(args), file=sys.stderr)
        return None
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    if not os.path.isdir(root):
        print("include_cycles: %s is not a folder" % root, file=sys.stderr)
        return None
    return root


def main(argv):
    args = argv[1:]
    if "--c-blocks" in args:
        args = [a for a in args if a != "--c-blocks"]
        root = tree_root(args)
        if root is None:
            return 2
        return check_c_blocks(root)
    if "--folders" in args:
        i = args.index("--folders")
        if i + 1 >= len(args):
            print("include_cycles: --folders needs a file", file=sys.stderr)
            return 2
        rules = args[i + 1]
        del args[i:i + 2]
        root = tree_root(args)
        if root is None:
            return 2
        return check_folders(root, rules)
    by_unit = "--files" not in args
    args = [a for a in args if a != "--files"]
    known = set()
    if "--known" in args:
        i = args.index("--known")
        if i + 1 >= len(args):
            print("include_cycles: --known needs a file", file=sys.stderr)
            return 2
        try:
            known = read_known(args[i + 1])
        except OSError as e:
            print("include_cycles: --known %s" % e, file=sys.stderr)
            return 2
        del args[i:i + 2]
    root = tree_root(args)
    if root is None:
        return 2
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
