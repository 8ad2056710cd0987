"""What a user installs and reads: the wheel, built as pip builds it for a
user (in isolation, with the declared build requirements), holds the compiled
library, stripped, its license and nothing of the platform stand-ins; the
modules' debug information is kept apart, found by build id, once for the
last wheels built; the same sources build the same module from any folder;
the stand-ins are a distribution of their own, and the Makefile puts them on
a virtual environment's path; the README's examples run as written."""
import concurrent.futures
import importlib.util
import json
import os
import re
import shutil
import sys
import sysconfig
import textwrap
import tarfile
import tomllib
import warnings
import zipfile

import pytest

from helpers import build_tools, library_modules, run_child

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STANDINS = os.path.join(ROOT, "standins")
# The debug files that building the wheel writes (pyproject.toml, ZH_DEBUG_DIR).
DEBUG_DIR = os.path.join(ROOT, "build", "debug")


def standin_files():
    found = []
    for folder, dirs, files in os.walk(STANDINS):
        dirs[:] = [d for d in dirs if d != "build"]  # what building the stand-ins leaves
        rel = os.path.relpath(folder, STANDINS)
        found += [os.path.normpath(os.path.join(rel, f)) for f in files if f.endswith(".py")]
    return found


def make_wheel(root):
    """The wheel of the checkout at `root`, as `make build` makes it (the
    Makefile's own rule, with this interpreter's virtual environment): built
    into <root>/build/dist, its debug files kept in <root>/build/debug."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES")}
    jobs = env.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 4))
    tools = os.path.join(sys.prefix, ".build-tools-installed")
    run_child(["make", "-s", "-C", root, "VENV=" + sys.prefix, "JOBS=" + jobs, "-o", tools,
               "build/dist/.built"], 3600, check=True, env=env)
    dist = os.path.join(root, "build", "dist")
    [name] = [f for f in os.listdir(dist) if f.endswith(".whl")]
    return os.path.join(dist, name)


@pytest.fixture(scope="module")
def wheel_path():
    """The wheel of the checkout: the one `make build` made (ZH_WHEEL_DIR), or
    one made here by the same rule."""
    made = os.environ.get("ZH_WHEEL_DIR")
    if made and os.path.isdir(made):
        wheels = [f for f in os.listdir(made) if f.endswith(".whl")]
        if len(wheels) == 1:
            return os.path.join(made, wheels[0])
    return make_wheel(ROOT)


@pytest.fixture(scope="module")
def wheel(wheel_path):
    with zipfile.ZipFile(wheel_path) as zf:
        return zf.namelist()


def test_wheel_holds_the_compiled_modules_and_no_standins(wheel):
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    expected = {name.replace(".", "/") + suffix for name in library_modules()}
    assert len(expected) >= 20
    payload = {n for n in wheel if ".dist-info/" not in n}
    assert payload == expected  # the modules, and nothing besides them
    standins = {f.replace(os.sep, "/") for f in standin_files()}
    assert standins and not standins & set(wheel)
    assert not any(n.endswith(".py") for n in wheel)


def test_wheel_names_its_license(wheel_path):
    with zipfile.ZipFile(wheel_path) as zf:
        [metadata] = [n for n in zf.namelist() if n.endswith(".dist-info/METADATA")]
        fields = zf.read(metadata).decode()
        licenses = [n for n in zf.namelist() if n.endswith("/LICENSE")]
        assert len(licenses) == 1 and ".dist-info/" in licenses[0]
        assert "Apache License" in zf.read(licenses[0]).decode()[:200]
    assert "License: Apache-2.0" in fields.splitlines()
    assert "Classifier: License :: OSI Approved :: Apache Software License" in fields


def elf(tool, *args):
    if shutil.which(tool) is None:
        pytest.skip(tool + " is not installed")
    return run_child([tool, *args], 300, check=True).stdout


def module_build_ids(wheel_path):
    """{module path in the wheel: build id}."""
    with zipfile.ZipFile(wheel_path) as zf:
        return {n: build_id_of(zf.read(n)) for n in zf.namelist() if n.endswith(".so")}


def build_id_of(elf_bytes):
    sys.path.insert(0, os.path.join(ROOT, "tools"))
    try:
        import debug_archive
    finally:
        sys.path.pop(0)
    return debug_archive.build_id(elf_bytes)


def debug_file(debug_dir, build_id):
    return os.path.join(debug_dir, ".build-id", build_id[:2], build_id[2:] + ".debug")


def indexed(debug_dir):
    """The (build id, module) pairs of build-ids.txt."""
    with open(os.path.join(debug_dir, "build-ids.txt"), encoding="utf-8") as f:
        return {tuple(line.split(" ", 1)) for line in f.read().splitlines()}


def debug_tool():
    spec = importlib.util.spec_from_file_location(
        "debug_archive", os.path.join(ROOT, "tools", "debug_archive.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def sha256_of(path):
    import hashlib
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def debug_files(debug_dir):
    """The debug files of a debug folder, relative to it."""
    found = set()
    for folder, _, files in os.walk(os.path.join(debug_dir, ".build-id")):
        found |= {os.path.relpath(os.path.join(folder, f), debug_dir) for f in files}
    return found


def test_wheel_modules_are_stripped_and_their_debug_files_kept_apart(wheel_path, tmp_path):
    """Each module of the wheel has no debug information nor symbol table of
    its own; build-ids.txt lists it, and the debug file named by its build id
    resolves an address of the stripped module to file and line, and gdb
    shows the source line from the checkout."""
    ids = module_build_ids(wheel_path)
    with zipfile.ZipFile(wheel_path) as zf:
        zf.extractall(tmp_path, list(ids))
    assert {(i, name) for name, i in ids.items()} <= indexed(DEBUG_DIR)
    for name, build_id in ids.items():
        module = str(tmp_path / name)
        sections = elf("readelf", "-S", "-W", module)
        assert ".debug_info" not in sections and ".symtab" not in sections, name
        assert re.findall(r"Build ID: ([0-9a-f]+)", elf("readelf", "-n", module)) == [build_id]
        assert build_id_of(open(debug_file(DEBUG_DIR, build_id), "rb").read()) == build_id
        if name.startswith("service/core/entity/calvesta."):
            # the address of the stripped module's entry point, as a crash
            # report gives it, resolved by the debug file alone
            entry = re.search(r"^\s*\d+: ([0-9a-f]+) .* PyInit_calvesta$",
                              elf("readelf", "--dyn-syms", "-W", module), re.M).group(1)
            function, where = elf("addr2line", "-f", "-e", debug_file(DEBUG_DIR, build_id),
                                  "0x" + entry).split()
            assert function == "PyInit_calvesta"
            # a path relative to the checkout, whatever folder built it
            assert re.fullmatch(r"\./(.*/)?service/core/entity/calvesta\.cpp:\d+", where), where
            listing = elf("gdb", "-nx", "-batch", "-iex", "set debug-file-directory " + DEBUG_DIR,
                          "-iex", "directory " + ROOT, "-ex", "list *0x" + entry, module)
            assert "PYBIND11_MODULE(calvesta" in listing, listing


def test_debug_folder_keeps_the_last_wheels_debug_files_once(wheel_path):
    """After `make build`: the wheel is the last one recorded, with the build
    id of each of its modules; at most 3 wheels are recorded, and the debug
    folder holds the files of their modules and nothing else."""
    ids = module_build_ids(wheel_path)
    folder = os.path.join(DEBUG_DIR, "wheels")
    with open(os.path.join(folder, "order.txt"), encoding="utf-8") as f:
        order = f.read().splitlines()
    assert 1 <= len(order) <= 3
    assert order[-1] == "{}.{}.txt".format(os.path.basename(wheel_path)[:-len(".whl")],
                                          sha256_of(wheel_path)[:16])
    kept = set()
    for name in order:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            kept |= {tuple(line.split(" ", 1)) for line in f.read().splitlines()}
    assert {(i, n) for n, i in ids.items()} <= kept
    assert indexed(DEBUG_DIR) == kept
    assert debug_files(DEBUG_DIR) == {os.path.relpath(debug_file(".", i), ".") for i, _ in kept}
    # beside the wheel, at most the archive that `make debug-archive` packs
    # and the build's record of its choices (exit protection)
    stem = os.path.basename(wheel_path)[:-len(".whl")]
    assert set(os.listdir(os.path.dirname(wheel_path))) - {stem + ".debug.tar.gz",
                                                           "build-choices.txt"} == {
        ".built", stem + ".whl"}
    assert not os.path.exists(os.path.join(DEBUG_DIR, "archives"))


def test_crash_report_sizes_are_those_of_the_wheel(wheel_path):
    """The sizes docs/REPORTING_A_CRASH.md gives, measured by the commands
    it names, are within 10% of the wheel's: the wheel file, its modules
    installed (the total of `unzip -l`) and their debug files (`du -sh
    build/debug` after a first build: the files of this wheel's modules)."""
    with open(os.path.join(ROOT, "docs", "REPORTING_A_CRASH.md"), encoding="utf-8") as f:
        section = f.read().split("## Where the debug information is", 1)[1].split("\n#", 1)[0]
    ids = module_build_ids(wheel_path)
    with zipfile.ZipFile(wheel_path) as zf:
        installed = sum(entry.file_size for entry in zf.infolist())
    measured = {
        r"an? ([\d.]+) MB wheel": os.path.getsize(wheel_path) / 1e6,
        r"([\d.]+) MB of modules installed": installed / 1e6,
        r"\(([\d.]+) MiB for the \d+ modules": sum(
            os.path.getsize(debug_file(DEBUG_DIR, i)) for i in ids.values()) / 2 ** 20,
    }
    for pattern, value in measured.items():
        said = float(re.search(pattern, section.replace("\n", " ")).group(1))
        assert abs(said - value) <= 0.1 * value, "REPORTING_A_CRASH.md {!r}: {} measured {:.1f}".format(
            pattern, said, value)
    assert re.search(r"MiB for the (\d+) modules", section).group(1) == str(len(ids))


def small_modules(where, names):
    """{name: path} of tiny shared objects with build ids, one function each
    (its value the name's index: each has a build id of its own)."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler")
    made = {}
    for k, name in enumerate(names):
        source = os.path.join(where, name + ".c")
        with open(source, "w") as f:
            f.write("int value(void) {{ return {}; }}\n".format(k))
        made[name] = os.path.join(where, name + ".so")
        run_child([compiler, "-shared", "-fPIC", "-Wl,--build-id=sha1", "-o", made[name], source],
                  300, check=True)
    return made


def test_debug_tool_keeps_the_last_wheels_and_packs_one(tmp_path):
    """Wheels that share a module share its debug file; each `keep` records
    one wheel and drops the files that only wheels older than the last two
    needed; a wheel recorded again becomes the last; a wheel whose debug file
    is missing is refused and nothing changes; `pack` archives exactly the
    wheel's debug files."""
    tool = debug_tool()
    so = small_modules(str(tmp_path), ["a1", "a2", "a3", "a4", "b"])
    ids = {name: tool.build_id(open(path, "rb").read()) for name, path in so.items()}
    debug_dir = str(tmp_path / "debug")
    os.makedirs(os.path.join(debug_dir, "archives"))  # of an earlier release of the tool
    with open(os.path.join(debug_dir, "archives", "old.debug.tar.gz"), "wb") as f:
        f.write(b"x" * 1000)

    def built(*names):
        """What building modules leaves: a debug file each (a module's own
        bytes stand in for it: the same build id)."""
        for name in names:
            os.makedirs(os.path.dirname(debug_file(debug_dir, ids[name])), exist_ok=True)
            shutil.copy(so[name], debug_file(debug_dir, ids[name]))

    def wheel(number, a):
        path = str(tmp_path / "pkg-{}-py3-none-any.whl".format(number))
        with zipfile.ZipFile(path, "w") as zf:
            zf.write(so[a], "pkg/a.so")
            zf.write(so["b"], "pkg/b.so")
        return path

    def state():
        with open(os.path.join(debug_dir, "build-ids.txt")) as f:
            listed = set(f.read().splitlines())
        on_disk = {os.path.basename(os.path.dirname(p)) + os.path.basename(p)[:-len(".debug")]
                   for p in debug_files(debug_dir)}
        return on_disk, listed

    def expect(*names):
        return ({ids[n] for n in names},
                {"{} pkg/{}.so".format(ids[n], "b" if n == "b" else "a") for n in names})

    wheels = {n: wheel(n, "a{}".format(n)) for n in (1, 2, 3, 4)}
    for n in (1, 2):
        built("a{}".format(n), "b")
        tool.keep(wheels[n], debug_dir, 2)
    assert state() == expect("a1", "a2", "b") and not os.path.exists(
        os.path.join(debug_dir, "archives"))
    built("a3", "b")
    tool.keep(wheels[3], debug_dir, 2)
    assert state() == expect("a2", "a3", "b")
    built("a2", "b")
    tool.keep(wheels[2], debug_dir, 2)  # again: the last, before the 3rd
    before = state()
    # the 4th, whose a-module's debug file is missing: refused, nothing changed
    with pytest.raises(SystemExit, match=r"pkg-4-py3-none-any.whl: no debug file of pkg/a.so"):
        tool.keep(wheels[4], debug_dir, 2)
    assert state() == before
    built("a4", "b")
    kept = tool.keep(wheels[4], debug_dir, 2)
    assert state() == expect("a2", "a4", "b")
    assert [os.path.basename(p).split(".")[0] for p in kept] == ["pkg-2-py3-none-any",
                                                                "pkg-4-py3-none-any"]

    archive = tool.pack(wheels[4], debug_dir)
    assert archive == wheels[4][:-len(".whl")] + ".debug.tar.gz"
    with tarfile.open(archive) as tar:
        assert set(tar.getnames()) == {"build-ids.txt", "wheel.sha256"} | {
            os.path.relpath(debug_file(".", ids[n]), ".") for n in ("a4", "b")}
        assert tar.extractfile("wheel.sha256").read().decode() == "{}  {}\n".format(
            sha256_of(wheels[4]), os.path.basename(wheels[4]))


_QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def linked_common_sources(sources):
    """The sources of common/ that a module of `sources` can link: those of
    the headers they include, transitively (a header's definitions are in
    the source beside it), and thread_exit.cpp, which every module links
    (the personality routine's wrapper) with what it includes."""
    todo = [os.path.join(ROOT, s) for s in sources]
    todo.append(os.path.join(ROOT, "common", "python", "thread_exit.cpp"))
    seen, linked = set(), {"common/python/thread_exit.cpp"}
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        with open(path, encoding="utf-8") as f:
            names = _QUOTED_INCLUDE.findall(f.read())
        for name in names:
            for base in (os.path.dirname(path), os.path.join(ROOT, "common")):
                header = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(header):
                    todo.append(header)
                    source = os.path.splitext(header)[0] + ".cpp"
                    rel = os.path.relpath(source, ROOT).replace(os.sep, "/")
                    if rel.startswith("common/") and os.path.isfile(source):
                        todo.append(source)
                        linked.add(rel)
                    break
    return linked


def test_a_module_builds_the_same_from_another_folder(tmp_path):
    """The same sources, configured as the wheel is (Release, source paths
    mapped, link-time optimisation), give a module with the same build id in
    two folders; one module with the shared helpers it links, both built at
    once. Only what the module can link is compiled: the other sources of
    common/ are left empty (the linker takes nothing from them), and the
    module is checked to need nothing of ours that they held."""
    module = "service/runtime/indirect_bias/utils/wendrake"
    cmake, ninja = build_tools()
    pybind11_dir = run_child([sys.executable, "-m", "pybind11", "--cmakedir"], 300,
                             check=True).stdout.strip()
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "CMAKE_BUILD_PARALLEL_LEVEL")}
    folder, stem = os.path.split(module)
    # the module's sources and headers (its docstrings among them)
    own = [os.path.join(folder, name) for name in os.listdir(os.path.join(ROOT, folder))
           if name.startswith(stem + ".") or name.startswith(stem + "_")]
    linked = linked_common_sources([f for f in own if f.endswith(".cpp")])
    assert "common/python/errors.cpp" in linked  # thread_exit's helpers

    def build(source):
        os.makedirs(os.path.join(source, folder))
        shutil.copy(os.path.join(ROOT, "CMakeLists.txt"), source)
        shutil.copytree(os.path.join(ROOT, "common"), os.path.join(source, "common"))
        for rel in own:
            shutil.copy(os.path.join(ROOT, rel), os.path.join(source, rel))
        for where, _, files in os.walk(os.path.join(source, "common")):
            for name in files:
                rel = os.path.relpath(os.path.join(where, name), source).replace(os.sep, "/")
                if name.endswith(".cpp") and rel not in linked:
                    open(os.path.join(where, name), "w").close()
        tree = os.path.join(source, "build")
        for command in (
                [cmake, "-S", source, "-B", tree, "-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=" + ninja,
                 "-DCMAKE_BUILD_TYPE=Release", "-DZH_MAP_SOURCE_PATHS=ON",
                 "-DPython_EXECUTABLE=" + sys.executable, "-Dpybind11_DIR=" + pybind11_dir],
                [cmake, "--build", tree, "-j", "2"]):
            run_child(command, 3600, check=True, env=env)
        [built] = [os.path.join(tree, "pkg", folder, f)
                   for f in os.listdir(os.path.join(tree, "pkg", folder))
                   if f.startswith(stem + ".")]
        return built

    folders = [str(tmp_path / "one" / "checkout"), str(tmp_path / "elsewhere" / "deeper" / "src")]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        first, second = pool.map(build, folders)
    # nothing of ours left for the emptied sources to define
    undefined = elf("nm", "-D", "-C", "--undefined-only", first)
    assert not re.search(r"\bzh::|__wrap_", undefined), undefined
    with open(first, "rb") as f, open(second, "rb") as g:
        first_id, second_id = build_id_of(f.read()), build_id_of(g.read())
    assert first_id is not None and first_id == second_id


def test_makefile_puts_the_standins_on_a_venv_path(tmp_path):
    venv = tmp_path / "venv"
    run_child([sys.executable, "-m", "venv", "--without-pip", str(venv)], 300, check=True)
    # a clean make, not one that inherits the settings of a `make test` around it
    make_env = {k: v for k, v in os.environ.items()
                if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES")}
    make = ["make", "-s", "-C", ROOT, "standins-path", "VENV=" + str(venv)]
    run_child(make, 300, check=True, env=make_env)
    python = str(venv / "bin" / "python")
    probe = ("import zerin_halvo_utils.fairness.batch.utils.constants as c, "
             "service.core.constraints.constants as s; print(c.__file__); print(s.__file__)")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    out = run_child([python, "-c", probe], 300, check=True, env=env).stdout.split()
    assert [os.path.dirname(os.path.dirname(os.path.dirname(p))) for p in out] == [
        os.path.join(STANDINS, "zerin_halvo_utils", "fairness"),
        os.path.join(STANDINS, "service")]
    # written again (a second build) it stays one line
    run_child(make, 300, check=True, env=make_env)
    [pth] = [p for p in venv.glob("lib/python*/site-packages/*.pth")]
    assert pth.read_text().splitlines() == [STANDINS]


def readme_examples():
    """Every Python block of the README, in order: the first example, then
    those of "Use it"."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        return re.findall(r"```python\n(.*?)```", f.read(), re.S)


def test_readme_opens_with_install_and_a_first_example():
    """A newcomer reads the contents, how to install and a first example
    within the first 80 lines; every file the README links to exists."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    lines = text.splitlines()
    first_example_end = text.index("```", text.index("```python") + 1)
    assert text[:first_example_end].count("\n") < 80
    assert lines.index("## Contents") < lines.index("## Install") < lines.index(
        "## A first example") < lines.index("## Use it")
    linked = re.findall(r"\]\(([^)#]+)\)", text)
    assert "docs/REPORTING_A_CRASH.md" in linked
    assert [path for path in linked if not os.path.exists(os.path.join(ROOT, path))] == []
    # the contents' anchors, as GitHub makes them of the headings
    anchors = {re.sub(r"[^\w\- ]", "", h.lower()).replace(" ", "-")
               for h in re.findall(r"^#+ (.*)$", text, re.M)}
    named = re.findall(r"\]\(#([^)]+)\)", text)
    assert len(named) >= 10 and [a for a in named if a not in anchors] == []


def test_readme_examples_run_as_written(spark, tmp_path, monkeypatch, capsys):
    """The examples run in order in one namespace, like notebook cells; the
    Spark session they ask for is the one of the test run."""
    from zerin_halvo_utils.warnings import ZerinHalvoWarning

    examples = readme_examples()
    assert len(examples) == 10
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "__readme__"}
    # The README turns the library's warnings into errors for the learner's
    # call, and every example is to run without one: a correct run
    # gives none (the filters are the test's own again afterwards).
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        for number, code in enumerate(examples):
            exec(compile(code, "README example {}".format(number), "exec"), namespace)
    assert namespace["ZerinHalvoWarning"] is ZerinHalvoWarning
    assert [str(w.message) for w in seen if issubclass(w.category, ZerinHalvoWarning)] == []
    out = capsys.readouterr().out
    # the first example flags the 30 shifted incomes, and nothing of the ages
    assert "numeric_range_constraint ['income'] 30 rows" in out
    assert "numeric_range_constraint ['age'] 0 rows" in out
    # the drift archive and every area's output are there
    assert (tmp_path / "drift_archive" / "calvesta.tar.gz").exists()
    assert "numeric_range_constraint ['income']" in out
    flags = namespace["flags"]
    assert flags.sum().max() >= 50  # the drifted incomes are flagged
    assert namespace["online_flags"].drop(columns="scoring_id").sum().max() >= 50  # online too
    assert namespace["lime_records"][0]["predictions"][0]["explanation_features"]
    assert "error" not in namespace["contrastive_records"][0]
    assert "[{'feature': 'income', 'correlation_value'" in out  # batch, on Spark
    assert [r["feature"] for r in namespace["co_related"]] == ["income"]  # online
    # the archive read back: the set the trainer learned, and its model
    assert list(namespace["read_back"].constraints) == list(namespace["trainer"].constraints.constraints)
    assert type(namespace["drift_model"]).__name__ == "DriftDetectionModel"


def test_readme_reads_an_archive_back(tmp_path, monkeypatch, capsys):
    """The README's lines that read a drift archive back, run on an archive
    of a trainer's constraints (no drift model): the set read back holds
    the same constraints and flags the same payload rows; run again, the
    same."""
    import numpy as np
    import pandas as pd
    from zerin_halvo_utils.drift.nettlebry import DriftTrainer

    [code] = [c for c in readme_examples() if "tarfile.open" in c]
    monkeypatch.chdir(tmp_path)
    rng = np.random.default_rng(0)
    training = pd.DataFrame({"x": rng.normal(0, 1, 300), "y": rng.normal(0, 1, 300)})
    trainer = DriftTrainer(training, {"problem_type": "regression", "label_column": "y",
                                      "feature_columns": ["x"]})
    trainer.learn_constraints(progress_bar=False)
    trainer.create_archive("drift_archive", "calvesta.tar.gz")
    payload = pd.DataFrame({"x": [0.0, 50.0, -0.5, -60.0], "scoring_id": range(4)})
    for _ in range(2):
        namespace = {"__name__": "__readme__"}
        exec(compile(code, "README archive", "exec"), namespace)
        read_back = namespace["read_back"]
        assert list(read_back.constraints) == list(trainer.constraints.constraints)
        assert "drift_model" not in namespace
        for cid, constraint in read_back.constraints.items():
            ours, theirs = payload[["scoring_id"]].copy(), payload[["scoring_id"]].copy()
            constraint.check_violations(payload, ours)
            trainer.constraints.constraints[cid].check_violations(payload, theirs)
            assert ours[cid].tolist() == theirs[cid].tolist()
        assert ours[cid].tolist() != [0, 0, 0, 0]  # rows 1 and 3 lie far outside
    assert "['ddm_properties.json', 'data_drift_constraints.json'] scikit-learn-" in capsys.readouterr().out


# ---------------------------------------------------------------------------
# The wheel installed with each extra into a fresh virtual environment
# ---------------------------------------------------------------------------

DISTRIBUTION = "zerin-halvo-utils"
# The modules that import an extra's library when they are imported, and the
# libraries that the package imports on its paths, per extra.
EXTRA_MODULES = {
    "spark": [],
    "explain": ["zerin_halvo_utils.explainability.explainers.lime.regressors.orrinsfell",
                "zerin_halvo_utils.explainability.explainers.lime.fenmarsh",
                "zerin_halvo_utils.explainability.explainers.explainer"],
    "fairness": ["service.runtime.indirect_bias.utils.garrowby",
                 "service.runtime.indirect_bias.utils.jasperine"],
}
EXTRA_LIBRARIES = {
    "spark": ["pyspark.sql.functions", "pyspark.ml.feature", "pyspark.sql.pandas.types",
              "pyarrow"],
    "explain": ["lime.lime_tabular", "cvxpy"],
    "fairness": ["jenkspy"],
}

# Imports each name of argv[1] (JSON) and prints, per name, None or the
# import error's type and text; "call:<code>" runs code instead.
PROBE = textwrap.dedent("""
    import importlib, json, sys
    out = {}
    for name in json.loads(sys.argv[1]):
        try:
            if name.startswith("call:"):
                exec(name[5:], {})
            else:
                importlib.import_module(name)
            out[name] = None
        except ImportError as e:
            out[name] = [type(e).__name__, str(e)]
    print(json.dumps(out))
""")

LEARN_WITHOUT_SPARK = (
    "call:import pandas as pd\n"
    "from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner\n"
    "DataConstraintLearner(pd.DataFrame({'a': [1.0]}), ['a'], [], None)"
    ".learn_constraints_v2(True, 0.5, 10, 2.0, 0.01)")


def wheelhouse():
    path = os.environ.get("ZH_WHEELHOUSE")
    if not path or not os.path.exists(os.path.join(path, ".complete")):
        pytest.skip("no wheelhouse of the pinned dependencies (`make deps` builds it)")
    return path


def extras_declared():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]["optional-dependencies"]


def installed_venv(where, wheel_path, extra, standins=False):
    """A fresh virtual environment holding the wheel with `extra` (None: with
    its requirements only), and the stand-ins' distribution when `standins`,
    installed from the wheelhouse alone, as a user outside the platform does
    (`pip install <wheel>[all] ./standins`)."""
    venv = os.path.join(where, extra or "base")
    run_child([sys.executable, "-m", "venv", "--without-pip", venv], 300, check=True)
    python = os.path.join(venv, "bin", "python")
    targets = [wheel_path + ("[{}]".format(extra) if extra else "")]
    if standins:
        # a copy, so that the build leaves nothing in the checkout
        source = os.path.join(where, "standins-source")
        shutil.copytree(STANDINS, source,
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
        targets.append(source)
    run_child([sys.executable, "-m", "pip", "--python", python, "install", "-q", "--no-index",
               "--find-links", wheelhouse(), "--no-compile", *targets], 1200, check=True)
    return python


def probe(python, names, where, standins=True):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PYTHON", "PYSPARK", "LD_PRELOAD", "ZH_"))}
    env["PYTHONNOUSERSITE"] = "1"
    if standins:  # the platform modules, which the package does not hold
        env["PYTHONPATH"] = STANDINS
    out = run_child([python, "-c", PROBE, json.dumps(names)], 600, check=True, cwd=where,
                    env=env).stdout
    return json.loads(out)


def test_each_extra_installs_what_its_modules_import(wheel_path, tmp_path):
    """The extras declared are the ones whose libraries the package imports;
    with only the requirements, a module or call that needs an extra says
    which one; with an extra, every module of it imports; with "all" and the
    stand-ins' distribution installed beside it, every module, with nothing
    on the path."""
    assert set(extras_declared()) == {"spark", "explain", "fairness", "all"}
    wheelhouse()
    extras = [None, "spark", "explain", "fairness", "all"]
    with concurrent.futures.ThreadPoolExecutor(len(extras)) as pool:
        pythons = dict(zip(extras, pool.map(
            lambda extra: installed_venv(str(tmp_path), wheel_path, extra,
                                         standins=extra == "all"), extras)))
    needing = {m for modules in EXTRA_MODULES.values() for m in modules}
    plain = [m for m in library_modules() if m not in needing]
    libraries = [lib for libs in EXTRA_LIBRARIES.values() for lib in libs]

    # Only the requirements: the plain modules import, the rest name their extra.
    found = probe(pythons[None], plain + sorted(needing) + libraries + [LEARN_WITHOUT_SPARK],
                  str(tmp_path))
    assert {m: found[m] for m in plain} == {m: None for m in plain}
    for extra, modules in EXTRA_MODULES.items():
        for module in modules:
            # the module, or the module of the same extra that it imports first
            kind, text = found[module]
            said = re.fullmatch(r'(\S+) needs (\S+), which is not installed: '
                                r'pip install "{}\[{}\]"'.format(DISTRIBUTION, extra), text)
            assert kind == "ImportError" and said and said.group(1) in modules, text
    assert all(found[lib] is not None for lib in libraries)
    assert found[LEARN_WITHOUT_SPARK] == [
        "ModuleNotFoundError",
        "zerin_halvo_utils.drift.batch.constraints.learner needs pyspark, which is not "
        'installed: pip install "{}[spark]"'.format(DISTRIBUTION)]

    # Without the stand-ins: a module names the platform module it misses,
    # and where its stand-in is.
    drift = "zerin_halvo_utils.drift.nettlebry"
    assert probe(pythons[None], [drift], str(tmp_path), standins=False)[drift] == [
        "ImportError", "{} needs the platform module service.core.constraints.manager, which "
        "is not installed (it is not part of {}); outside the platform, install the "
        "stand-ins: pip install ./standins (see the README)".format(drift, DISTRIBUTION)]

    # Each extra: its modules and libraries import; "all" with the stand-ins'
    # distribution: everything, the stand-ins from site-packages.
    for extra in ["spark", "explain", "fairness", "all"]:
        modules = library_modules() if extra == "all" else plain + EXTRA_MODULES[extra]
        libs = libraries if extra == "all" else EXTRA_LIBRARIES[extra]
        found = probe(pythons[extra], modules + libs, str(tmp_path), standins=extra != "all")
        assert found == {name: None for name in modules + libs}, extra
    assert len(library_modules()) == 28
    where = run_child(
        [pythons["all"], "-c", "import service.core.constraints.manager as m, sysconfig; "
         "print(m.__file__.startswith(sysconfig.get_paths()['purelib']))"], 300,
        check=True, cwd=str(tmp_path),
        env={"PATH": os.environ.get("PATH", ""), "PYTHONNOUSERSITE": "1"}).stdout
    assert where.strip() == "True"
