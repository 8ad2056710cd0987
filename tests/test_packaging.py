"""What a user installs and reads: the wheel holds the compiled library,
stripped, and nothing of the platform stand-ins; the modules' debug
information is kept apart, found by build id, in a folder that only gains
files and in an archive beside the wheel that outlives the next build; the
same sources build the same modules from any folder; the stand-ins are a
distribution of their own, and the Makefile puts them on a virtual
environment's path; the README's examples run as written."""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import textwrap
import tarfile
import tomllib
import zipfile

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STANDINS = os.path.join(ROOT, "standins")
# The debug files that building the wheel writes (pyproject.toml, ZH_DEBUG_DIR).
DEBUG_DIR = os.path.join(ROOT, "build", "debug")


def library_modules():
    """Dotted names of the extension modules whose sources exist."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        lines = re.findall(r"^zh_add_module\((\S+) ([^\s)]+)", f.read(), re.M)
    return [name for name, source in lines if os.path.exists(os.path.join(ROOT, source))]


def standin_files():
    found = []
    for folder, dirs, files in os.walk(STANDINS):
        dirs[:] = [d for d in dirs if d != "build"]  # what building the stand-ins leaves
        rel = os.path.relpath(folder, STANDINS)
        found += [os.path.normpath(os.path.join(rel, f)) for f in files if f.endswith(".py")]
    return found


def make_wheel(root):
    """The wheel of the checkout at `root`, as `make build` makes it (the
    Makefile's own rule, with this interpreter's virtual environment and its
    build tools as they are): built into <root>/build/dist with its debug
    archive, reusing the persistent build tree (build/wheel), so only what
    changed is compiled, and nothing when nothing did."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES")}
    jobs = env.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 4))
    tools = os.path.join(sys.prefix, ".build-tools-installed")
    subprocess.run(["make", "-s", "-C", root, "VENV=" + sys.prefix, "JOBS=" + jobs, "-o", tools,
                    "build/dist/.built"], check=True, env=env)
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


def elf(tool, *args):
    if shutil.which(tool) is None:
        pytest.skip(tool + " is not installed")
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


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


def debug_archive_of(wheel_path):
    return wheel_path[:-len(".whl")] + ".debug.tar.gz"


def sha256_of(path):
    import hashlib
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def archived_build_ids(archive):
    """{module: build id} of an archive's build-ids.txt, after checking that
    it holds the debug file of each and nothing else but its two listings."""
    with tarfile.open(archive) as tar:
        members = {m.name: m for m in tar.getmembers()}
        listed = dict(reversed(line.split(" ", 1)) for line in
                      tar.extractfile("build-ids.txt").read().decode().splitlines())
        assert set(members) == {"build-ids.txt", "wheel.sha256"} | {
            os.path.relpath(debug_file(".", i), ".") for i in listed.values()}
        for name, build_id in listed.items():
            rel = os.path.relpath(debug_file(".", build_id), ".")
            assert build_id_of(tar.extractfile(rel).read()) == build_id, name
        return listed, tar.extractfile("wheel.sha256").read().decode()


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


def test_wheel_debug_files_are_archived_beside_it_and_kept(wheel_path):
    """Beside the wheel, an archive named after it holds the debug files of
    exactly its modules; a second name of it, with the wheel's SHA-256,
    stays in build/debug/archives."""
    archive = debug_archive_of(wheel_path)
    listed, sha_line = archived_build_ids(archive)
    assert listed == module_build_ids(wheel_path)
    digest = sha256_of(wheel_path)
    assert sha_line == "{}  {}\n".format(digest, os.path.basename(wheel_path))
    kept = os.path.join(DEBUG_DIR, "archives", "{}.{}.debug.tar.gz".format(
        os.path.basename(wheel_path)[:-len(".whl")], digest[:16]))
    assert sha256_of(kept) == sha256_of(archive)


def test_debug_files_outlive_the_next_build_and_match_across_folders(wheel_path, tmp_path):
    """A copy of the checkout in another folder builds the same modules (the
    same build ids); after a source changed, its next wheel build keeps the
    first wheel's debug files and archive, and adds those of the module that
    changed. Builds the copy from scratch: minutes."""
    source = str(tmp_path / "elsewhere" / "checkout")
    shutil.copytree(ROOT, source, ignore=shutil.ignore_patterns(
        "build", ".git", ".venv", "__pycache__", "*.egg-info", "output"))
    debug_dir = os.path.join(source, "build", "debug")
    first = make_wheel(source)
    first_ids = module_build_ids(first)
    assert first_ids == module_build_ids(wheel_path)
    first_digest = sha256_of(first)
    kept = os.path.join(debug_dir, "archives", "{}.{}.debug.tar.gz".format(
        os.path.basename(first)[:-len(".whl")], first_digest[:16]))

    changed = "service/runtime/indirect_bias/utils/wendrake.cpp"
    path = os.path.join(source, changed)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8") as f:  # its lines move: new debug information
        f.write("// A line added.\n" + text)
    second = make_wheel(source)
    second_ids = module_build_ids(second)
    [moved] = [n for n in second_ids if second_ids[n] != first_ids[n]]
    assert moved.startswith(changed[:-len(".cpp")] + ".")

    # the build folder holds the new wheel and its archive only ...
    assert sorted(os.listdir(os.path.dirname(second))) == sorted(
        [".built", os.path.basename(second), os.path.basename(debug_archive_of(second))])
    # ... the first wheel's archive is kept, whole, and so are its debug files
    assert archived_build_ids(kept)[0] == first_ids
    for build_id in list(first_ids.values()) + list(second_ids.values()):
        assert os.path.exists(debug_file(debug_dir, build_id)), build_id
    assert {(first_ids[moved], moved), (second_ids[moved], moved)} <= indexed(debug_dir)


def test_makefile_puts_the_standins_on_a_venv_path(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    # a clean make, not one that inherits the settings of a `make test` around it
    make_env = {k: v for k, v in os.environ.items()
                if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES")}
    make = ["make", "-s", "-C", ROOT, "standins-path", "VENV=" + str(venv)]
    subprocess.run(make, check=True, env=make_env)
    python = str(venv / "bin" / "python")
    probe = ("import zerin_halvo_utils.fairness.batch.utils.constants as c, "
             "service.core.constraints.constants as s; print(c.__file__); print(s.__file__)")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    out = subprocess.run([python, "-c", probe], check=True, capture_output=True, text=True,
                         env=env).stdout.split()
    assert [os.path.dirname(os.path.dirname(os.path.dirname(p))) for p in out] == [
        os.path.join(STANDINS, "zerin_halvo_utils", "fairness"),
        os.path.join(STANDINS, "service")]
    # written again (a second build) it stays one line
    subprocess.run(make, check=True, env=make_env)
    [pth] = [p for p in venv.glob("lib/python*/site-packages/*.pth")]
    assert pth.read_text().splitlines() == [STANDINS]


def readme_examples():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Use it", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_readme_examples_run_as_written(spark, tmp_path, monkeypatch, capsys):
    """The examples run in order in one namespace, like notebook cells; the
    Spark session they ask for is the one of the test run."""
    examples = readme_examples()
    assert len(examples) == 6
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "__readme__"}
    for number, code in enumerate(examples):
        exec(compile(code, "README example {}".format(number), "exec"), namespace)
    out = capsys.readouterr().out
    # the drift archive and every area's output are there
    assert (tmp_path / "drift_archive" / "calvesta.tar.gz").exists()
    assert "numeric_range_constraint ['income']" in out
    flags = namespace["flags"]
    assert flags.sum().max() >= 50  # the drifted incomes are flagged
    assert namespace["lime_records"][0]["predictions"][0]["explanation_features"]
    assert "error" not in namespace["contrastive_records"][0]
    assert "[{'feature': 'income', 'correlation_value'" in out  # batch, on Spark
    assert [r["feature"] for r in namespace["co_related"]] == ["income"]  # online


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
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], check=True)
    python = os.path.join(venv, "bin", "python")
    targets = [wheel_path + ("[{}]".format(extra) if extra else "")]
    if standins:
        # a copy, so that the build leaves nothing in the checkout
        source = os.path.join(where, "standins-source")
        shutil.copytree(STANDINS, source,
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
        targets.append(source)
    done = subprocess.run([sys.executable, "-m", "pip", "--python", python, "install", "-q",
                           "--no-index", "--find-links", wheelhouse(), "--no-compile", *targets],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    return python


def probe(python, names, where, standins=True):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PYTHON", "PYSPARK", "LD_PRELOAD", "ZH_"))}
    env["PYTHONNOUSERSITE"] = "1"
    if standins:  # the platform modules, which the package does not hold
        env["PYTHONPATH"] = STANDINS
    out = subprocess.run([python, "-c", PROBE, json.dumps(names)], check=True, cwd=where,
                         capture_output=True, text=True, env=env).stdout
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
    assert len(library_modules()) == 26
    where = subprocess.run(
        [pythons["all"], "-c", "import service.core.constraints.manager as m, sysconfig; "
         "print(m.__file__.startswith(sysconfig.get_paths()['purelib']))"],
        check=True, capture_output=True, text=True, cwd=str(tmp_path),
        env={"PATH": os.environ.get("PATH", ""), "PYTHONNOUSERSITE": "1"}).stdout
    assert where.strip() == "True"
