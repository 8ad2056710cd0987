"""Keeps the debug information of the last wheels built here, once.

    python tools/debug_archive.py keep <wheel> <debug folder> [<wheels kept>]
    python tools/debug_archive.py pack <wheel> <debug folder>

Building the wheel writes each module's debug file to <debug
folder>/.build-id/<xx>/<rest>.debug, named by the module's build id
(CMakeLists.txt, ZH_DEBUG_DIR); a module built again from the same sources
has the same build id, so wheels that share modules share their files.

keep: records the wheel, found by the build ids read from it, in <debug
folder>/wheels/<wheel name without .whl>.<first 16 hex digits of its
SHA-256>.txt, one line "<build id> <module>" per module (a module whose debug
file is missing, or carries another build id, fails the run and changes
nothing); keeps the records of the last <wheels kept> wheels recorded (3 when
not given; wheels/order.txt lists them, oldest first; recording a wheel
again makes it the last), deletes every debug
file that no kept record names (and the archives/ folder of earlier
releases of this tool), and writes <debug folder>/build-ids.txt anew, the
lines of the kept records.

pack: an archive of the wheel's debug files beside it, to ship with it,
named after it:

    <wheel name without .whl>.debug.tar.gz
        .build-id/<xx>/<rest>.debug   one per module, as gdb and elfutils look them up
        build-ids.txt                 "<build id> <module>", one line per module
        wheel.sha256                  "<sha256>  <wheel name>", as sha256sum writes it

It is a copy made on request (`make debug-archive`): the next wheel build
empties the wheel's folder, and the debug folder keeps the files.
"""
import hashlib
import os
import shutil
import struct
import sys
import tarfile
import zipfile

NT_GNU_BUILD_ID = 3
SHT_NOTE = 7


def build_id(elf):
    """The GNU build id of an ELF64 little-endian file's bytes, in hex, or
    None."""
    if elf[:4] != b"\x7fELF" or elf[4] != 2 or elf[5] != 1:
        raise ValueError("not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", elf, 0x3A)
    for k in range(shnum):
        sh_type, = struct.unpack_from("<I", elf, shoff + k * shentsize + 4)
        if sh_type != SHT_NOTE:
            continue
        offset, size = struct.unpack_from("<QQ", elf, shoff + k * shentsize + 0x18)
        at, end = offset, offset + size
        while at + 12 <= end:
            namesz, descsz, note_type = struct.unpack_from("<III", elf, at)
            name_at = at + 12
            desc_at = name_at + (namesz + 3) // 4 * 4
            if note_type == NT_GNU_BUILD_ID and elf[name_at:name_at + namesz] == b"GNU\0":
                return elf[desc_at:desc_at + descsz].hex()
            at = desc_at + (descsz + 3) // 4 * 4
    return None


def debug_file(debug_dir, module_id):
    return os.path.join(debug_dir, ".build-id", module_id[:2], module_id[2:] + ".debug")


def wheel_modules(wheel):
    """(path in the wheel, build id) of every module of the wheel."""
    found = []
    with zipfile.ZipFile(wheel) as zf:
        for name in sorted(zf.namelist()):
            if name.endswith(".so"):
                module_id = build_id(zf.read(name))
                if module_id is None:
                    raise SystemExit("{}: {} has no build id".format(wheel, name))
                found.append((name, module_id))
    return found


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def add_text(tar, name, text):
    import io
    data = text.encode("utf-8")
    info = tarfile.TarInfo(name)
    info.size, info.mode = len(data), 0o644
    tar.addfile(info, io.BytesIO(data))


KEPT_WHEELS = 3


def checked_modules(wheel, debug_dir):
    """(module, build id) of the wheel's modules, after checking that each has
    its debug file."""
    modules = wheel_modules(wheel)
    for name, module_id in modules:
        path = debug_file(debug_dir, module_id)
        if not os.path.exists(path):
            raise SystemExit("{}: no debug file of {} (build id {}) in {}".format(
                wheel, name, module_id, debug_dir))
        with open(path, "rb") as f:
            if build_id(f.read()) != module_id:
                raise SystemExit("{}: {} is not the debug file of {}".format(wheel, path, name))
    return modules


def stem_of(wheel):
    name = os.path.basename(wheel)
    return name[:-len(".whl")] if name.endswith(".whl") else name


def listing(modules):
    return "".join("{} {}\n".format(i, n) for n, i in modules)


def write_file(path, text):
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(partial, path)


def keep(wheel, debug_dir, kept_wheels=KEPT_WHEELS):
    """Records `wheel` and drops the debug files no kept wheel needs; returns
    the records kept, oldest first."""
    if kept_wheels < 1:
        raise SystemExit("wheels kept: {} (at least 1)".format(kept_wheels))
    modules = checked_modules(wheel, debug_dir)
    folder = os.path.join(debug_dir, "wheels")
    os.makedirs(folder, exist_ok=True)
    name = "{}.{}.txt".format(stem_of(wheel), sha256_of(wheel)[:16])
    write_file(os.path.join(folder, name), listing(modules))
    # The order they were recorded in, oldest first, in order.txt.
    order_file = os.path.join(folder, "order.txt")
    order = []
    if os.path.exists(order_file):
        with open(order_file, encoding="utf-8") as f:
            order = [n for n in f.read().splitlines()
                     if n and n != name and os.path.exists(os.path.join(folder, n))]
    order = (order + [name])[-kept_wheels:]
    write_file(order_file, "".join(n + "\n" for n in order))
    for stray in set(os.listdir(folder)) - set(order) - {"order.txt"}:
        os.remove(os.path.join(folder, stray))
    kept = [os.path.join(folder, n) for n in order]
    lines = []
    for path in kept:
        with open(path, encoding="utf-8") as f:
            lines += [line for line in f.read().splitlines() if line and line not in lines]
    needed = {os.path.normpath(debug_file(debug_dir, line.split(" ", 1)[0])) for line in lines}
    ids = os.path.join(debug_dir, ".build-id")
    for folder, _, files in os.walk(ids, topdown=False):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.normpath(path) not in needed:
                os.remove(path)
        if folder != ids and not os.listdir(folder):
            os.rmdir(folder)
    shutil.rmtree(os.path.join(debug_dir, "archives"), ignore_errors=True)
    write_file(os.path.join(debug_dir, "build-ids.txt"), "".join(l + "\n" for l in lines))
    return kept


def pack(wheel, debug_dir):
    """The archive of the wheel's debug files, beside it."""
    modules = checked_modules(wheel, debug_dir)
    target = os.path.join(os.path.dirname(os.path.abspath(wheel)), stem_of(wheel) + ".debug.tar.gz")
    partial = target + ".partial"
    # The debug sections are compressed already: the archive is packed, not squeezed.
    with tarfile.open(partial, "w:gz", compresslevel=1) as tar:
        for name, module_id in modules:
            rel = os.path.relpath(debug_file(debug_dir, module_id), debug_dir)
            tar.add(os.path.join(debug_dir, rel), arcname=rel)
        add_text(tar, "build-ids.txt", listing(modules))
        add_text(tar, "wheel.sha256", "{}  {}\n".format(sha256_of(wheel), os.path.basename(wheel)))
    os.replace(partial, target)
    return target


def main(argv):
    usage = "\n".join(__doc__.strip().splitlines()[2:4])
    if len(argv) == 4 and argv[1] == "pack":
        print("Debug files of {}: {}".format(os.path.basename(argv[2]), pack(argv[2], argv[3])))
    elif len(argv) in (4, 5) and argv[1] == "keep":
        try:
            kept_wheels = int(argv[4]) if len(argv) == 5 else KEPT_WHEELS
        except ValueError:
            raise SystemExit("wheels kept: {!r} is not a number".format(argv[4]))
        kept = keep(argv[2], argv[3], kept_wheels)
        print("Debug files of {}: {}/.build-id (the last {} wheel(s) kept, {}/wheels)".format(
            os.path.basename(argv[2]), argv[3], len(kept), argv[3]))
    else:
        raise SystemExit(usage)


if __name__ == "__main__":
    main(sys.argv)
