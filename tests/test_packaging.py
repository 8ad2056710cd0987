"""What a user installs and reads: the wheel holds the compiled library and
nothing of the platform stand-ins; the Makefile puts the stand-ins on a
virtual environment's path; the README's examples run as written."""
import os
import re
import subprocess
import sys
import sysconfig
import zipfile

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STANDINS = os.path.join(ROOT, "standins")


def library_modules():
    """Dotted names of the extension modules whose sources exist."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        lines = re.findall(r"^zh_add_module\((\S+) ([^\s)]+)", f.read(), re.M)
    return [name for name, source in lines if os.path.exists(os.path.join(ROOT, source))]


def standin_files():
    found = []
    for folder, _, files in os.walk(STANDINS):
        rel = os.path.relpath(folder, STANDINS)
        found += [os.path.normpath(os.path.join(rel, f)) for f in files if f.endswith(".py")]
    return found


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """A wheel built from the checkout, reusing the persistent build tree of
    `make build` (build/wheel), so only what changed is compiled."""
    out = tmp_path_factory.mktemp("wheel")
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # no sanitizer in the compiler
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    subprocess.run([sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation",
                    "--no-deps", "-w", str(out), ROOT], check=True, env=env, cwd=ROOT)
    [name] = [f for f in os.listdir(out) if f.endswith(".whl")]
    with zipfile.ZipFile(out / name) as zf:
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
