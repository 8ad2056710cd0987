"""Malformed but plausible inputs across the public entry points: each gives a
Python exception of a fitting type or the sound result, never a crash of the
interpreter, an error left set or an internal error text.

Each case is a small script. The reported reproductions of past crashes run in
a fresh interpreter each, as they were reported; the table of malformed inputs
runs in this process. A case passes when its script completes (its own asserts
hold) or raises one of the exceptions it names, with a message."""
import json
import sys
import textwrap

import pytest

from helpers import run_child

# Texts that only a fault of the native layer produces.
INTERNAL_ERRORS = ("Internal error", "error_already_set", "Unable to cast",
                   "returned a result with an exception set", "without setting an error",
                   "returned NULL without setting")

PRELUDE = """
import numpy as np
import pandas as pd
"""

HARNESS = """
import json, sys
_code = sys.stdin.read()
try:
    exec(compile(_code, "<case>", "exec"), {"__name__": "__case__"})
except BaseException as _e:
    _out = {"raised": [c.__name__ for c in type(_e).__mro__], "message": str(_e)}
else:
    _out = {"raised": None}
sys.stdout.write("\\n@@" + json.dumps(_out) + "\\n")
"""


def outcome_here(code):
    try:
        exec(compile(PRELUDE + textwrap.dedent(code), "<case>", "exec"), {"__name__": "__case__"})
    except Exception as e:
        return {"raised": [c.__name__ for c in type(e).__mro__], "message": str(e)}
    return {"raised": None}


def outcome_in_fresh_process(code):
    done = run_child([sys.executable, "-c", HARNESS], 600, input=PRELUDE + textwrap.dedent(code))
    # A negative return code is a signal: the interpreter crashed.
    assert done.returncode == 0, "interpreter died ({}):\n{}".format(done.returncode,
                                                                     done.stderr[-3000:])
    return json.loads(done.stdout.rsplit("@@", 1)[1])


def judge(outcome, raises, match=()):
    """`raises`: None (the script must complete), or a tuple of exception class
    names of which the raised one must be an instance; `match`: texts the
    message must hold."""
    if outcome["raised"] is None:
        assert raises is None or "sound" in raises, "completed, expected {}".format(raises)
        return
    names, message = outcome["raised"], outcome["message"]
    assert not any(t in message for t in INTERNAL_ERRORS), message
    assert "SystemError" not in names, message
    assert raises is not None and any(r in names for r in raises), (
        "raised {}: {}".format(names[0], message))
    assert message.strip(), "{} without a message".format(names[0])
    for text in match:
        assert text in message, message


def pending(reason):
    return pytest.mark.xfail(strict=True, reason=reason)


# ---------------------------------------------------------------------------
# The reported reproductions, each in a fresh interpreter
# ---------------------------------------------------------------------------

LIME = """
from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig, TrainingStats
from zerin_halvo_utils.explainability.explainers.lime.fenmarsh import LimeTabularExplainer
FEATURES = ["age", "income", "color"]
rng = np.random.RandomState(0)
df = pd.DataFrame({"age": rng.randint(18, 70, 80).astype(float), "income": rng.normal(50, 10, 80),
                   "color": rng.choice(["red", "green", "blue"], 80)})
df["label"] = (df.age > 40).astype(int)
stats = TrainingStats.from_frame(df, FEATURES, ["color"], label_column="label")
cfg = ExplainConfig(FEATURES, ["color"], training_stats=stats, perturbations_count=50,
                    features_count=3)
rows = df.iloc[[3, 4]][FEATURES].copy()
rows["prediction"] = [1, 0]
rows["probability"] = [[0.3, 0.7], [0.6, 0.4]]
"""

BRENHOLD = """
from zerin_halvo_utils.drift.batch.constraints.brenhold import UnifiedConstraintLearner
from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.util.constants import ColumnType

def learner(bucket_columns=("x_buckets", "y_buckets")):
    return UnifiedConstraintLearner(
        columns=["c", "d", "x", "y"] + list(bucket_columns), bucket_columns=list(bucket_columns),
        buckets={"x": [(0, 1), (1, 2), (2, 3)], "y": [(10, 11.5), (11.5, 13)]},
        categorical_columns=["c", "d"], categorical_categories={"c": ["a", "b"], "d": [1, 2]},
        numerical_range_columns=[DataColumn(t, ColumnType.NUMERIC_CONTINUOUS) for t in "xy"],
        catcat_distribution_columns=[("c", "d")])

NAN = float("nan")
ROWS = [("a", 1, 0.5, 10, 0.0, 0.0), ("b", None, 1.5, 12, 1.0, 1.0), ("a", 2, 2.5, None, 2.0, None),
        ("a", 1, NAN, 11, 3.0, 0.0), ("z", 1, 0.7, 12, 0.0, 1.0), (None, 2, 0.2, 12, 0.0, 1.0)] * 50
"""

REPRODUCTIONS = [
    pytest.param(LIME + """
e = LimeTabularExplainer(cfg)
# The uploaded probabilities as a frame of 2 rows and many columns.
response = {"predictions": [1] * 50, "probabilities": pd.DataFrame(np.full((2, 60), 0.5))}
records = e.explain(rows, response)
assert len(records) == len(rows)
""", ("TypeError", "ValueError", "sound"), (), id="1-lime-probabilities-as-frame"),

    pytest.param("""
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
c = CatCatDistributionConstraint()
c.from_json({"id": "cc", "kind": "two_column", "columns": ["s", "t"],
             "content": {"source_column": "s", "target_column": "t",
                         "rare_combinations": [{"source_value": "a", "target_values": ["b"]}]}})
c._check_violations({"s": pd.Series(["a"] * 5000), "t": pd.Series(["b"] * 3)},
                    pd.DataFrame({"cc": [False] * 5000}))
""", ("ValueError",), ("'s'", "'t'"), id="2-catcat-target-shorter"),

    pytest.param("""
from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
c = CategoricalNumericRangeConstraint()
c.from_json({"id": "cn", "kind": "two_column", "columns": ["s", "t"],
             "content": {"source_column": "s", "target_column": "t",
                         "ranges": {"a": [{"min": 0, "max": 1, "count": 1}]}}})
c._check_violations({"s": pd.Series(["a"] * 5000), "t": pd.Series([5.0] * 3)},
                    pd.DataFrame({"cn": [False] * 5000}))
""", ("ValueError",), ("'s'", "'t'"), id="2-catnum-range-target-shorter"),

    pytest.param("""
from service.core.constraints.rostabel import NumericRangeConstraint
c = NumericRangeConstraint()
c.from_json({"id": "r1", "kind": "single_column", "columns": ["x"],
             "content": {"ranges": [{"min": 0, "max": 10}]}})
payload = {"x": [50.0, 5.0], "scoring_id": [1, 2]}
payload.update({"extra%d" % i: [0, 0] for i in range(200)})  # more keys than rows
c._check_violations(payload, pd.DataFrame({"scoring_id": [1, 2], "r1": 0}))
""", ("ValueError", "TypeError", "sound"), (), id="3-online-range-more-keys-than-rows"),

    pytest.param("""
from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
c = CategoricalNumericDistributionConstraint()
dist = {"name": "norm", "parameters": [0.0, 1.0], "p_value": 0.5, "lower": -3.0, "upper": 3.0}
c.from_json({"id": "p1", "kind": "two_column", "columns": ["s", "t"],
             "content": {"source_column": "s", "target_column": "t", "distribution": {"a": dist}}})
c._check_violations({"s": ["a"] * 5000, "t": [99.0] * 3, "scoring_id": list(range(5000))},
                    pd.DataFrame({"scoring_id": list(range(5000)), "p1": 0}))
""", ("ValueError",), ("'s'", "'t'"), id="4-online-catnum-target-shorter"),

    pytest.param("""
from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil as U
data = {"sex": ["m"] * 5000, "city": ["n"] * 3, "y": [1] * 5000}
config = {"parameters": {"features": [{"feature": "sex", "correlated_minority": [
    {"feature_value": "m", "correlations": [{"feature": "city",
                                             "values": [{"feature_value": "n"}]}]}]}]}}
U.compute_correlated_attr_distribution(
    data, config, {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]},
    "sex", "m")
""", ("ValueError",), ("city",), id="5-indirect-bias-unequal-columns"),

    pytest.param(BRENHOLD + """
def reused():
    buffer = []
    for row in ROWS:
        buffer.clear()
        buffer.extend(row)
        yield buffer
got = learner()(reused())
assert got == learner()(iter([list(r) for r in ROWS]))
""", None, (), id="6-learner-reused-row-list"),

    pytest.param(BRENHOLD + """
learner(bucket_columns=("x_buckets\\ud800", "y_buckets"))(iter(ROWS))
""", ("ValueError",), (), id="7-lone-surrogate-bucket-name"),

    pytest.param(BRENHOLD + """
record = {"lorvane": {"source_column": "c", "target_column": "x", "is_integer": np.array([True, False]),
                      "ranges": {"k": [{"min": 0, "max": 10, "count": 5},
                                       {"min": 20, "max": 30, "count": 5}]}}}
learner().get_lorvanes(result=[record])
""", ("ValueError", "TypeError"), (), id="8-is-integer-as-array"),

    pytest.param("""
import gc, pickle, tempfile, weakref
from service.core.entity.calvesta import DriftDetectionModel

class Model:
    payload = None
    def __reduce__(self):
        raise pickle.PicklingError("cannot")

model = Model()
model.payload = bytearray(10 ** 6)
ref = weakref.ref(model)
with tempfile.TemporaryDirectory() as where:
    for _ in range(5):
        try:
            DriftDetectionModel.create_model_tar(model, None, None, where)
        except Exception as e:
            assert str(e).startswith("There was a problem creating tar file for drift detection model. ")
del model
gc.collect()
assert ref() is None, "a failed archive write keeps the model alive"
""", None, (), id="9-failed-archive-write-releases-the-model"),

    pytest.param("""
from service.core.entity.calvesta import DriftDetectionModel
m = DriftDetectionModel("y", ["a"])
m.predicted_labels = [0, 1]
m._get_probability_dataframe(np.array([0.2, 0.8]))
""", ("ValueError",), ("probabilities", "(2,)"), id="10-probabilities-one-dimensional"),

    pytest.param("""
from service.core.entity.calvesta import DriftDetectionModel
m = DriftDetectionModel("y", ["a"])
m.predicted_labels = [0, 1]
m._get_probability_dataframe(np.array([]))
""", ("ValueError",), ("probabilities",), id="10-probabilities-empty"),
]


@pytest.mark.parametrize("code, raises, match", REPRODUCTIONS)
def test_reported_reproduction(code, raises, match):
    judge(outcome_in_fresh_process(code), raises, match)


# --- the Arrow record batch reader of the one pass: malformed batches, each in
# a fresh interpreter (a crash here is a crash inside pyarrow or the reader) ---

ARROW = """
import pyarrow as pa
from zerin_halvo_utils.drift.batch.constraints.brenhold import UnifiedConstraintLearner as U
l = U(columns=["c"], bucket_columns=[], buckets={}, categorical_columns=["c"], categorical_categories={},
      numerical_range_columns=[], catcat_distribution_columns=[("c", "c")])
def one(array):
    return l.partial_set([pa.RecordBatch.from_arrays([array], names=["c"])])
def offsets(*values):
    return pa.py_buffer(np.array(values, np.int32).tobytes())
"""

ARROW_READER = [
    pytest.param("""
one(pa.Array.from_buffers(pa.timestamp("us"), 12,
                          [None, pa.py_buffer(np.arange(12, dtype=np.int64).tobytes())], 0, -10**7))
""", ("ValueError",), ("'c'", "negative offset"), id="timestamp-negative-offset"),
    pytest.param("""
one(pa.Array.from_buffers(pa.binary(), 3, [None, offsets(0, 100, 2, 3), pa.py_buffer(b"abc")]))
""", ("ValueError",), ("'c'", "out of bounds"), id="binary-offsets-past-data"),
    pytest.param("""
one(pa.Array.from_buffers(pa.string(), 3, [None, offsets(0, 100, 2, 3), pa.py_buffer(b"abc")]))
""", ("ValueError",), ("'c'", "offsets"), id="text-offsets-past-data"),
    pytest.param("""
one(pa.DictionaryArray.from_arrays(pa.array([0, 5, 1], pa.int32()), pa.array(["a", "b"]), safe=False))
""", ("ValueError",), ("'c'", "out of bounds"), id="dictionary-index-out-of-range"),
    pytest.param("""
one(pa.Array.from_buffers(pa.int64(), 12, [None, pa.py_buffer(np.arange(12, dtype=np.int64).tobytes())],
                          0, -10**7))
""", ("ValueError",), ("'c'", "negative offset"), id="int-negative-offset"),
    pytest.param("""
class LookAlike:
    num_columns, num_rows = 1, 3
    def column(self, i):
        return pa.array(["a", "b", "c"])
    def validate(self, full=False):
        pass
l.partial_set([LookAlike()])
""", ("TypeError",), ("batches", "RecordBatch"), id="batch-look-alike"),
    pytest.param("""
l.partial_set([pa.table({"c": ["a"]})])
""", ("TypeError",), ("batches", "RecordBatch"), id="table-for-a-batch"),
]


@pytest.mark.parametrize("code, raises, match", ARROW_READER)
def test_arrow_reader_with_malformed_batch(code, raises, match):
    judge(outcome_in_fresh_process(ARROW + code), raises, match)


def test_batch_learning_with_no_row_count(spark):
    # A row count that is no number is refused naming the argument.
    from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
    from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
    from zerin_halvo_utils.drift.batch.util.constants import ColumnType
    df = spark.createDataFrame([("a", "b")] * 4, "s string, t string")
    columns = []
    for name in "st":
        c = DataColumn(name, ColumnType.CATEGORICAL)
        c.compute_stats(df, df.count(), 30)
        columns.append(c)
    with pytest.raises(TypeError, match="total_rows"):
        CatCatDistributionConstraint().learn_constraints(columns[0], columns[1], df, None)


# ---------------------------------------------------------------------------
# Malformed inputs across the entry points, in this process
# ---------------------------------------------------------------------------

# Any of these is a clean refusal; a completed call is the sound result.
CLEAN = ("TypeError", "ValueError", "KeyError", "IndexError", "OverflowError", "AttributeError",
         "sound")

# Payloads of a check of column "x" (online kinds also read "scoring_id").
SINGLE_PAYLOADS = {
    "empty-frame": 'pd.DataFrame({"x": pd.Series([], dtype=float), "scoring_id": pd.Series([], dtype=int)})',
    "one-row": 'pd.DataFrame({"x": [99.0], "scoring_id": [0]})',
    "nan-and-infinities": 'pd.DataFrame({"x": [np.nan, np.inf, -np.inf, 5.0], "scoring_id": range(4)})',
    "huge-integers": 'pd.DataFrame({"x": pd.Series([10 ** 30, -10 ** 30, 5], dtype=object), "scoring_id": range(3)})',
    "uint64-extremes": 'pd.DataFrame({"x": np.array([0, 2 ** 64 - 1], dtype=np.uint64), "scoring_id": [0, 1]})',
    "lone-surrogates": 'pd.DataFrame({"x": pd.Series(["\\ud800", "a\\udfff", 5], dtype=object), "scoring_id": range(3)})',
    "arrays-in-cells": 'pd.DataFrame({"x": pd.Series([np.array([1.0, 2.0]), np.array([3.0])], dtype=object), "scoring_id": [0, 1]})',
    "duplicate-columns": 'pd.DataFrame([[1.0, 2.0, 0]], columns=["x", "x", "scoring_id"])',
    "mapping-unequal-lengths": '{"x": [50.0, 60.0, 70.0], "scoring_id": [0]}',
    "mapping-of-scalars": '{"x": 5.0, "scoring_id": 0}',
    "list-of-rows": '[[1.0, 0]]',
    "numpy-matrix": 'np.array([[1.0, 0.0]])',
    "none": 'None',
}

# Payloads of a check of the pair ("s", "t").
PAIR_PAYLOADS = {
    "empty-frame": 'pd.DataFrame({"s": pd.Series([], dtype=object), "t": pd.Series([], dtype=float), "scoring_id": pd.Series([], dtype=int)})',
    "one-row": 'pd.DataFrame({"s": ["a"], "t": [99.0], "scoring_id": [0]})',
    "nan-and-infinities": 'pd.DataFrame({"s": ["a", np.nan, "a", "a"], "t": [np.nan, 1.0, np.inf, -np.inf], "scoring_id": range(4)})',
    "huge-integers": 'pd.DataFrame({"s": pd.Series([10 ** 30, "a", 2 ** 63], dtype=object), "t": pd.Series([10 ** 30, 1, -10 ** 30], dtype=object), "scoring_id": range(3)})',
    "lone-surrogates": 'pd.DataFrame({"s": ["\\ud800", "a"], "t": [1.0, 99.0], "scoring_id": [0, 1]})',
    "unhashable-categories": 'pd.DataFrame({"s": pd.Series([["a"], {"b": 1}], dtype=object), "t": [1.0, 2.0], "scoring_id": [0, 1]})',
    "arrays-as-values": 'pd.DataFrame({"s": pd.Series([np.array(["a", "b"]), "a"], dtype=object), "t": pd.Series([np.array([1.0]), 2.0], dtype=object), "scoring_id": [0, 1]})',
    "mapping-source-longer": '{"s": ["a"] * 100, "t": [1.0], "scoring_id": list(range(100))}',
    "mapping-target-longer": '{"s": pd.Series(["a"]), "t": pd.Series([1.0] * 100), "scoring_id": [0]}',
    "mapping-of-frames": '{"s": pd.DataFrame({"a": ["a", "b"]}), "t": pd.DataFrame({"b": [1.0, 2.0]}), "scoring_id": [0, 1]}',
    "list-of-rows": '[["a", 1.0, 0]]',
    "none": 'None',
}

DIST = '{"name": "norm", "parameters": [0.0, 1.0], "p_value": 0.5, "lower": -3.0, "upper": 3.0}'

# How each check kind is built; `c` is the constraint, `check(payload)` runs it.
CHECKS = {
    "online-numeric-range": ("single", """
from service.core.constraints.rostabel import NumericRangeConstraint as Kind
c = Kind()
c.from_json({"id": "k", "kind": "single_column", "columns": ["x"],
             "content": {"ranges": [{"min": 0, "max": 10}, {"min": 20.0, "max": 30.0}]}})
"""),
    "online-numeric-distribution": ("single", """
from service.core.constraints.tivernon import NumericDistributionConstraint as Kind
c = Kind()
c.from_json({"id": "k", "kind": "single_column", "columns": ["x"],
             "content": {"distribution": %s}})
""" % DIST),
    "online-catnum-distribution": ("pair", """
from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint as Kind
c = Kind()
c.from_json({"id": "k", "kind": "two_column", "columns": ["s", "t"],
             "content": {"source_column": "s", "target_column": "t", "distribution": {"a": %s}}})
""" % DIST),
    "batch-catnum-range": ("pair", """
from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint as Kind
c = Kind()
c.from_json({"id": "k", "kind": "two_column", "columns": ["s", "t"],
             "content": {"source_column": "s", "target_column": "t",
                         "ranges": {"a": [{"min": 0, "max": 10, "count": 3}]}}})
"""),
    "batch-catcat-distribution": ("pair", """
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint as Kind
c = Kind()
c.from_json({"id": "k", "kind": "two_column", "columns": ["s", "t"],
             "content": {"source_column": "s", "target_column": "t",
                         "rare_combinations": [{"source_value": "a", "target_values": [99.0, 1]}]}})
"""),
}

RUN_CHECK = """
payload = {payload}
try:
    ids = list(payload["scoring_id"])
except Exception:
    ids = [0]
result = pd.DataFrame({{"scoring_id": ids, "k": 0}})
before = result.copy()
try:
    c._check_violations(payload, result)
except Exception:
    # A refused payload leaves the result as it was.
    pd.testing.assert_frame_equal(result, before)
    raise
assert set(result["k"].unique()) <= {{0, 1, False, True}}
"""


# Columns of unequal length are refused, naming the columns.
UNEQUAL = {"mapping-unequal-lengths": ("'x'", "'scoring_id'"), "mapping-source-longer": ("'s'", "'t'"),
           "mapping-target-longer": ("'s'", "'t'")}


# Payloads a check takes and tells of: lists and dicts are read whole, as
# their text, where keys meet values.
WARNED = {"unhashable-categories": ("column 's' holds lists and dicts mixed", "never as its items")}


def check_cases():
    for kind, (shape, setup) in CHECKS.items():
        payloads = SINGLE_PAYLOADS if shape == "single" else PAIR_PAYLOADS
        for name, payload in payloads.items():
            raises, match = (("ValueError",), UNEQUAL[name]) if name in UNEQUAL else (CLEAN, ())
            if name in WARNED:  # taken, and told (our warnings are errors in the tests)
                raises, match = ("ZerinHalvoWarning",), WARNED[name]
            yield pytest.param(setup + RUN_CHECK.format(payload=payload), raises, match,
                               id=kind + ":" + name)


@pytest.mark.parametrize("code, raises, match", list(check_cases()))
def test_check_with_malformed_payload(code, raises, match):
    judge(outcome_here(code), raises, match)


DRIFT_MODEL = """
from service.core.entity.calvesta import DriftDetectionModel, DriftException
m = DriftDetectionModel("y", ["a"])
m.training_labels = np.array([0, 1])
m.predicted_labels = [0, 1]
"""

PROBABILITIES = {
    "list-of-rows": "[[0.2, 0.8], [0.5, 0.5]]",
    "frame": "pd.DataFrame({'p': [0.2, 0.5], 'q': [0.8, 0.5]})",
    "one-dimensional": "np.array([0.2, 0.8])",
    "empty": "np.array([])",
    "empty-rows": "np.empty((0, 2))",
    "three-dimensional": "np.zeros((2, 2, 2))",
    "texts": "np.array([['a', 'b'], ['c', 'd']])",
    "objects-with-none": "np.array([[None, 0.5], [0.5, 0.5]], dtype=object)",
    "nan-and-infinity": "np.array([[np.nan, 0.5], [np.inf, -np.inf]])",
    "huge-integers": "np.array([[10 ** 30, 0], [0, 1]], dtype=object)",
    "fortran-order-float32": "np.asfortranarray(np.array([[0.2, 0.8], [0.5, 0.5]], dtype=np.float32))",
    "strided-view": "np.array([[0.2, 0.8, 0.0], [0.5, 0.5, 0.0]])[:, :2]",
}

EXPECTED_ROWS = {"two": "2", "array": "np.array([2])", "huge": "10 ** 30", "text": "'2'",
                 "none": "None", "float": "2.0"}

PREDICTIONS = {
    "column-vector": "np.array([[0], [1]])",
    "texts": "np.array(['x', '\\ud800'], dtype=object)",
    "huge-integers": "np.array([10 ** 30, 1], dtype=object)",
    "nan": "np.array([np.nan, 1.0])",
    "list": "[0, 1]",
    "empty": "np.array([])",
}


def drift_model_cases():
    for name, probs in PROBABILITIES.items():
        yield pytest.param(DRIFT_MODEL + "m._validate_score_probabilities(%s, 2)" % probs,
                           id="validate-probabilities:" + name)
        yield pytest.param(DRIFT_MODEL + "m._get_probability_dataframe(%s)" % probs,
                           id="probability-frame:" + name)
        yield pytest.param(DRIFT_MODEL + "m._get_predicted_labels(%s, np.array([1, 0]))" % probs,
                           id="predicted-labels:" + name)
    for name, rows in EXPECTED_ROWS.items():
        yield pytest.param(DRIFT_MODEL + "m._validate_score_probabilities(np.zeros((2, 2)), %s)"
                           % rows, id="expected-rows:" + name)
        yield pytest.param(DRIFT_MODEL + "m._validate_score_predictions(np.zeros(2), %s)" % rows,
                           id="expected-prediction-rows:" + name)
    for name, preds in PREDICTIONS.items():
        yield pytest.param(DRIFT_MODEL + "m._validate_score_predictions(%s, 2)" % preds,
                           id="validate-predictions:" + name)
        yield pytest.param(DRIFT_MODEL + "m._get_predicted_labels(np.eye(2), %s)" % preds,
                           id="predicted-labels-predictions:" + name)
    for name, size in [("zero", "0"), ("negative", "-1"), ("huge", "10 ** 30"),
                       ("array", "np.array([2])"), ("bool", "True"), ("nan", "float('nan')")]:
        yield pytest.param(DRIFT_MODEL + """
score = lambda b: (np.tile([0.5, 0.5], (len(b), 1)), np.zeros(len(b), dtype=int))
m._split_and_score(score, pd.DataFrame({"a": [1.0, 2.0, 3.0]}), %s, False)
""" % size, id="batch-size:" + name)
    for name, result in [("frame-probabilities", "(pd.DataFrame(np.full((len(b), 2), 0.5)), np.zeros(len(b), dtype=int))"),
                         ("one-item", "(np.full((len(b), 2), 0.5),)"),
                         ("generator", "iter([np.full((len(b), 2), 0.5), np.zeros(len(b), dtype=int)])"),
                         ("rows-short", "(np.full((1, 2), 0.5), np.zeros(1, dtype=int))")]:
        yield pytest.param(DRIFT_MODEL + """
score = lambda b: %s
m._split_and_score(score, pd.DataFrame({"a": [1.0, 2.0, 3.0]}), 2, False)
""" % result, id="score-output:" + name)
    for name, frame in [("empty", "pd.DataFrame({'a': [], 'y': []})"),
                        ("one-row", "pd.DataFrame({'a': [1.0], 'y': [1]})"),
                        ("infinite-features", "pd.DataFrame({'a': [np.inf] * 20, 'y': [0, 1] * 10})"),
                        ("surrogate-labels", "pd.DataFrame({'a': np.arange(20.0), 'y': ['\\ud800', 'b'] * 10})")]:
        yield pytest.param(DRIFT_MODEL + """
score = lambda b: (np.tile([0.5, 0.5], (len(b), 1)), np.zeros(len(b), dtype=int))
m.generate(score, %s, optimise=False, progress_bar=False)
""" % frame, id="generate:" + name)
    for name, args in [("properties-list", "None, None, ['x'], where"),
                       ("properties-surrogate", "None, None, {'\\ud800': '\\udfff'}, where"),
                       ("constraints-nan", "None, {'a': float('nan'), 'b': [np.inf]}, None, where"),
                       ("path-array", "None, None, None, np.array(['x'])"),
                       ("file-name-surrogate", "None, None, None, where, '\\ud800.tar.gz'")]:
        yield pytest.param(DRIFT_MODEL + """
import tempfile
with tempfile.TemporaryDirectory() as where:
    DriftDetectionModel.create_model_tar(%s)
""" % args, id="archive:" + name)


@pytest.mark.parametrize("code", list(drift_model_cases()))
def test_drift_model_with_malformed_input(code):
    judge(outcome_here(code), CLEAN + ("Exception", "DriftException"))


REQUEST = """
from sklearn.linear_model import LogisticRegression
from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig, TrainingStats
from zerin_halvo_utils.explainability.explainers.explainer import Explainer
FEATURES = ["age", "income", "city"]
rng = np.random.RandomState(2)
df = pd.DataFrame({"age": rng.randint(18, 70, 120).astype(float),
                   "income": rng.normal(50, 10, 120).round(2),
                   "city": rng.choice(["north", "south", "east"], 120)})
label = ((df.age > 40) ^ (df.city == "south")).astype(int)
stats = TrainingStats.from_frame(df.assign(label=label), FEATURES, ["city"], "label")
cities = stats.cat_cols_encoding_map[2]

def encode(frame):
    x = frame[FEATURES].copy()
    x["city"] = x["city"].map(lambda c: cities.index(c) if c in cities else 0)
    return x.to_numpy(dtype=float)

clf = LogisticRegression(max_iter=2000).fit(encode(df), label)
cfg = ExplainConfig(FEATURES, ["city"], training_stats=stats, perturbations_count=50,
                    features_count=3)
rows = df.iloc[[1, 2]].copy()
rows["prediction"] = clf.predict(encode(rows))
rows["probability"] = [list(p) for p in clf.predict_proba(encode(rows))]

class Scores(dict):
    def __call__(self, frame):
        return {"prediction": clf.predict(encode(frame)).tolist(),
                "probability": clf.predict_proba(encode(frame))}

scores = Scores({"predictions": [1, 0] * 25, "probabilities": [[0.4, 0.6], [0.7, 0.3]] * 25})

def explain(data_rows, response):
    records = Explainer(cfg).explain(data_rows, response)
    # one list per explainer, one record per row, each an explanation or an error record
    assert all(len(r) == len(data_rows) for r in records)
    return records
"""

RANGES = """
from zerin_halvo_utils.drift.batch.constraints.quennick import Range, merge_ranges
"""

INDIRECT_BIAS = """
from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil as U
INPUTS = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}
data = pd.DataFrame({"sex": ["m"] * 6 + ["f"] * 2, "income": [10.0, 30, 35, 40, 50, 60, 70, 80],
                     "city": list("nnsseewn"), "y": [1, 0, 1, 1, 0, 0, 1, 1]})

def config(correlations, groups=("m",)):
    return {"parameters": {"features": [{"feature": "sex", "correlated_minority": [
        {"feature_value": g, "correlations": correlations} for g in groups]}]}}

CITY = [{"feature": "city", "values": [{"feature_value": "s"}]}]
"""

CONSTRAINT_SET = """
from service.core.constraints.entity import DataConstraintSet
s = DataConstraintSet()
"""

CALLS = [
    # Explanation requests: a list of records per explainer, or a refusal.
    ("explain:one-row", REQUEST + "explain(rows.iloc[:1], scores)"),
    ("explain:no-rows", REQUEST + "explain(rows.iloc[:0], scores)"),
    ("explain:nan-and-infinite-features", REQUEST + "explain(rows.assign(age=[np.nan, np.inf]), scores)"),
    ("explain:surrogate-category", REQUEST + "explain(rows.assign(city=['\\ud800', 'north']), scores)"),
    ("explain:huge-integers", REQUEST + "explain(rows.assign(age=pd.Series([10 ** 30, 5], dtype=object, index=rows.index)), scores)"),
    ("explain:probability-as-array", REQUEST + "explain(rows.assign(probability=[np.array([0.5, 0.5])] * 2), scores)"),
    ("explain:probability-as-scalar", REQUEST + "explain(rows.assign(probability=[0.5, 0.5]), scores)"),
    ("explain:scores-as-frame", REQUEST + "explain(rows, pd.DataFrame({'predictions': [1, 0], 'probabilities': [[0.5, 0.5]] * 2}))"),
    ("explain:scores-as-arrays", REQUEST + "explain(rows, Scores({'predictions': np.array([1, 0] * 25), 'probabilities': np.full((50, 2), 0.5)}))"),
    ("explain:ragged-probabilities", REQUEST + "explain(rows, Scores({'predictions': [1, 0] * 25, 'probabilities': [[0.5, 0.5], [1.0]] * 25}))"),
    ("explain:scores-too-short", REQUEST + "explain(rows, Scores({'predictions': [1], 'probabilities': [[0.5, 0.5]]}))"),
    ("explain:duplicate-row-labels", REQUEST + "explain(pd.concat([rows, rows]), scores)"),
    ("explain:missing-feature-column", REQUEST + "explain(rows.drop(columns='income'), scores)"),
    ("explain:rows-as-dict", REQUEST + "explain(rows.to_dict('list'), scores)"),
    # Numeric ranges and their merge.
    ("ranges:nan-bounds", RANGES + "merge_ranges([Range((np.nan, 1), 1), Range((0, np.nan), 2)])"),
    ("ranges:infinite-bounds", RANGES + "merge_ranges([Range((-np.inf, 1), 1), Range((0, np.inf), 2)])"),
    ("ranges:huge-integers", RANGES + "merge_ranges([Range((0, 10 ** 30), 1), Range((5, 10 ** 31), 2)], is_integer=True)"),
    ("ranges:array-bounds", RANGES + "merge_ranges([Range((np.array([1, 2]), 3), 1), Range((0, 1), 1)])"),
    ("ranges:dicts-for-ranges", RANGES + "merge_ranges([{'min': 0, 'max': 1, 'count': 1}] * 2)"),
    ("ranges:array-buffer", RANGES + "merge_ranges([Range((0, 1), 1), Range((2, 3), 1)], buffer=np.array([0.1, 0.2]))"),
    # Online indirect-bias helpers.
    ("indirect-bias:one-row", INDIRECT_BIAS + "U.compute_correlated_attr_distribution(data.iloc[:1], config(CITY), INPUTS, 'sex', 'm')"),
    ("indirect-bias:nan-group", INDIRECT_BIAS + "U.compute_correlated_attr_distribution(data.assign(sex=[np.nan] * 8), config(CITY, (np.nan,)), INPUTS, 'sex', np.nan)"),
    ("indirect-bias:group-as-array", INDIRECT_BIAS + "U.compute_correlated_attr_distribution(data, config(CITY), INPUTS, 'sex', np.array(['m', 'f']))"),
    ("indirect-bias:frame-as-value", INDIRECT_BIAS + "U.compute_correlated_attr_distribution(data, config([{'feature': 'city', 'values': [{'feature_value': data}]}]), INPUTS, 'sex', 'm')"),
    ("indirect-bias:range-of-texts", INDIRECT_BIAS + "U.compute_correlated_attr_distribution(data, config([{'feature': 'income', 'values': [{'feature_value': ['a', '\\ud800']}]}]), INPUTS, 'sex', 'm')"),
    ("indirect-bias:infinite-range", INDIRECT_BIAS + "U.compute_correlated_attr_distribution(data, config([{'feature': 'income', 'values': [{'feature_value': [-np.inf, np.inf]}]}]), INPUTS, 'sex', 'm')"),
    ("indirect-bias:config-lists-for-dicts", INDIRECT_BIAS + "U.compute_correlated_attr_distribution(data, {'parameters': [[1]]}, INPUTS, 'sex', 'm')"),
    ("indirect-bias:labels-as-scalar", INDIRECT_BIAS + "U.compute_correlated_attr_distribution(data, config(CITY), dict(INPUTS, favourable_class=1), 'sex', 'm')"),
    ("indirect-bias:range-text-array", INDIRECT_BIAS + "U.get_numerical_range(np.array(['1-2']))"),
    ("indirect-bias:numeric-value-nan", INDIRECT_BIAS + "U.get_numeric_value(float('nan'))"),
    ("indirect-bias:formatted-huge", INDIRECT_BIAS + "U.get_formatted_range([10 ** 400, float('inf')])"),
    ("indirect-bias:distinct-empty", INDIRECT_BIAS + "U.get_distinct_attribute_values(data.iloc[:0], 'income')"),
    # Stored constraint sets.
    ("constraint-set:columns-as-text", CONSTRAINT_SET + "s.from_json({'columns': 'abc'})"),
    ("constraint-set:none-entries", CONSTRAINT_SET + "s.from_json({'columns': [None], 'constraints': [None]})"),
    ("constraint-set:surrogate-name", CONSTRAINT_SET + "s.from_json({'constraints': [{'name': '\\ud800', 'id': 'x', 'kind': 'single_column', 'columns': ['a'], 'content': {}}]})"),
    ("constraint-set:content-as-list", CONSTRAINT_SET + "s.from_json({'constraints': [{'name': 'numeric_range_constraint', 'id': 'x', 'kind': 'single_column', 'columns': ['a'], 'content': [1, 2]}]})"),
    ("constraint-set:frame", CONSTRAINT_SET + "s.from_json(pd.DataFrame({'columns': [1]}))"),
]


@pytest.mark.parametrize("code", [pytest.param(code, id=name) for name, code in CALLS])
def test_entry_point_with_malformed_input(code):
    judge(outcome_here(code), CLEAN)


# ---------------------------------------------------------------------------
# Partial sets combined on the executors: the merger's scale, parts and
# records, and row counts beyond 64 bits
# ---------------------------------------------------------------------------

MERGER = """
import pickle
import pyarrow as pa
from zerin_halvo_utils.drift.batch.constraints.brenhold import (
    PartialSetMerger, PartialSets, UnifiedConstraintLearner as U)

def sets(parts, payloads=None, part_type=pa.int64(), payload_type=pa.binary()):
    if payloads is None:
        payloads = [pickle.dumps([])] * len(parts)
    return pa.RecordBatch.from_arrays([pa.array(parts, part_type), pa.array(payloads, payload_type)],
                                      names=["part", "records"])
"""

MERGE_REPRODUCTIONS = [
    pytest.param(MERGER + """
m = PartialSetMerger(2)
m.scale = 0
m(iter([sets([0])]))
""", ("ValueError",), ("'scale'",), id="1-merger-scale-set-to-zero"),

    pytest.param(MERGER + """
# The state Spark ships, with a scale of 0 in it.
m = PartialSetMerger(2)
m.__dict__["scale"] = 0
pickle.loads(pickle.dumps(m))(iter([sets([0])]))
""", ("ValueError",), ("'scale'",), id="1-merger-scale-zero-in-pickled-state"),

    pytest.param(MERGER + """
m = PartialSetMerger(2)
m.__dict__["scale"] = 0
m(iter([sets([0])]))
""", ("ValueError",), ("'scale'",), id="1-merger-scale-zero-in-instance-dict"),

    pytest.param(MERGER + """
rec = {"rostabel": '[{"x_buckets":0,"counts":9223372036854775807}]'}
assert U.combine_records([rec, rec]) == [
    {"rostabel": '[{"x_buckets":0.0,"counts":18446744073709551614}]'}]
""", None, (), id="3-row-counts-past-64-bits"),

    pytest.param(MERGER + """
PartialSetMerger(1.5)(iter([sets([0, 1])]))
""", ("TypeError",), ("'scale'", "float"), id="4-merger-scale-float"),

    pytest.param(MERGER + """
PartialSetMerger(2)(iter([sets([None, 1])]))
""", ("TypeError",), ("'part'", "NoneType"), id="4-merger-null-part"),
]


@pytest.mark.parametrize("code, raises, match", MERGE_REPRODUCTIONS)
def test_reported_merge_reproduction(code, raises, match):
    judge(outcome_in_fresh_process(code), raises, match)


def merge_calls():
    for name, scale in [("nan", "float('nan')"), ("inf", "float('inf')"), ("huge", "2 ** 80"),
                        ("bool", "True"), ("none", "None"), ("text", "'2'"), ("negative", "-1"),
                        ("array", "np.array([2, 3])")]:
        yield "merger:scale-" + name, MERGER + "PartialSetMerger(%s)(iter([sets([0])]))" % scale
        yield "merger:scale-set-" + name, MERGER + "m = PartialSetMerger(2); m.scale = %s" % scale
        yield ("merger:scale-restored-" + name,
               MERGER + "PartialSetMerger(2).__setstate__({'scale': %s})" % scale)
    for name, call in [
        ("state-not-dict", "PartialSetMerger(2).__setstate__([2])"),
        ("state-without-scale", "PartialSetMerger(2).__setstate__({})"),
        ("scale-deleted", "m = PartialSetMerger(2); del m.__dict__['scale']; m(iter([sets([0])]))"),
        ("part-float", "PartialSetMerger(2)(iter([sets([0.5], part_type=pa.float64())]))"),
        ("part-text", "PartialSetMerger(2)(iter([sets(['0'], part_type=pa.string())]))"),
        ("part-beyond-64-bits", "PartialSetMerger(2)(iter([sets([2 ** 64 - 1], part_type=pa.uint64())]))"),
        ("records-null", "PartialSetMerger(2)(iter([sets([0], [None])]))"),
        ("records-text", "PartialSetMerger(2)(iter([sets([0], ['x'], payload_type=pa.string())]))"),
        ("records-not-pickled", "PartialSetMerger(2)(iter([sets([0], [b'junk'])]))"),
        ("records-pickled-dict", "PartialSetMerger(2)(iter([sets([0], [pickle.dumps({'a': 1})])]))"),
        ("records-pickled-none-records", "PartialSetMerger(2)(iter([sets([0], [pickle.dumps([None])])]))"),
        ("batch-not-record-batch", "PartialSetMerger(2)(iter([{'part': [0]}]))"),
        ("batch-one-column", "PartialSetMerger(2)(iter([pa.RecordBatch.from_arrays([pa.array([0])], names=['part'])]))"),
        ("batches-none", "PartialSetMerger(2)(None)"),
        ("sets-learner-none", "PartialSets(None)"),
        ("sets-learner-replaced", "s = PartialSets.__new__(PartialSets); s.__dict__['learner'] = 3; s(iter([]))"),
        ("rostabel-counts-text", "U.combine_records([{'rostabel': '[{\"x\": 0, \"counts\": \"3\"}]'}])"),
        ("rostabel-counts-float", "U.combine_records([{'rostabel': '[{\"x\": 0, \"counts\": 1.5}]'}])"),
        ("rostabel-no-counts", "U.combine_records([{'rostabel': '[{\"x\": 0}]'}])"),
        ("rostabel-only-counts", "U.combine_records([{'rostabel': '[{\"counts\": 3}]'}])"),
        ("rostabel-index-null", "U.combine_records([{'rostabel': '[{\"x\": null, \"counts\": 3}]'}])"),
        ("rostabel-index-infinite", "U.combine_records([{'rostabel': '[{\"x\": Infinity, \"counts\": 3}]'}])"),
        ("rostabel-not-a-list", "U.combine_records([{'rostabel': '{\"x\": 0, \"counts\": 3}'}])"),
        ("rostabel-list-of-numbers", "U.combine_records([{'rostabel': '[1, 2]'}])"),
        ("lorvane-count-huge", "U.combine_records([{'lorvane': {'source_column': 'c', 'target_column': 'x', 'ranges': {'a': [{'min': 0, 'max': 1, 'count': 10 ** 30}] * 2}}}])"),
        ("lorvane-count-float", "U.combine_records([{'lorvane': {'source_column': 'c', 'target_column': 'x', 'ranges': {'a': [{'min': 0, 'max': 1, 'count': 1.5}]}}}])"),
        ("mirrowen-row-count-huge", "U.combine_records([{'mirrowen': {'source_column': 'c', 'target_column': 'd', 'src_unique_counts': {'a': 2 ** 70}, 'trgt_unique_counts': {'u': 2 ** 70}, 'actual_joint_counts': {'a': {'u': 2 ** 70}}, 'row_count': 2 ** 70}}] * 2)"),
        ("mirrowen-count-none", "U.combine_records([{'mirrowen': {'source_column': 'c', 'target_column': 'd', 'src_unique_counts': {'a': None}, 'trgt_unique_counts': {}, 'actual_joint_counts': {}, 'row_count': 1}}])"),
    ]:
        yield "merger:" + name, MERGER + call


@pytest.mark.parametrize("code", [pytest.param(code, id=name) for name, code in merge_calls()])
def test_merge_entry_point_with_malformed_input(code):
    judge(outcome_here(code), CLEAN)


# ---------------------------------------------------------------------------
# Stored constraint documents with nested fields of the wrong form: refused
# when they are read, naming the constraint id and the path of the field
# ---------------------------------------------------------------------------

STORED_REPRODUCTIONS = [
    pytest.param("""
from service.core.constraints.rostabel import NumericRangeConstraint
c = NumericRangeConstraint()
c.from_json({"id": "r1", "kind": "single_column", "columns": ["x"],
             "content": {"ranges": [{"min": None, "max": 10, "count": 3}]}})
c.check_violations(pd.DataFrame({"x": [1.0, 50.0], "scoring_id": [0, 1]}),
                   pd.DataFrame({"scoring_id": [0, 1], "r1": 0}))
""", ("TypeError",), ("constraint 'r1': content 'ranges' item 0 'min' must be a number, not NoneType",),
        id="5-range-bound-none"),
]


@pytest.mark.parametrize("code, raises, match", STORED_REPRODUCTIONS)
def test_reported_stored_document_reproduction(code, raises, match):
    judge(outcome_in_fresh_process(code), raises, match)


def stored_set(name, kind, columns, content):
    return CONSTRAINT_SET + "s.from_json({{'constraints': [{!r}]}})".format(
        {"name": name, "id": "bad", "kind": kind, "columns": columns, "content": content})


def stored_batch(module, cls, kind, columns, content):
    return ("from zerin_halvo_utils.drift.batch.constraints.{} import {} as Kind\n"
            "Kind().from_json({!r})").format(module, cls, {"id": "bad", "kind": kind, "columns": columns,
                                                         "content": content})


ONE_RANGE = {"min": 0, "max": 1}
STORED_DOCUMENTS = [
    ("range-max-text", stored_set("numeric_range_constraint", "single_column", ["x"],
                                  {"ranges": [{"min": 0, "max": "10"}]}), "'ranges' item 0 'max'"),
    ("range-count-list", stored_set("numeric_range_constraint", "single_column", ["x"],
                                    {"ranges": [{"min": 0, "max": 1, "count": [3]}]}), "'count'"),
    ("range-column-none", stored_set("numeric_range_constraint", "single_column", [None],
                                     {"ranges": [{"min": 0, "max": 1}]}), "'columns' item 0"),
    ("range-columns-empty", stored_set("numeric_range_constraint", "single_column", [],
                                       {"ranges": [{"min": 0, "max": 1}]}), "'columns' has no item 0"),
    ("distribution-lower-missing", stored_set("numeric_distribution_constraint", "single_column", ["x"],
                                              {"distribution": {"name": "norm", "upper": 1.0}}),
     "'distribution' has no 'lower'"),
    ("distribution-parameters-dict", stored_set(
        "numeric_distribution_constraint", "single_column", ["x"],
        {"distribution": {"lower": 0, "upper": 1, "parameters": {"loc": 0}}}), "'parameters'"),
    ("catnum-distribution-entry-list", stored_set(
        "catnum_distribution_constraint", "two_column", ["s", "t"],
        {"source_column": "s", "target_column": "t", "distribution": {"a": [0, 1]}}),
     "'distribution' of 'a'"),
    ("catnum-distribution-source-int", stored_set(
        "catnum_distribution_constraint", "two_column", ["s", "t"],
        {"source_column": 1, "target_column": "t", "distribution": {"a": {"lower": 0, "upper": 1}}}),
     "'source_column'"),
    ("catnum-distribution-surrogate-key", stored_set(
        "catnum_distribution_constraint", "two_column", ["s", "t"],
        {"source_column": "s", "target_column": "t", "distribution": {"\ud800": {"lower": 0}}}),
     "has no 'upper'"),
    ("categorical-count-none", stored_batch("sallowmere", "CategoricalDistributionConstraint",
                                            "single_column", ["c"],
                                            {"frequency_distribution": {"a": None}}),
     "'frequency_distribution' of 'a'"),
    ("catnum-range-bound-dict", stored_batch("lorvane", "CategoricalNumericRangeConstraint", "two_column",
                                             ["s", "t"], {"ranges": {"a": [{"min": {}, "max": 1}]}}),
     "'ranges' of 'a' item 0 'min'"),
    ("catnum-range-columns-short", stored_batch("lorvane", "CategoricalNumericRangeConstraint",
                                                "two_column", ["s"], {"ranges": {"a": [ONE_RANGE]}}),
     "'columns' has no item 1"),
    ("catcat-target-values-none", stored_batch(
        "mirrowen", "CatCatDistributionConstraint", "two_column", ["s", "t"],
        {"source_column": "s", "target_column": "t",
         "rare_combinations": [{"source_value": "a", "target_values": None}]}), "'target_values'"),
    ("catcat-names-missing", stored_batch(
        "mirrowen", "CatCatDistributionConstraint", "two_column", ["s", "t"],
        {"rare_combinations": [{"source_value": "a", "target_values": ["b"]}]}),
     "has no 'source_column'"),
]


@pytest.mark.parametrize("code, words", [pytest.param(code, words, id=name)
                                         for name, code, words in STORED_DOCUMENTS])
def test_stored_document_with_nested_field_of_wrong_form(code, words):
    judge(outcome_here(code), ("TypeError", "KeyError", "IndexError"), ("constraint 'bad'", words))
