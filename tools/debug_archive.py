"""Keeps a wheel's debug information with the wheel.

    python tools/debug_archive.py <wheel> <debug folder>

Building the wheel writes each module's debug file to <debug
folder>/.build-id/<xx>/<rest>.debug, named by the module's build id
(CMakeLists.txt, ZH_DEBUG_DIR). This packs the debug files of the wheel's own
modules, found by the build ids read from the wheel, into an archive beside
it, named after it:

    <wheel name without .whl>.debug.tar.gz
        .build-id/<xx>/<rest>.debug   one per module, as gdb and elfutils look them up
        build-ids.txt                 "<build id> <module>", one line per module
        wheel.sha256                  "<sha256>  <wheel name>", as sha256sum writes it

and keeps a second name of it in <debug folder>/archives/, with the first 16
hex digits of the wheel's SHA-256 added to its name, where the next wheel
build (which empties the wheel's folder) does not reach it. A module whose
debug file is missing, or carries another build id, fails the run.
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


def archive(wheel, debug_dir):
    modules = wheel_modules(wheel)
    for name, module_id in modules:
        path = debug_file(debug_dir, module_id)
        if not os.path.exists(path):
            raise SystemExit("{}: no debug file of {} (build id {}) in {}".format(
                wheel, name, module_id, debug_dir))
        with open(path, "rb") as f:
            if build_id(f.read()) != module_id:
                raise SystemExit("{}: {} is not the debug file of {}".format(wheel, path, name))
    wheel_name = os.path.basename(wheel)
    stem = wheel_name[:-len(".whl")] if wheel_name.endswith(".whl") else wheel_name
    digest = sha256_of(wheel)
    target = os.path.join(os.path.dirname(os.path.abspath(wheel)), stem + ".debug.tar.gz")
    partial = target + ".partial"
    # The debug sections are compressed already: the archive is packed, not squeezed.
    with tarfile.open(partial, "w:gz", compresslevel=1) as tar:
        for name, module_id in modules:
            rel = os.path.relpath(debug_file(debug_dir, module_id), debug_dir)
            tar.add(os.path.join(debug_dir, rel), arcname=rel)
        add_text(tar, "build-ids.txt", "".join("{} {}\n".format(i, n) for n, i in modules))
        add_text(tar, "wheel.sha256", "{}  {}\n".format(digest, wheel_name))
    os.replace(partial, target)
    kept_dir = os.path.join(debug_dir, "archives")
    os.makedirs(kept_dir, exist_ok=True)
    kept = os.path.join(kept_dir, "{}.{}.debug.tar.gz".format(stem, digest[:16]))
    if os.path.exists(kept):
        os.remove(kept)
    try:
        os.link(target, kept)  # a second name, no second copy
    except OSError:
        shutil.copy2(target, kept)
    return target, kept


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__.strip().splitlines()[2].strip())
    target, kept = archive(argv[1], argv[2])
    print("Debug files of {}: {} (kept as {})".format(os.path.basename(argv[1]), target, kept))


if __name__ == "__main__":
    main(sys.argv)
