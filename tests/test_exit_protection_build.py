"""The build's choice of exit protection (CMake option ZH_EXIT_PROTECTION, on
by default with the GNU C++ library on Linux): where it is on, every module's
unwind tables name the wrapped personality routine, never the runtime's, and
a module with its symbols carries the wrapper and no unresolved reference to
it; where it is off, every module names the runtime's routine and refers to
no wrapper, and it imports. The wheel's build says which it chose."""
import importlib.util
import os
import re
import shutil
import struct
import sys

import pytest

from helpers import build_tools, library_modules, run_child

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WRAPPER = "__wrap___gxx_personality_v0"
RUNTIME_ROUTINES = {"__gxx_personality_v0", "__gcc_personality_v0"}


def symbols(module, dynamic=False):
    """{name: nm's type letter} of the module's symbol table (or its dynamic one)."""
    if shutil.which("nm") is None:
        pytest.skip("nm is not installed")
    out = run_child(["nm", "-D" if dynamic else "-a", module], 120, check=True).stdout
    return {line.split()[-1]: line.split()[-2] for line in out.splitlines() if line.strip()}


def wrap_references(module):
    """The wrapper and its kin (__wrap_*, __real_*) the module names anywhere."""
    names = set(symbols(module)) | set(symbols(module, dynamic=True))
    return {n for n in names if n.startswith(("__wrap_", "__real_"))}


# --- The personality routines a module's unwind tables name -----------------
# Read from the file itself (stripped or not): each CIE of .eh_frame with a
# personality holds a pointer to it, for a shared object most often through a
# data word that a dynamic relocation fills in at load time. That word is
# the module's own routine (a relative relocation: the wrapper, linked in) or
# the C++ runtime's (a relocation naming its symbol). The wrapper's own call
# of the runtime's routine goes through the procedure linkage table, which no
# CIE names.

R_X86_64_64, R_X86_64_GLOB_DAT, R_X86_64_RELATIVE = 1, 6, 8


def elf_sections(data):
    """{name: (address, offset, size, link)} of a little-endian ELF64 file."""
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "not a 64-bit little-endian ELF"
    shoff, = struct.unpack_from("<Q", data, 0x28)
    entsize, count, names_index = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * entsize) for i in range(count)]
    names = headers[names_index][4]
    found = {}
    for name, _, _, address, offset, size, link, *_ in headers:
        text = data[names + name:data.index(b"\0", names + name)].decode()
        found[text] = (address, offset, size, link)
    return found


def uleb(data, at, signed=False):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            if signed and byte & 0x40:
                value -= 1 << shift
            return value, at


def encoded_pointer(data, at, encoding, address):
    """(value, next offset) of a pointer of DWARF encoding `encoding` at file
    offset `at`, whose address in memory is `address` (for pc-relative ones)."""
    form = encoding & 0x0F
    sizes = {0x0: "<Q", 0x2: "<H", 0x3: "<I", 0x4: "<Q", 0xA: "<h", 0xB: "<i", 0xC: "<q"}
    if form in (0x1, 0x9):
        value, end = uleb(data, at, signed=form == 0x9)
    else:
        value, = struct.unpack_from(sizes[form], data, at)
        end = at + struct.calcsize(sizes[form])
    if encoding & 0x70 == 0x10:  # pc-relative
        value += address
    else:
        assert encoding & 0x70 == 0, "pointer encoding {:#x}".format(encoding)
    return value & (2 ** 64 - 1), end


def personality_pointers(data, sections):
    """(address of the pointer, whether it is indirect) of each CIE's personality."""
    address, offset, size, _ = sections[".eh_frame"]
    found, at = [], offset
    while at < offset + size:
        length, = struct.unpack_from("<I", data, at)
        if length == 0:
            break
        assert length != 0xFFFFFFFF, "64-bit .eh_frame records"
        start, end = at + 4, at + 4 + length
        cie_id, = struct.unpack_from("<I", data, start)
        if cie_id == 0:
            version = data[start + 4]
            cursor = data.index(b"\0", start + 5)
            augmentation = data[start + 5:cursor].decode()
            _, cursor = uleb(data, cursor + 1)  # code alignment
            _, cursor = uleb(data, cursor, signed=True)  # data alignment
            cursor = cursor + 1 if version == 1 else uleb(data, cursor)[1]  # return register
            if augmentation.startswith("z") and "P" in augmentation:
                _, cursor = uleb(data, cursor)  # augmentation length
                for letter in augmentation[1:]:
                    if letter == "P":
                        encoding = data[cursor]
                        pointer, cursor = encoded_pointer(data, cursor + 1, encoding & 0x7F,
                                                          address + cursor + 1 - offset)
                        found.append((pointer, bool(encoding & 0x80)))
                        break
                    if letter in "LR":
                        cursor += 1
        at = end
    return found


def dynamic_relocations(data, sections):
    """{address: (type, symbol name)} of the relocations of .rela.dyn."""
    if ".rela.dyn" not in sections:
        return {}
    _, offset, size, link = sections[".rela.dyn"]
    headers = list(sections.values())
    _, symbols_at, _, names_link = headers[link]
    names_at = headers[names_link][1]
    found = {}
    for at in range(offset, offset + size, 24):
        where, info, _ = struct.unpack_from("<QQq", data, at)
        name, = struct.unpack_from("<I", data, symbols_at + 24 * (info >> 32))
        text = data[names_at + name:data.index(b"\0", names_at + name)].decode()
        found[where] = (info & 0xFFFFFFFF, text)
    return found


def personality_routines(module):
    """What the module's unwind tables name as personality routine: the name
    of a routine of another library, or "own" for one of the module's own."""
    with open(module, "rb") as f:
        data = f.read()
    sections = elf_sections(data)
    relocations = dynamic_relocations(data, sections)
    named = set()
    for pointer, indirect in personality_pointers(data, sections):
        if not indirect:
            named.add("own")  # a pc-relative address of the module's own code
            continue
        kind, symbol = relocations.get(pointer, (None, ""))
        if kind == R_X86_64_RELATIVE:
            named.add("own")
        elif kind in (R_X86_64_64, R_X86_64_GLOB_DAT) and symbol:
            named.add(symbol)
        else:
            named.add("unresolved at {:#x}".format(pointer))
    return named


def cache_value(tree, name):
    with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8") as f:
        found = re.search(r"^{}:\w+=(.*)$".format(re.escape(name)), f.read(), re.M)
    return found and found.group(1)


def build_tree(path):
    """The CMake build tree a module was built into, or None."""
    tree = os.path.dirname(path)
    while not os.path.exists(os.path.join(tree, "CMakeCache.txt")):
        if os.path.dirname(tree) == tree:
            return None
        tree = os.path.dirname(tree)
    return tree


def test_the_unwind_tables_tell_the_runtimes_routine_from_our_own(native):
    """The reading above on modules whose choice is known: the C++ test
    module of this build, and pyarrow's modules, built without any wrapper
    (whose tables name the runtime's routine, and no __wrap_ symbol)."""
    on = cache_value(build_tree(native.__file__), "ZH_EXIT_PROTECTION") in ("ON", "TRUE", "1")
    assert personality_routines(native.__file__) == ({"own"} if on else {"__gxx_personality_v0"})
    pyarrow = pytest.importorskip("pyarrow")
    folder = os.path.dirname(pyarrow.__file__)
    acero = [os.path.join(folder, f) for f in os.listdir(folder)
             if f.startswith("_acero.") and f.endswith(".so")]
    assert acero, "pyarrow without _acero"
    assert personality_routines(acero[0]) == {"__gxx_personality_v0"}
    assert not wrap_references(acero[0])


def installed_choice():
    """Whether the wheel's build chose exit protection, as it wrote it beside
    the wheel (`make build`, ZH_WHEEL_DIR), or None where nothing says."""
    made = os.environ.get("ZH_WHEEL_DIR")
    path = made and os.path.join(made, "build-choices.txt")
    if not path or not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        text = f.read()
    said = re.search(r"^Exit protection: (on|off) \(", text, re.M)
    assert said, text
    return said.group(1) == "on"


def test_every_module_names_the_wrapped_routine_where_the_build_chose_it(native):
    """Every library module, built into a tree (make dev) or installed from
    the wheel (stripped): where the protection is on, no personality its
    unwind tables name is the runtime's; where it is off, all are, and it
    names no wrapper. The choice: the tree's, or the one the wheel's build
    wrote beside it, else that of the C++ test module (make test builds it
    from the same sources with the same link options)."""
    paths = [importlib.util.find_spec(name).origin for name in library_modules()]
    trees = {build_tree(path) for path in paths}
    if None in trees:
        on = installed_choice()
        if on is None:
            on = cache_value(build_tree(native.__file__), "ZH_EXIT_PROTECTION") in ("ON", "TRUE", "1")
    else:
        [tree] = trees
        on = cache_value(tree, "ZH_EXIT_PROTECTION") in ("ON", "TRUE", "1")
    for path in paths:
        named = personality_routines(path)
        assert named, "{} names no personality routine".format(path)
        if on:
            assert named == {"own"}, (path, named)
            assert WRAPPER not in symbols(path, dynamic=True), path  # nothing left to resolve
            table = symbols(path)
            if table:  # not stripped
                assert table.get(WRAPPER) in ("t", "T"), path
        else:
            assert named <= RUNTIME_ROUTINES, (path, named)
            assert not wrap_references(path), path


def test_a_build_with_the_protection_off_refers_to_no_wrapper(tmp_path):
    """The option turned off: the build says so (and writes it where `make
    build` shows it), and its module (one, with the shared helpers) holds no
    wrapper nor reference to one, its unwind tables name the runtime's
    routine, and it imports."""
    cmake, ninja = build_tools()
    source, tree = str(tmp_path / "src"), str(tmp_path / "build")
    os.makedirs(os.path.join(source, "library"))
    shutil.copy(os.path.join(ROOT, "CMakeLists.txt"), source)
    shutil.copytree(os.path.join(ROOT, "common"), os.path.join(source, "common"))
    for name in ("warnings.cpp", "warnings_docs.hpp"):
        shutil.copy(os.path.join(ROOT, "library", name), os.path.join(source, "library"))
    pybind11_dir = run_child([sys.executable, "-m", "pybind11", "--cmakedir"], 120,
                             check=True).stdout.strip()
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "CMAKE_BUILD_PARALLEL_LEVEL")}
    env["ZH_BUILD_CHOICES"] = choices = str(tmp_path / "choices.txt")
    jobs = max(1, int(os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", os.cpu_count() or 2)) // 2)
    outputs = []
    for command in (
            [cmake, "-S", source, "-B", tree, "-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=" + ninja,
             "-DCMAKE_BUILD_TYPE=Debug", "-DZH_EXIT_PROTECTION=OFF",
             "-DPython_EXECUTABLE=" + sys.executable, "-Dpybind11_DIR=" + pybind11_dir],
            [cmake, "--build", tree, "-j", str(jobs), "--target", "zerin_halvo_utils_warnings"]):
        outputs.append(run_child(command, 1800, check=True, env=env).stdout)
    assert "Exit protection: off (ZH_EXIT_PROTECTION=OFF)" in outputs[0]
    with open(choices, encoding="utf-8") as f:  # where `make build` reads it
        assert f.read() == "Exit protection: off (ZH_EXIT_PROTECTION=OFF)\n"
    pkg = os.path.join(tree, "pkg")
    [module] = [os.path.join(pkg, "zerin_halvo_utils", f)
                for f in os.listdir(os.path.join(pkg, "zerin_halvo_utils")) if f.startswith("warnings.")]
    assert symbols(module) and not wrap_references(module)
    assert personality_routines(module) == {"__gxx_personality_v0"}
    done = run_child([sys.executable, "-c", "import zerin_halvo_utils.warnings as w; "
                      "print(w.ZerinHalvoWarning.__name__)"], 120, env=dict(env, PYTHONPATH=pkg))
    assert done.stdout.strip() == "ZerinHalvoWarning", done.stderr[-3000:]
