"""The build's choice of exit protection (CMake option ZH_EXIT_PROTECTION, on
by default with the GNU C++ library on Linux): where it is on, every built
module carries the wrapped personality routine and no unresolved reference to
it; where it is off, no module refers to it, and the module imports."""
import importlib.util
import os
import re
import shutil
import subprocess
import sys

import pytest

from helpers import build_tools, library_modules

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WRAPPER = "__wrap___gxx_personality_v0"


def symbols(module, dynamic=False):
    """{name: nm's type letter} of the module's symbol table (or its dynamic one)."""
    if shutil.which("nm") is None:
        pytest.skip("nm is not installed")
    out = subprocess.run(["nm", "-D" if dynamic else "-a", module], check=True,
                         capture_output=True, text=True).stdout
    return {line.split()[-1]: line.split()[-2] for line in out.splitlines() if line.strip()}


def wrap_references(module):
    """The wrapper and its kin (__wrap_*, __real_*) the module names anywhere."""
    names = set(symbols(module)) | set(symbols(module, dynamic=True))
    return {n for n in names if n.startswith(("__wrap_", "__real_"))}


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


def test_every_built_module_carries_the_wrapper_where_the_build_chose_it(native):
    """The library's modules where they were built into a tree (make dev).
    Installed from the wheel they are stripped: then each has nothing of the
    wrapper left to resolve, and the C++ test module, built from the same
    shared sources with the same link options in a tree of its own (make
    test), stands for them."""
    paths = [importlib.util.find_spec(name).origin for name in library_modules()]
    if any(build_tree(path) is None for path in paths):
        for path in paths:
            assert WRAPPER not in symbols(path, dynamic=True), path
        paths = [native.__file__]
    trees = {build_tree(path) for path in paths}
    if None in trees:
        pytest.skip("no module of a build tree")
    [tree] = trees
    on = cache_value(tree, "ZH_EXIT_PROTECTION") in ("ON", "TRUE", "1")
    for path in paths:
        table = symbols(path)
        assert table, "{} is stripped".format(path)
        if on:
            assert table.get(WRAPPER) in ("t", "T"), path
            assert WRAPPER not in symbols(path, dynamic=True), path  # nothing left to resolve
        else:
            assert not wrap_references(path), path


def test_a_build_with_the_protection_off_refers_to_no_wrapper(tmp_path):
    """The option turned off: the build says so, and its module (one, with the
    shared helpers) holds no wrapper nor reference to one, and imports."""
    cmake, ninja = build_tools()
    source, tree = str(tmp_path / "src"), str(tmp_path / "build")
    os.makedirs(os.path.join(source, "library"))
    shutil.copy(os.path.join(ROOT, "CMakeLists.txt"), source)
    shutil.copytree(os.path.join(ROOT, "common"), os.path.join(source, "common"))
    for name in ("warnings.cpp", "warnings_docs.hpp"):
        shutil.copy(os.path.join(ROOT, "library", name), os.path.join(source, "library"))
    pybind11_dir = subprocess.run([sys.executable, "-m", "pybind11", "--cmakedir"], check=True,
                                  capture_output=True, text=True).stdout.strip()
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "CMAKE_BUILD_PARALLEL_LEVEL")}
    jobs = max(1, int(os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", os.cpu_count() or 2)) // 2)
    outputs = []
    for command in (
            [cmake, "-S", source, "-B", tree, "-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=" + ninja,
             "-DCMAKE_BUILD_TYPE=Debug", "-DZH_EXIT_PROTECTION=OFF",
             "-DPython_EXECUTABLE=" + sys.executable, "-Dpybind11_DIR=" + pybind11_dir],
            [cmake, "--build", tree, "-j", str(jobs), "--target", "zerin_halvo_utils_warnings"]):
        done = subprocess.run(command, capture_output=True, text=True, env=env)
        assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
        outputs.append(done.stdout)
    assert "Exit protection: off (ZH_EXIT_PROTECTION=OFF)" in outputs[0]
    pkg = os.path.join(tree, "pkg")
    [module] = [os.path.join(pkg, "zerin_halvo_utils", f)
                for f in os.listdir(os.path.join(pkg, "zerin_halvo_utils")) if f.startswith("warnings.")]
    assert symbols(module) and not wrap_references(module)
    done = subprocess.run([sys.executable, "-c", "import zerin_halvo_utils.warnings as w; "
                           "print(w.ZerinHalvoWarning.__name__)"],
                          capture_output=True, text=True, env=dict(env, PYTHONPATH=pkg))
    assert done.stdout.strip() == "ZerinHalvoWarning", done.stderr[-3000:]
