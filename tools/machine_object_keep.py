#!/usr/bin/env python3
"""Writes what the products' machine object must keep visible.

The machine's objects are optimised across files into one relocatable object
as a whole program: a symbol nobody outside them names becomes local to it,
so its callers inline and specialise it as the executable's own link does.
What stays global is every symbol the machine defines that the rest of the
program names or defines too (the library's other objects, the program's
entry) and every weak definition with a plain name (the C-named inline
functions, which other objects may hold copies of). A weak default meant to
be replaced at the program's link does not belong in the machine: optimised
beside its callers it is folded into them (the "no game linked" answer stays
out for that).

Two files are written: an assembly source whose one section names each kept
symbol (an ordinary object's references are what keep a symbol out of the
whole-program view; the section is removed again from the result), and the
list of the machine's weak definitions, which the result gets back as
weak (the whole-program view makes them plain definitions, and
the other objects' copies of the same inline functions would clash).

usage: machine_object_keep.py NM KEEP_ASM WEAK_LIST --machine OBJ... --others OBJ...
"""
import os
import subprocess
import sys


def symbols(nm, objects):
    """(defined globals with their nm type, undefined names) of the objects."""
    defined, undefined = {}, set()
    # In groups, so that no command line grows past the system's limit.
    for i in range(0, len(objects), 64):
        out = subprocess.run([nm, *objects[i:i + 64]], check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            f = line.split()
            if len(f) == 2 and f[0] in ("U", "w", "v"):
                undefined.add(f[1])
            elif len(f) == 3 and (f[1].isupper() or f[1] in ("u", "w", "v")) and f[1] != "U":
                defined.setdefault(f[2], f[1])
    return defined, undefined


def main(argv):
    if len(argv) < 5 or "--machine" not in argv or "--others" not in argv:
        sys.stderr.write(__doc__)
        return 2
    nm, keep_asm, weak_list = argv[1:4]
    m_at, o_at = argv.index("--machine"), argv.index("--others")
    machine = [a for a in argv[m_at + 1:o_at] if a]
    others = [a for a in argv[o_at + 1:] if a]
    if not machine:
        sys.stderr.write("machine_object_keep.py: no machine objects given\n")
        return 2
    m_def, _ = symbols(nm, machine)
    o_def, o_undef = symbols(nm, others)
    weak = sorted(s for s, t in m_def.items() if t in ("W", "V", "w", "v"))
    keep = sorted(s for s in m_def if s in o_undef or s in o_def or
                  (m_def[s] in ("W", "V") and not s.startswith("_Z")))
    with open(keep_asm + ".tmp", "w") as f:
        f.write("# The machine's symbols the rest of the program names (machine_object_keep.py).\n")
        f.write('\t.section .fennrel_machine_keep,"a"\n')
        for s in keep:
            f.write(f"\t.quad {s}\n")
        f.write('\t.section .note.GNU-stack,"",@progbits\n')
    with open(weak_list + ".tmp", "w") as f:
        f.writelines(s + "\n" for s in weak)
    os.replace(keep_asm + ".tmp", keep_asm)
    os.replace(weak_list + ".tmp", weak_list)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
