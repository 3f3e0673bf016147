#!/usr/bin/env python3
"""What building a recompiled product costs: time and each compiler's peak.

  product_build_cost.py --disc IMAGE [--runtime-build DIR] [--cores N] [--keep DIR]

Makes a project in a temporary folder (or DIR with --keep), runs
fennrel_cli.py "generate" and "rebuild" on the disc with the compiler
cache off, on N of this process's CPUs (default 4), and reports the time of
each phase. Then it compiles each unit of the generated code again with the
product build's own command, as many at once as the rebuild would run,
each under /usr/bin/time, and reports every unit's time and peak memory,
and then the built-in boot ROM module's parts the same way.
The goals stand beside the figures: the whole build within 60 s on 4
cores, no compiler above 500 MB. Exit status 0 when the figures were
taken (whether or not they meet the goals), 2 for a bad command line (an
option given twice among them), else 1 (a disc that is no regular file and
a --keep folder that cannot be made are named; output into a pipe whose
reader went away, as `| head` leaves it, ends the run quietly with 141).
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
GOAL_SECONDS = 60.0
GOAL_COMPILER_MB = 500.0


def timed_run(argv, env, marks):
    """Runs argv; returns (exit status, seconds, {mark: seconds from the
    start at which a line holding it was first printed})."""
    t0 = time.monotonic()
    seen = {}
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    tail = []
    for line in proc.stdout:
        for m in marks:
            if m in line and m not in seen:
                seen[m] = time.monotonic() - t0
        tail = (tail + [line.rstrip("\n")])[-15:]
    rc = proc.wait()
    if rc != 0:
        print("\n".join(tail))
    return rc, time.monotonic() - t0, seen


def unit_commands(build_dir, target):
    """The product build's compile commands of the generated game units."""
    out = subprocess.run(["ninja", "-C", build_dir, "-t", "commands", target], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True).stdout
    cmds = []
    for line in out.splitlines():
        if " -c " not in line:
            continue
        argv = shlex.split(line)
        src = argv[argv.index("-c") + 1]
        if re.search(r"_(part\d+|full)\.c$", src):
            if os.path.basename(argv[0]) == "ccache":
                argv = argv[1:]
            cmds.append((os.path.basename(src), argv))
    return cmds


def module_part_commands(rt, work):
    """The rebuild's compile commands of the built-in boot ROM module's
    parts (its source written again into work), or [] when the runtime
    build has no built-in boot ROM image."""
    sys.path.insert(0, HERE)
    import fennrel_cli  # noqa: E402
    rom = fennrel_cli.runtime_config_value(rt, "FENNREL_RT_DEFAULT_ROM_IMAGE")
    tool = os.path.join(rt, "tools", "fennrel-bios")
    if not rom or not os.path.isfile(rom) or not os.access(tool, os.X_OK):
        return []
    src = os.path.join(work, "OpenBIOS.c")
    parts = fennrel_cli.BUNDLED_MODULE_PARTS
    if subprocess.run([tool, "--rom", rom, "--stem", "OpenBIOS", "--bundled", "--emit-c", src, "--parts", str(parts)],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return []
    opt = os.environ.get("FENNREL_BIOS_MODULE_OPT", "").split() or ["-Og", "-DFX_CALLED_HELPERS"]
    cc = os.environ.get("CC") or shutil.which("cc") or "gcc"
    flags = opt + ["-std=c11", "-fPIC", "-fvisibility=hidden", "-fno-strict-aliasing", "-w"]
    return [("module_part%d" % k, [cc] + flags + ["-c", "-DFENNREL_PART=%d" % k, "-o", "", src])
            for k in range(parts)]


def measure_unit(name, argv, work, cwd):
    report = os.path.join(work, name + ".time")
    argv = list(argv)
    argv[argv.index("-o") + 1] = os.path.join(work, name + ".o")
    t0 = time.monotonic()
    if "-MF" in argv:
        argv[argv.index("-MF") + 1] = os.path.join(work, name + ".d")
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, cwd=cwd)
    seconds = time.monotonic() - t0
    try:
        with open(report) as f:
            peak_kb = int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        peak_kb = 0
    return name, r.returncode, seconds, peak_kb / 1024.0


def main():
    sys.path.insert(0, HERE)
    from fennrel_cli import Once  # noqa: E402  (an option given twice is named)
    ap = argparse.ArgumentParser(prog="product_build_cost.py")
    ap.add_argument("--disc", required=True, action=Once)
    ap.add_argument("--runtime-build", default=os.environ.get("FENNREL_RUNTIME_BUILD", ""), action=Once)
    ap.add_argument("--cores", type=int, default=4, action=Once)
    ap.add_argument("--keep", default="", action=Once)
    args = ap.parse_args()
    if not args.runtime_build:
        print("give --runtime-build or FENNREL_RUNTIME_BUILD")
        return 1
    if not os.path.isfile(args.disc):
        if os.path.lexists(args.disc):
            # A folder, FIFO or device is named for what it is, never read.
            print("disc image %s is not a regular file; it is not read" % args.disc)
        else:
            print("disc image not found: %s" % args.disc)
        return 1
    if args.keep:
        try:
            os.makedirs(args.keep, exist_ok=True)
        except OSError as e:
            # A file in its place, no permission: named, not a traceback.
            print("--keep %s cannot be made: %s" % (args.keep, e.strerror))
            return 1
    if not os.path.isfile("/usr/bin/time"):
        print("/usr/bin/time is missing (Debian package time)")
        return 1
    cpus = sorted(os.sched_getaffinity(0))
    if args.cores < 1 or args.cores > len(cpus):
        print("--cores takes 1 to %d" % len(cpus))
        return 1
    # Every program started from here (the compilers too) runs on these CPUs
    # and sees only them: the rebuild sizes its jobs by them.
    os.sched_setaffinity(0, cpus[:args.cores])
    root = args.keep or tempfile.mkdtemp(prefix="fennrel-build-cost-")
    env = dict(os.environ, FENNREL_RUNTIME_BUILD=os.path.abspath(args.runtime_build), CCACHE_DISABLE="1")
    cli = os.path.join(HERE, "fennrel_cli.py")
    try:
        rc, gen_s, _ = timed_run([sys.executable, cli, "generate", "--project-root", root, "--config",
                                  os.path.join(root, "fennrel.toml"), "--disc", args.disc], env, [])
        if rc != 0:
            print("generate failed (exit status %d)" % rc)
            return 1
        full = os.path.join(root, "generated", "game_full.c")
        with open(full) as f:
            first = f.readline()
            lines = 1 + sum(1 for _ in f)
        m = re.search(r"parts: (\d+)", first)
        build = os.path.join(root, "build")
        shutil.rmtree(build, ignore_errors=True)
        marks = ["Building the product", "boot ROM's native module", "Built "]
        rc, rebuild_s, seen = timed_run([sys.executable, cli, "rebuild", "--project-root", root, "--config",
                                         os.path.join(root, "fennrel.toml"), "--build-dir", build, "--target",
                                         "game_product", "--exe-basename", "game-product"], env, marks)
        if rc != 0:
            print("rebuild failed (exit status %d)" % rc)
            return 1
        start = seen.get(marks[0], 0.0)
        module = seen.get(marks[1])
        product_s = (module if module is not None else rebuild_s) - start
        print("disc %s: generated %s lines (%.1f MB) in %s unit(s), generate %.1f s"
              % (args.disc, lines, os.path.getsize(full) / 1e6, m.group(1) if m else "1", gen_s))
        print("rebuild on %d core(s): %.1f s (configure %.1f s, product %.1f s%s) -- goal <= %.0f s: %s"
              % (args.cores, rebuild_s, start, product_s,
                 ", boot ROM module %.1f s" % (rebuild_s - module) if module is not None else "",
                 GOAL_SECONDS, "met" if rebuild_s <= GOAL_SECONDS else "NOT met"))
        cmds = unit_commands(build, "game_product")
        work = tempfile.mkdtemp(prefix=".units-", dir=root)
        with ThreadPoolExecutor(max_workers=args.cores) as pool:
            results = list(pool.map(lambda c: measure_unit(c[0], c[1], work, build), cmds))
        worst = 0.0
        for name, urc, seconds, mb in sorted(results, key=lambda r: -r[3]):
            worst = max(worst, mb)
            print("  %-16s %7.1f s %8.1f MB%s" % (name, seconds, mb, "" if urc == 0 else "  (failed)"))
        module = module_part_commands(args.runtime_build, work)
        if module:
            with ThreadPoolExecutor(max_workers=args.cores) as pool:
                parts = list(pool.map(lambda c: measure_unit(c[0], c[1], work, work), module))
            results += parts
            slowest = max(parts, key=lambda r: r[2])
            largest = max(parts, key=lambda r: r[3])
            worst = max(worst, largest[3])
            print("  boot ROM module: %d parts, %.1f s of compile time, slowest %s %.1f s, largest %s %.1f MB"
                  % (len(parts), sum(r[2] for r in parts), slowest[0], slowest[2], largest[0], largest[3]))
        print("largest compiler: %.1f MB -- goal <= %.0f MB: %s"
              % (worst, GOAL_COMPILER_MB, "met" if worst <= GOAL_COMPILER_MB else "NOT met"))
        return 0 if all(r[1] == 0 for r in results) else 1
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    from fennrel_cli import run_main  # noqa: E402  (a closed output pipe ends the run quietly)
    sys.exit(run_main(main))
