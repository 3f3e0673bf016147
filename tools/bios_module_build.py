#!/usr/bin/env python3
"""BIOS module builder of the overlay toolchain.

Turns a boot ROM image into a BIOS backend module (a shared library): the
toolchain's "fennrel-bios" writes the module's C source, the C compiler
builds it, and the module is published under its final name by a rename.
Every program is started with an argument list, never through a shell.

Progress lines the runtime reads: "dump:", "emit:", "compile:",
"self-check:" and "PSX_BIOS_MODULE_PUBLISHED".
"""
import argparse
import os
import subprocess
import sys
import tempfile


def run(argv):
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in proc.stdout.splitlines():
        print("  " + line, flush=True)
    return proc.returncode


# The source fennrel-bios writes can be compiled as this many units at once
# (-DFENNREL_PART=k), linked into the module.
PARTS = 8


def usable_cpus():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


# What one compiler of a module part may take at its peak (a part's compiler
# was seen near 200 MB at -O0; the bound leaves room for the default -O1), so
# that a machine short of memory runs fewer at once rather than swapping.
PART_COMPILER_BYTES = 600 * 1024 * 1024


def available_memory():
    """The bytes the kernel says can be taken without swapping (None when
    it does not say)."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def usable_jobs(jobs, per_job_bytes=PART_COMPILER_BYTES):
    """How many of `jobs` compilers to run at once: no more than the usable
    CPUs, nor than the available memory holds (at least one)."""
    n = min(jobs, usable_cpus())
    mem = available_memory()
    if mem is not None:
        n = min(n, max(1, mem // per_job_bytes))
    return max(1, n)


def compile_parts(cc, flags, c_path, out_path, parts, log=print):
    """Compiles the module source as `parts` units, as many at once as the
    usable CPUs and the available memory allow (usable_jobs), and links them
    into out_path. 0 on success."""
    from concurrent.futures import ThreadPoolExecutor
    work = tempfile.mkdtemp(prefix=".parts-", dir=os.path.dirname(os.path.abspath(out_path)))
    try:
        objs = [os.path.join(work, "part%d.o" % k) for k in range(parts)]

        def one(k):
            return subprocess.run([cc] + flags + ["-c", "-DFENNREL_PART=%d" % k, "-o", objs[k], c_path],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

        with ThreadPoolExecutor(max_workers=usable_jobs(parts)) as pool:
            results = list(pool.map(one, range(parts)))
        for r in results:
            for line in r.stdout.splitlines():
                log("  " + line)
        for r in results:
            if r.returncode != 0:
                return r.returncode
        link = subprocess.run([cc] + flags + ["-o", out_path] + objs, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        for line in link.stdout.splitlines():
            log("  " + line)
        return link.returncode
    finally:
        for name in os.listdir(work):
            try:
                os.unlink(os.path.join(work, name))
            except OSError:
                pass
        try:
            os.rmdir(work)
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--toolchain", required=True)
    ap.add_argument("--stem", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--flavor", default="0")
    ap.add_argument("--arch-abi", default="")
    ap.add_argument("--compiler", choices=["gcc", "tcc"], default="gcc")
    ap.add_argument("--gcc", default="")
    ap.add_argument("--tcc", default="")
    args = ap.parse_args()

    print("dump: %s" % args.dump, flush=True)
    try:
        if os.path.getsize(args.dump) != 524288:
            print("error: %s is not a 512 KiB image" % args.dump, flush=True)
            return 1
    except OSError as e:
        print("error: cannot read %s: %s" % (args.dump, e), flush=True)
        return 1

    out_dir = os.path.dirname(os.path.abspath(args.out))
    os.makedirs(out_dir, exist_ok=True)
    fd, c_path = tempfile.mkstemp(prefix=".%s-" % args.stem, suffix=".c", dir=out_dir)
    os.close(fd)
    fd, so_tmp = tempfile.mkstemp(prefix=".%s-" % args.stem, suffix=".so", dir=out_dir)
    os.close(fd)
    try:
        print("emit: %s" % args.stem, flush=True)
        tool = os.path.join(args.toolchain, "fennrel-bios")
        if run([tool, "--rom", args.dump, "--stem", args.stem, "--emit-c", c_path, "--parts", str(PARTS)]) != 0:
            print("error: code generation failed", flush=True)
            return 1

        if args.compiler == "tcc":
            cc = [args.tcc or os.path.join(args.toolchain, "tcc", "tcc"), "-shared"]
            print("compile: %s" % os.path.basename(cc[0]), flush=True)
            rc = run(cc + ["-o", so_tmp, c_path])
        else:
            # FENNREL_BIOS_MODULE_OPT replaces the optimisation options (the
            # tests build with -O0: a module is compiled several times faster).
            opt = os.environ.get("FENNREL_BIOS_MODULE_OPT", "").split() or ["-O1"]
            flags = opt + ["-std=c11", "-fPIC", "-shared", "-fvisibility=hidden", "-fno-strict-aliasing", "-w"]
            print("compile: %s" % os.path.basename(args.gcc or "cc"), flush=True)
            rc = compile_parts(args.gcc or "cc", flags, c_path, so_tmp, PARTS,
                               lambda line: print(line, flush=True))
        if rc != 0:
            print("error: the C compiler failed", flush=True)
            return 1

        print("self-check: %s" % so_tmp, flush=True)
        if os.path.getsize(so_tmp) == 0:
            print("error: the compiler wrote an empty module", flush=True)
            return 1
        os.chmod(so_tmp, 0o755)
        os.replace(so_tmp, args.out)
        print("PSX_BIOS_MODULE_PUBLISHED %s" % args.out, flush=True)
        return 0
    finally:
        for p in (c_path, so_tmp):
            try:
                os.unlink(p)
            except OSError:
                pass


if __name__ == "__main__":
    sys.exit(main())
