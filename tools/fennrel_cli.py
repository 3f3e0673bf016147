#!/usr/bin/env python3
"""The recompiler tool: a game's C sources from its disc, and its product.

  fennrel_cli.py generate --project-root DIR --config FILE --disc IMAGE
                 [--bios FILE [--bios-stem STEM]] [--gen-marker NAME] [--json-progress]
  fennrel_cli.py rebuild --project-root DIR --config FILE --build-dir DIR --target NAME
                 --exe-basename NAME [--disc IMAGE] [--diagnostic-only --diagnostic-dir DIR]
                 [--force-pgo --pgo-video | --no-pgo --prune-after WHAT] [--json-progress]
  fennrel_cli.py diagnostics --project-root DIR

"generate" compiles the executable the disc boots with our generator
(mips2c), with the functions the --config game.toml names in [data_shards]
funcs memoised (when the file exists), into DIR/generated: <stem>_full.c (the functions), <stem>.ranges
(their manifest) and <stem>_dispatch.c (the game dispatch source, which
hands the manifest to the runtime), <stem> coming from --gen-marker
("game_dispatch.c" by default). With --bios, the BIOS's module source goes to
DIR/fennrel/generated/<stem>_full.c and <stem>_dispatch.c.

"rebuild" configures tools/product (CMake, Ninja) against a runtime build
and builds the product program: the host program with the game's code
linked in. The runtime build is --runtime-build or FENNREL_RUNTIME_BUILD.
Beside the product it compiles the native module of the runtime's built-in
boot ROM into the module cache (cache/bios/...), where the product finds it
(FENNREL_BIOS_MODULE_OPT replaces its optimisation, -Og -DFX_CALLED_HELPERS;
FENNREL_PRODUCT_BIOS_MODULE=0 leaves the module out). A rebuild keeps a
module built from the same source with the same compile command. Both
builds run as many compilers at once as the usable CPUs and the available
memory allow.

FENNREL_PRODUCT_GAME_OPT adds compiler options (blank-separated) for the
generated game sources of the product, after the build type's own and -g0
(the tests build them with "-O0 -g0"). The product links the runtime
library's ordinary object code; FENNREL_PRODUCT_LTO=1 optimises the
library's link-time form into it instead (about 35 s more on four cores).

A boot ROM module compiled by one rebuild is kept in the module store
(FENNREL_PRODUCT_CACHE/bios, else $XDG_CACHE_HOME/fennrel/products/bios,
else ~/.cache/fennrel/products/bios; FENNREL_PRODUCT_CACHE=0 for none),
keyed by its source (the ROM and the generator's version), the compile
command and the compiler: another product's rebuild copies it from there
instead of compiling it again.

The generator programs are taken from FENNREL_TOOL_DIR, else the runtime
build's tools/, else PATH. Every program is started with an argument list,
never through a shell; every file is written under a temporary name and
renamed.

--prune-after takes only build-intermediates (the launcher's word): the
build's intermediates are kept, so that a later rebuild compiles only what
changed, and the rebuild says so.

Exit status: 0 success, 2 a bad argument, 3 the disc was refused (it boots
no executable), anything else a failure (a folder that cannot be made or
written is named, never a traceback; output into a pipe whose reader went
away, as `| head` leaves it, ends the run quietly with 141). With --json-progress, progress is one JSON object a
line ("event": "phase", "log", "error" or "result").
"""
import argparse
import fcntl
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
try:
    # The BIOS module builder beside this script compiles a module's source in
    # parts at once; a copy of this script without it compiles it whole.
    sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
    import bios_module_build  # noqa: E402
except ImportError:
    bios_module_build = None
JSON = False


def emit(event, message, phase="", pct=-1.0, refused=False, toolchain_bin=""):
    if JSON:
        print(json.dumps({"event": event, "message": message, "phase": phase, "pct": pct,
                          "toolchain_bin": toolchain_bin, "refused_given_disc": refused},
                         separators=(",", ":"), ensure_ascii=False), flush=True)
    else:
        print(("error: " if event == "error" else "") + message, flush=True)


def fail(message, status=1, refused=False):
    emit("error", message, refused=refused)
    return status


def run(argv, cwd=None):
    """Runs a program; its output becomes log lines. The exit status."""
    try:
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=cwd)
    except OSError as e:
        emit("log", "cannot start %s: %s" % (argv[0], e))
        return 127
    for line in proc.stdout:
        line = line.rstrip("\n")
        if line:
            emit("log", line)
    return proc.wait()


def replace_atomic(path, fill):
    """Makes `path` whole or not at all: `fill(tmp)` writes a temporary file
    beside it, which then takes the name."""
    d = os.path.dirname(path)
    os.makedirs(d, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + "-", dir=d)
    os.close(fd)
    try:
        fill(tmp)
        try:
            os.replace(tmp, path)
        except OSError as e:
            # The file the caller asked for is named, not the temporary one.
            raise OSError(e.errno, e.strerror, path) from None
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def write_atomic(path, text):
    def fill(tmp):
        with open(tmp, "w") as f:
            f.write(text)

    replace_atomic(path, fill)


def runtime_build(args):
    return getattr(args, "runtime_build", None) or os.environ.get("FENNREL_RUNTIME_BUILD", "")


def find_tool(name, args):
    for d in (os.environ.get("FENNREL_TOOL_DIR", ""),
              os.path.join(runtime_build(args), "tools") if runtime_build(args) else ""):
        if d and os.access(os.path.join(d, name), os.X_OK):
            return os.path.join(d, name)
    return shutil.which(name)


def c_string(text):
    out = []
    for line in text.splitlines(True):
        out.append('    "' + line.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"')
    return "\n".join(out) if out else '    ""'


def dispatch_source(stem, manifest, disc):
    entries = [ln.split()[1] for ln in manifest.splitlines() if ln.startswith("F ")]
    return ("/* The game dispatch source of %s, written by fennrel_cli.py generate.\n"
            " * The runtime registers the %d function(s) of %s_full.c from this manifest. */\n"
            "#include <stddef.h>\n\n"
            "static const char kManifest[] =\n%s;\n\n"
            "const char* fennrel_linked_game_manifest(size_t* size) {\n"
            "    if (size) *size = sizeof kManifest - 1;\n"
            "    return kManifest;\n"
            "}\n" % (os.path.basename(disc).replace("*/", "* /"), len(entries), stem, c_string(manifest)))


C_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")


def plain_file_name(name):
    """A name that stays in the folder it is joined to."""
    return bool(name) and "/" not in name and "\0" not in name and name not in (".", "..")


def generate(args):
    if not os.path.isfile(args.disc):
        if os.path.lexists(args.disc):
            # A folder, FIFO or device is named for what it is, never read.
            return fail("Disc image %s is not a regular file; it is not read." % args.disc)
        return fail("Disc image not found: %s" % args.disc)
    marker = os.path.basename(args.gen_marker)
    if not marker.endswith("_dispatch.c") or marker == "_dispatch.c":
        return fail("--gen-marker must name a <stem>_dispatch.c file: %s" % marker, 2)
    stem = marker[:-len("_dispatch.c")]
    if args.bios:
        # The stem names the BIOS sources' files and the backend's C symbol.
        if args.bios_stem and not C_NAME.match(args.bios_stem):
            return fail("--bios-stem must be a C name (letters, digits, _): %r" % args.bios_stem, 2)
        if not os.path.isfile(args.bios):
            if os.path.lexists(args.bios):
                return fail("BIOS image %s is not a regular file; it is not read." % args.bios)
            return fail("BIOS image not found: %s" % args.bios)
    mips2c = find_tool("mips2c", args)
    if not mips2c:
        return fail("Our generator (mips2c) was not found; set FENNREL_TOOL_DIR or FENNREL_RUNTIME_BUILD.")
    out_dir = os.path.join(args.project_root, "generated")
    os.makedirs(out_dir, exist_ok=True)
    emit("phase", "Reading the disc's boot executable…", "disc", 0.05)
    work = tempfile.mkdtemp(prefix=".fennrel-generate-", dir=out_dir)
    try:
        c_tmp = os.path.join(work, "full.c")
        ranges_tmp = os.path.join(work, "full.ranges")
        emit("phase", "Generating the game's C sources…", "generate", 0.2)
        # In parts: the product compiles them side by side (tools/product).
        argv = [mips2c, "--disc", args.disc, "--emit-c", c_tmp, "--emit-manifest", ranges_tmp, "--parts", "auto",
                "--no-build"]
        if os.path.isfile(args.config):
            # Its [data_shards] funcs are compiled as memoised functions.
            argv += ["--config", args.config]
        elif os.path.lexists(args.config):
            # A folder, FIFO or device in its place is named, never read.
            emit("log", "--config %s is not a regular file; it is not read and no function is memoised."
                 % args.config)
        rc = run(argv)
        if rc == 3:
            return fail("The disc %s boots no PlayStation executable; it is not a usable dump." % args.disc, 3, True)
        if rc != 0:
            return fail("Code generation failed (mips2c exit status %d)." % rc)
        with open(ranges_tmp) as f:
            manifest = f.read()
        with open(c_tmp) as f:
            source = f.read()
        # The dispatch source marks a complete generate: an earlier one's
        # goes before its sources are replaced, so that a generate stopped
        # between two files (a full disk, a folder in a file's place) never
        # leaves new functions beside an old manifest marked as whole.
        marker_path = os.path.join(out_dir, marker)
        if os.path.lexists(marker_path):
            os.unlink(marker_path)
        write_atomic(os.path.join(out_dir, stem + "_full.c"), source)
        write_atomic(os.path.join(out_dir, stem + ".ranges"), manifest)
        # The dispatch source last: its presence marks a complete generate.
        write_atomic(marker_path, dispatch_source(stem, manifest, args.disc))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if args.bios:
        bios_stem = args.bios_stem or "OpenBIOS"
        emit("phase", "Generating the BIOS backend source…", "bios", 0.7)
        tool = find_tool("fennrel-bios", args)
        if not tool:
            return fail("The BIOS code emitter (fennrel-bios) was not found.")
        bios_dir = os.path.join(args.project_root, "fennrel", "generated")
        os.makedirs(bios_dir, exist_ok=True)
        fd, tmp = tempfile.mkstemp(prefix="." + bios_stem + "-", suffix=".c", dir=bios_dir)
        os.close(fd)
        try:
            if run([tool, "--rom", args.bios, "--stem", bios_stem, "--emit-c", tmp]) != 0:
                return fail("BIOS code generation failed for %s." % args.bios)
            os.replace(tmp, os.path.join(bios_dir, bios_stem + "_full.c"))
        finally:
            if os.path.exists(tmp):
                os.unlink(tmp)
        write_atomic(os.path.join(bios_dir, bios_stem + "_dispatch.c"),
                     "/* The BIOS backend of %s_full.c. */\n"
                     "const void* psx_bios_module_backend(void);\n"
                     "const void* %s_psx_bios_backend(void) { return psx_bios_module_backend(); }\n"
                     % (bios_stem, bios_stem))
    emit("result", "Generated %s_full.c and %s" % (stem, marker), "done", 1.0)
    return 0


# What one compiler of a part of a game's generated source may take at its
# peak (a part of about 768 guest instructions was seen near 400 MB at
# -O2 -g, and parts are half that size; the whole source of a large program,
# before it came in parts, near 1.7 GB), for the bound on the build's jobs.
GAME_COMPILER_BYTES = 800 * 1024 * 1024
# The built-in boot ROM's module source is compiled in this many parts (one
# of eight parts' compilers was seen above 500 MB at -O1).
BUNDLED_MODULE_PARTS = 16


# What --prune-after takes: the launcher asks for the build's intermediates.
# They are kept (a later rebuild compiles only what changed); the word is
# checked so that a mistyped one is named, never taken as something done.
PRUNE_AFTER = ("", "build-intermediates")


def rebuild(args):
    if args.prune_after not in PRUNE_AFTER:
        return fail("--prune-after takes build-intermediates, not %r" % args.prune_after, 2)
    if args.diagnostic_dir and not args.diagnostic_only:
        return fail("--diagnostic-dir is used with --diagnostic-only only", 2)
    # The product and the sources it is built from stay in their folders.
    for option, value in (("--exe-basename", args.exe_basename), ("--game-stem", args.game_stem)):
        if not plain_file_name(value):
            return fail("%s must be a plain file name, without a folder: %r" % (option, value), 2)
    rt = runtime_build(args)
    if not rt or not os.path.isfile(os.path.join(rt, "fennrel_rt-config.cmake")):
        return fail("No runtime build: give --runtime-build or FENNREL_RUNTIME_BUILD (a build with fennrel_rt-config.cmake).")
    if not os.path.isfile(os.path.join(rt, "libfennrel_rt.a")):
        return fail("The runtime library is not built in %s." % rt)
    gen = os.path.join(args.project_root, "generated")
    stem = args.game_stem
    for name in (stem + "_full.c", stem + "_dispatch.c"):
        if not os.path.isfile(os.path.join(gen, name)):
            return fail("Generated game C is missing (%s); run generate first." % os.path.join(gen, name))
    cmake = shutil.which("cmake")
    ninja = shutil.which("ninja")
    if not cmake or not ninja:
        return fail("CMake and Ninja are needed to build the product.")
    build_dir = args.diagnostic_dir if args.diagnostic_only else args.build_dir
    if args.diagnostic_only and not build_dir:
        return fail("--diagnostic-only needs --diagnostic-dir", 2)
    if args.force_pgo or args.pgo_video:
        emit("log", "Profile-guided optimisation is not available here; building without it.")
    if args.prune_after:
        emit("log", "The build's intermediates are kept in %s (a later rebuild compiles only what changed)."
             % build_dir)
    build_type = "Debug" if args.diagnostic_only else "RelWithDebInfo"
    lto = os.environ.get("FENNREL_PRODUCT_LTO", "0")
    if lto not in ("0", "1"):
        return fail("FENNREL_PRODUCT_LTO takes 0 or 1, not %r." % lto, 2)
    lto = lto == "1"
    if not lto:
        machine_object_up_to_date(rt, cmake)
    emit("phase", "Configuring the product…", "configure", 0.1)
    rc = run([cmake, "-S", os.path.join(HERE, "product"), "-B", build_dir, "-G", "Ninja",
              "-DCMAKE_MAKE_PROGRAM=" + ninja, "-DCMAKE_BUILD_TYPE=" + build_type,
              "-Dfennrel_rt_DIR=" + os.path.abspath(rt),
              "-DFENNREL_GENERATED_DIR=" + os.path.abspath(gen), "-DFENNREL_GAME_STEM=" + stem,
              "-DFENNREL_PRODUCT_TARGET=" + args.target, "-DFENNREL_PRODUCT_NAME=" + args.exe_basename,
              "-DFENNREL_GAME_COMPILE_OPTIONS=" + ";".join(os.environ.get("FENNREL_PRODUCT_GAME_OPT", "").split()),
              "-DFENNREL_PRODUCT_LTO=" + ("ON" if lto else "OFF")])
    if rc != 0:
        return fail("CMake could not configure the product (exit status %d)." % rc)
    emit("phase", "Building the product…", "build", 0.3)
    # Ninja would start a compiler per core whatever the memory: a game's
    # generated source can take well over a gigabyte to compile, so the jobs
    # are bounded by the available memory too.
    build = [cmake, "--build", build_dir, "--target", args.target]
    if bios_module_build:
        cpus = bios_module_build.usable_cpus()
        build += ["--parallel", str(bios_module_build.usable_jobs(cpus, GAME_COMPILER_BYTES))]
    rc = run(build)
    if rc != 0:
        return fail("The product build failed (exit status %d)." % rc)
    product = os.path.join(build_dir, args.exe_basename)
    if not os.path.isfile(product):
        return fail("The build succeeded but the product is missing: %s" % product)
    if os.environ.get("FENNREL_PRODUCT_BIOS_MODULE") != "0":
        rc = build_bundled_bios_module(args, rt, build_dir)
        if rc != 0:
            return rc
    emit("result", "Built %s" % product, "done", 1.0)
    return 0


def machine_object_up_to_date(rt, cmake):
    """Brings the runtime build's optimised machine object up to date (the
    program's own build does not make it: a plain run does not need it, and
    any build of the library leaves it behind until this step). A product
    links it when it is there and no older than the library, and the plain
    objects otherwise, which this step then says with the reason. Rebuilds
    against one runtime build run this one at a time (a lock file in that
    build): the first makes the object, the others wait and take it."""
    obj = runtime_config_value(rt, "FENNREL_RT_MACHINE_OBJECT")
    if not obj:
        return
    lib = os.path.join(rt, "libfennrel_rt.a")
    if machine_object_fresh(obj, lib):
        return
    lock = machine_object_lock(rt)
    try:
        # Another rebuild may have made it while this one waited.
        if machine_object_fresh(obj, lib):
            return
        if not os.path.isfile(os.path.join(rt, "build.ninja")):
            emit("log", "The product links the runtime library's plain objects (slower): the runtime build's "
                 "machine object %s is missing or older than its library, and %s has no build.ninja to make it."
                 % (obj, rt))
            return
        emit("phase", "Optimising the runtime's machine for products (once a runtime build, about 2 min)…",
             "machine", 0.05)
        rc = run([cmake, "--build", rt, "--target", "fennrel_machine_object"])
        if rc != 0:
            emit("log", "The product links the runtime library's plain objects (slower): the runtime's machine "
                 "object could not be built (exit status %d)." % rc)
        elif not machine_object_fresh(obj, lib):
            emit("log", "The product links the runtime library's plain objects (slower): %s is still missing or "
                 "older than %s after its build." % (obj, lib))
    finally:
        if lock is not None:
            os.close(lock)


def machine_object_fresh(obj, lib):
    try:
        return os.stat(obj).st_mtime_ns >= os.stat(lib).st_mtime_ns
    except OSError:
        return False


def machine_object_lock(rt):
    """Takes the runtime build's machine object lock (fennrel_machine.lock
    beside the object), waiting for another rebuild that holds it. The
    descriptor to close, or None when no lock could be had (a runtime build
    that is not writable: nothing there is made then)."""
    path = os.path.join(rt, "fennrel_machine.lock")
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, 0o644)
    except OSError as e:
        emit("log", "Cannot open the machine object's lock %s (%s); going on without it." % (path, e.strerror))
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            emit("log", "The machine object's lock %s is not a plain file; going on without it." % path)
            os.close(fd)
            return None
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            emit("log", "Another rebuild is making the runtime's machine object; waiting for it…")
            fcntl.flock(fd, fcntl.LOCK_EX)
    except OSError as e:
        emit("log", "Cannot lock %s (%s); going on without it." % (path, e.strerror))
        os.close(fd)
        return None
    return fd


def runtime_config_value(rt, name):
    """A set(NAME "value") of the runtime build's package file, or ""."""
    try:
        with open(os.path.join(rt, "fennrel_rt-config.cmake")) as f:
            for line in f:
                m = re.match(r'\s*set\(%s\s+"([^"]*)"\)' % re.escape(name), line)
                if m:
                    return m.group(1)
    except OSError:
        pass
    return ""


def compiler_identity(cc):
    """The compiler's version and target, so that a module from another
    compiler is not taken for this one's ("" when it does not say)."""
    said = [shutil.which(cc) or cc]
    for option in ("-dumpfullversion", "-dumpmachine"):
        try:
            r = subprocess.run([cc, option], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=60)
            said.append(r.stdout.strip())
        except (OSError, subprocess.SubprocessError):
            said.append("")
    return " ".join(said)


def module_store():
    """The folder of boot ROM modules shared by every product build of this
    user: FENNREL_PRODUCT_CACHE/bios, else $XDG_CACHE_HOME/fennrel/products/bios,
    else ~/.cache/fennrel/products/bios (a relative path is not used); "" for
    none (FENNREL_PRODUCT_CACHE=0)."""
    given = os.environ.get("FENNREL_PRODUCT_CACHE", "")
    if given == "0":
        return ""
    if given:
        if not os.path.isabs(given):
            emit("log", "FENNREL_PRODUCT_CACHE is not an absolute path (%s); no module store is used." % given)
            return ""
        return os.path.join(given, "bios")
    xdg = os.environ.get("XDG_CACHE_HOME", "")
    if xdg and os.path.isabs(xdg):
        return os.path.join(xdg, "fennrel", "products", "bios")
    home = os.path.expanduser("~")
    return os.path.join(home, ".cache", "fennrel", "products", "bios") if os.path.isabs(home) else ""


def file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def store_fetch(store, key, dest):
    """Copies the store's module of `key` to dest when it is there and whole
    (its content digest, written beside it, agrees). True when copied."""
    entry = os.path.join(store, key + ".so")
    try:
        with open(entry + ".sha256") as f:
            want = f.read().strip()
        if not want or file_sha256(entry) != want:
            emit("log", "The module store's entry %s is damaged; the module is compiled again." % entry)
            return False
        shutil.copyfile(entry, dest)
        return file_sha256(dest) == want
    except OSError:
        return False


def store_put(store, key, module):
    """Puts a freshly compiled module into the store (temporary names, then
    renames; the digest last, so that a half-written entry is never taken).
    A store that cannot be written is only noted."""
    try:
        os.makedirs(store, exist_ok=True)
        entry = os.path.join(store, key + ".so")
        replace_atomic(entry, lambda tmp: shutil.copyfile(module, tmp))
        write_atomic(entry + ".sha256", file_sha256(entry) + "\n")
    except OSError as e:
        emit("log", "The module could not be put into the module store %s: %s" % (store, e))


def publish_module(so_tmp, module, stamp, key):
    os.chmod(so_tmp, 0o755)
    try:
        os.unlink(stamp)
    except FileNotFoundError:
        pass
    os.replace(so_tmp, module)
    write_atomic(stamp, key)


def build_bundled_bios_module(args, rt, build_dir):
    """The native module of the boot ROM built into the product, in the
    module cache beside it (cache/bios/<arch>/bm2_<hash>_f0/), where the
    product finds it at start: the ROM's code then runs natively."""
    rom = runtime_config_value(rt, "FENNREL_RT_DEFAULT_ROM_IMAGE")
    if not rom or not os.path.isfile(rom) or os.path.getsize(rom) != 524288:
        emit("log", "The runtime build has no built-in boot ROM image; the product's boot ROM runs interpreted.")
        return 0
    tool = find_tool("fennrel-bios", args)
    if not tool:
        return fail("The BIOS code emitter (fennrel-bios) was not found.")
    emit("phase", "Compiling the built-in boot ROM's native module…", "bios", 0.8)
    proc = subprocess.run([tool, "--rom", rom, "--stem", "OpenBIOS", "--cache-path", os.path.abspath(build_dir)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    module = proc.stdout.strip()
    if proc.returncode != 0 or not module:
        return fail("No module path for the built-in boot ROM: %s" % module)
    out_dir = os.path.dirname(module)
    os.makedirs(out_dir, exist_ok=True)
    fd, c_path = tempfile.mkstemp(prefix=".OpenBIOS-", suffix=".c", dir=out_dir)
    os.close(fd)
    fd, so_tmp = tempfile.mkstemp(prefix=".OpenBIOS-", suffix=".so", dir=out_dir)
    os.close(fd)
    try:
        parts = BUNDLED_MODULE_PARTS if bios_module_build else 1
        if run([tool, "--rom", rom, "--stem", "OpenBIOS", "--bundled", "--emit-c", c_path, "--parts",
                str(parts)]) != 0:
            return fail("BIOS code generation failed for the built-in boot ROM.")
        # FENNREL_BIOS_MODULE_OPT replaces the optimisation options, as for
        # the BIOS module builder. -Og by default, with the per-word helpers
        # called as in an unoptimised build (FX_CALLED_HELPERS): at -O1,
        # which inlines them into every word, its compilers took about
        # twelve times as long as at -O0 (572 s against 47 s of CPU time on
        # a loaded machine) for twice the code. -Og takes about 1.4 times
        # -O0's compile time (23 s against 16 s of CPU for the 16 parts)
        # for a third less code, whose words keep their values in
        # registers: the kernel disc's product ran 7 % faster, the others
        # 0-3 %, with the same cycles and RAM.
        opt = os.environ.get("FENNREL_BIOS_MODULE_OPT", "").split() or ["-Og", "-DFX_CALLED_HELPERS"]
        cc = os.environ.get("CC") or shutil.which("cc") or "gcc"
        flags = [cc] + opt + ["-std=c11", "-fPIC", "-shared", "-fvisibility=hidden", "-fno-strict-aliasing", "-w"]
        # Compiling the module takes a while: a rebuild whose module source
        # and compile command are those the module in place was built from
        # keeps it. The stamp beside it names what it was built from; it goes
        # before the module is replaced, so a stamp never vouches for
        # another module.
        digest = hashlib.sha256("\0".join(flags).encode())
        with open(c_path, "rb") as f:
            digest.update(f.read())
        digest.update(b"\0" + compiler_identity(cc).encode())
        key = digest.hexdigest() + "\n"
        stamp = module + ".source-sha256"
        try:
            with open(stamp) as f:
                up_to_date = os.path.isfile(module) and f.read() == key
        except OSError:
            up_to_date = False
        if up_to_date:
            emit("log", "Built-in boot ROM module is up to date: %s" % module)
            return 0
        # Every product of this boot ROM, generator and compile command has
        # the same module: one built for another product is taken from the
        # module store.
        store = module_store()
        if store and store_fetch(store, key.strip(), so_tmp):
            emit("log", "Built-in boot ROM module taken from the module store %s" % store)
            publish_module(so_tmp, module, stamp, key)
            emit("log", "Built-in boot ROM module: %s" % module)
            return 0
        if bios_module_build:
            emit("log", "Compiling the built-in boot ROM's module in %d parts, %d at once…"
                 % (parts, bios_module_build.usable_jobs(parts)))
            rc = bios_module_build.compile_parts(flags[0], flags[1:], c_path, so_tmp, parts,
                                                 lambda line: emit("log", line.strip()))
        else:
            rc = run(flags + ["-o", so_tmp, c_path])
        if rc != 0:
            return fail("The C compiler failed on the built-in boot ROM's module.")
        if store:
            store_put(store, key.strip(), so_tmp)
        publish_module(so_tmp, module, stamp, key)
    finally:
        for p in (c_path, so_tmp):
            try:
                os.unlink(p)
            except OSError:
                pass
    emit("log", "Built-in boot ROM module: %s" % module)
    return 0


def diagnostics(args):
    print("fennrel_cli diagnostics")
    print("project root: %s" % args.project_root)
    print("python: %s" % sys.version.split()[0])
    for name in ("cmake", "ninja", "cc", "c++"):
        print("%s: %s" % (name, shutil.which(name) or "missing"))
    for name in ("mips2c", "fennrel-bios"):
        print("%s: %s" % (name, find_tool(name, argparse.Namespace()) or "missing"))
    return 0


class Once(argparse.Action):
    """A value option taken once: a second one would drop the first unseen."""

    def __call__(self, parser, namespace, values, option_string=None):
        if option_string in getattr(namespace, "_given", set()):
            parser.error("%s given twice" % option_string)
        namespace._given = getattr(namespace, "_given", set()) | {option_string}
        setattr(namespace, self.dest, values)


def main():
    global JSON
    ap = argparse.ArgumentParser(prog="fennrel_cli.py")
    sub = ap.add_subparsers(dest="mode", required=True)
    g = sub.add_parser("generate")
    g.add_argument("--project-root", required=True, action=Once)
    g.add_argument("--config", required=True, action=Once)
    g.add_argument("--disc", required=True, action=Once)
    g.add_argument("--bios", default="", action=Once)
    g.add_argument("--bios-stem", default="", action=Once)
    g.add_argument("--gen-marker", default="game_dispatch.c", action=Once)
    g.add_argument("--runtime-build", default="", action=Once)
    g.add_argument("--json-progress", action="store_true")
    r = sub.add_parser("rebuild")
    r.add_argument("--project-root", required=True, action=Once)
    r.add_argument("--config", required=True, action=Once)
    r.add_argument("--build-dir", required=True, action=Once)
    r.add_argument("--target", required=True, action=Once)
    r.add_argument("--exe-basename", required=True, action=Once)
    r.add_argument("--disc", default="", action=Once)
    r.add_argument("--diagnostic-only", action="store_true")
    r.add_argument("--diagnostic-dir", default="", action=Once)
    r.add_argument("--force-pgo", action="store_true")
    r.add_argument("--pgo-video", action="store_true")
    r.add_argument("--no-pgo", action="store_true")
    r.add_argument("--prune-after", default="", action=Once)
    r.add_argument("--game-stem", default="game", action=Once)
    r.add_argument("--runtime-build", default="", action=Once)
    r.add_argument("--json-progress", action="store_true")
    d = sub.add_parser("diagnostics")
    d.add_argument("--project-root", required=True, action=Once)
    args = ap.parse_args()
    JSON = getattr(args, "json_progress", False)
    try:
        if args.mode == "generate":
            return generate(args)
        if args.mode == "rebuild":
            return rebuild(args)
        return diagnostics(args)
    except BrokenPipeError:
        raise  # the reader of our output went away: see run_main
    except OSError as e:
        # A folder that cannot be made or written (a file in its place, no
        # permission, a full disk): named, not a traceback.
        where = e.filename if e.filename is not None else ""
        return fail("%s%s" % (where + ": " if where else "", e.strerror or e))


def run_main(main):
    """The exit status of main(). When the reader of our output goes away
    (the tool piped into `head`, which stops reading), the run ends quietly
    with status 141 (128 + SIGPIPE, what a program ended by the closed pipe
    gives), never a traceback; whatever is still buffered goes nowhere. (No
    child of ours reads from us, so a closed pipe is always our output's.)"""
    try:
        try:
            status = main()
        except SystemExit as e:  # argparse's --help and usage errors
            status = e.code
        sys.stdout.flush()
        return status
    except BrokenPipeError:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.dup2(devnull, sys.stderr.fileno())
        return 141


if __name__ == "__main__":
    sys.exit(run_main(main))
