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
        if run([tool, "--rom", args.dump, "--stem", args.stem, "--emit-c", c_path]) != 0:
            print("error: code generation failed", flush=True)
            return 1

        if args.compiler == "tcc":
            cc = [args.tcc or os.path.join(args.toolchain, "tcc", "tcc"), "-shared"]
        else:
            # FENNREL_BIOS_MODULE_OPT replaces the optimisation options (the
            # tests build with -O0: a module is compiled several times faster).
            opt = os.environ.get("FENNREL_BIOS_MODULE_OPT", "").split() or ["-O1"]
            cc = [args.gcc or "cc"] + opt + ["-std=c11", "-fPIC", "-shared", "-fvisibility=hidden",
                                             "-fno-strict-aliasing", "-w"]
        print("compile: %s" % os.path.basename(cc[0]), flush=True)
        if run(cc + ["-o", so_tmp, c_path]) != 0:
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
