"""What an import failure says: the module that fails, the module it misses
and, for a library of an optional area, the extra that installs it; the
original error stays reachable as the cause once the module is loaded. (The
packaging test installs the wheel without its extras for the plain cases.)"""
import json
import os
import sys
import textwrap

import pytest

from helpers import run_child

PACKAGE = 'pip install "zerin-halvo-utils[{}]"'
GARROWBY = "service.runtime.indirect_bias.utils.garrowby"
LEARNER = "zerin_halvo_utils.drift.batch.constraints.learner"
VARNHOLM = "zerin_halvo_utils.explainability.explainers.varnholm"
EXPLAINER = "zerin_halvo_utils.explainability.explainers.explainer"
CONFIG = "zerin_halvo_utils.explainability.entity.explain_config"

LEARN = textwrap.dedent("""
    import pandas as pd
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner
    DataConstraintLearner(pd.DataFrame({"a": [1.0]}), ["a"], [], None).learn_constraints_v2(
        True, 0.5, 10, 2.0, 0.01)
""")

# Runs `code` with the top-level modules of `blocked` missing and the files of
# `shadows` ({relative path: text}) first on the path; prints the error's type,
# text, `name` and cause (type and text).
RUNNER = textwrap.dedent("""
    import json, sys
    blocked, code = json.loads(sys.argv[1]), sys.argv[2]
    class Missing:
        def find_spec(self, name, path=None, target=None):
            if name.split(".")[0] in blocked:
                raise ModuleNotFoundError("No module named {!r}".format(name), name=name)
    sys.meta_path.insert(0, Missing())
    try:
        exec(code, {})
        print(json.dumps(None))
    except ImportError as e:
        cause = e.__cause__
        print(json.dumps([type(e).__name__, str(e), e.name,
                          cause and [type(cause).__name__, str(cause)]]))
""")


def run(tmp_path, code, blocked=(), shadows=None):
    for rel, text in (shadows or {}).items():
        path = tmp_path / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(tmp_path)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    out = run_child([sys.executable, "-c", RUNNER, json.dumps(list(blocked)), code], 300,
                    check=True, env=env, cwd=str(tmp_path))
    return json.loads(out.stdout)


@pytest.mark.parametrize("code, blocked, shadows, expected", [
    # at import: pybind11's bare "initialization failed" no longer hides the cause
    ("import " + GARROWBY, ["jenkspy"], None,
     ["ImportError", GARROWBY + " needs jenkspy, which is not installed: "
      + PACKAGE.format("fairness"), None, None]),
    # a library that fails to import for another reason keeps its own text
    ("import " + GARROWBY, [], {"jenkspy.py": "raise ValueError('built for another numpy')"},
     ["ImportError", GARROWBY + " could not import jenkspy: ValueError: built for another numpy",
      None, None]),
    # a name that an imported module lacks
    ("import " + VARNHOLM, [], {CONFIG.replace(".", "/") + ".py": "OTHER = 1\n"},
     ["ImportError", "{} needs {}.ExplainConfig, which the installed {} does not have".format(
         VARNHOLM, CONFIG, CONFIG), None, None]),
    # a module of the package that fails for a missing extra says so to its importer
    ("import " + EXPLAINER, ["lime"], None,
     ["ImportError", "zerin_halvo_utils.explainability.explainers.lime.fenmarsh needs lime, "
      "which is not installed: " + PACKAGE.format("explain"), None, None]),
    # on a call, after import: the original error is the cause, its name kept
    (LEARN, ["pyspark"], None,
     ["ModuleNotFoundError", LEARNER + " needs pyspark, which is not installed: "
      + PACKAGE.format("spark"), "pyspark",
      ["ModuleNotFoundError", "No module named 'pyspark'"]]),
    # a library's own dependency is named, with the extra of the library
    (LEARN, ["py4j"], None,
     ["ModuleNotFoundError", LEARNER + " needs py4j, which is not installed: "
      + PACKAGE.format("spark"), "py4j", ["ModuleNotFoundError", "No module named 'py4j'"]]),
], ids=["missing-extra-at-import", "failing-library", "missing-name", "nested-module",
        "missing-extra-on-call", "missing-dependency-of-extra"])
def test_import_failure_names_what_is_missing(tmp_path, code, blocked, shadows, expected):
    assert run(tmp_path, code, blocked, shadows) == expected
