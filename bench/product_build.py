#!/usr/bin/env python3
"""What building the product of a small program costs, on four pinned cores.

  bench/product_build.py [--runtime-build DIR] [--cores N] [--first-cpu K]

Puts guest/programs/bigcode.c's executable (a program shaped like a small
game's executable built with the common libraries: a few dozen small
functions and one very large one) on a disc image, then builds its product
twice with tools/product_build_cost.py (generate + rebuild, the compiler
cache off) on CPUs K..K+N-1 (default: this process's first four), against
an empty module store of its own: the first build compiles the boot ROM's
module ("cold"), the second takes it from the store ("warm"). Each prints
the seconds of every step and every game unit's compile time and peak
memory beside the goals (the build within 60 s on 4 cores, no compiler
above 500 MB). The runtime build defaults to build/ beside this folder.
Exit status 0 when both builds were measured.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def main():
    ap = argparse.ArgumentParser(prog="product_build.py")
    ap.add_argument("--runtime-build", default=os.environ.get("FENNREL_RUNTIME_BUILD", os.path.join(SOURCE, "build")))
    ap.add_argument("--cores", type=int, default=4)
    ap.add_argument("--first-cpu", type=int, default=-1)
    args = ap.parse_args()
    rt = os.path.abspath(args.runtime_build)
    exe = os.path.join(rt, "guest", "bigcode.exe")
    psxexe = os.path.join(rt, "tools", "psxexe")
    for need in (exe, psxexe, os.path.join(rt, "fennrel_rt-config.cmake")):
        if not os.path.isfile(need):
            print("missing %s (build the runtime with its guest programs and tools first)" % need)
            return 1
    cpus = sorted(os.sched_getaffinity(0))
    if args.first_cpu >= 0:
        cpus = [c for c in cpus if c >= args.first_cpu]
    if args.cores < 1 or args.cores > len(cpus):
        print("--cores takes 1 to %d" % len(cpus))
        return 1
    os.sched_setaffinity(0, cpus[:args.cores])
    work = tempfile.mkdtemp(prefix="fennrel-bench-product-build-")
    try:
        disc = os.path.join(work, "bigcode.cue")
        if subprocess.run([psxexe, "disc", exe, disc, "--volume", "GUESTDISC"], stdout=subprocess.DEVNULL).returncode:
            print("psxexe could not write the disc")
            return 1
        env = dict(os.environ, FENNREL_PRODUCT_CACHE=os.path.join(work, "store"))
        status = 0
        for name in ("cold", "warm"):
            print("== %s (CPUs %s)" % (name, ",".join(str(c) for c in cpus[:args.cores])), flush=True)
            status |= subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "product_build_cost.py"),
                                      "--disc", disc, "--runtime-build", rt, "--cores", str(args.cores)],
                                     env=env).returncode
        return 1 if status else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
