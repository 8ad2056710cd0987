"""A set meets the rows it learned from, in every form of them.

Every entry point that learns (the online kinds' learn_constraints, the drift
trainer, the Spark learners) learns from one form of a column, and the set
it learns checks every form of the same values: each cell gives the flags
that the plain column, learned and checked as itself, gets. The values
include numbers a form does not hold exactly (0.1 in float32 or float16,
where the number a float writes is the one read), NaN that pyarrow holds as
a value (not a null), and whole numbers at 2**53."""
import copy
import io
import json

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute  # noqa: F401 (pa.compute)
import pytest

from service.core.constraints.column import DataColumn as OnlineColumn
from service.core.constraints.constants import ColumnType as OnlineType
from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.tivernon import NumericDistributionConstraint
from test_value_forms_entries import kind_name, readable_document
from zerin_halvo_utils import column_forms
from zerin_halvo_utils.drift.batch.constraints import lorvane, mirrowen, sallowmere

N = 60
FRACTIONS = [0.1, 0.2, 1.5, 0.7, 0.3]
BIG = 2 ** 53
# Training values, and payload values: those learned and a few others.
CASES = {
    # (every payload value is the number its float16 and float32 write)
    "fractions": ((FRACTIONS * N)[:N], FRACTIONS + [0.15, 7.25, 0.11, 0.2]),
    "whole at 2**53": ([BIG - i % 4 for i in range(N)], [BIG, BIG - 1, BIG - 3, BIG - 9, 2 ** 52, BIG]),
    "fractions and NaN": (([float("nan")] + FRACTIONS * N)[:N], [0.1, float("nan"), 1.5, 7.25, 0.3, 0.2]),
}
NUMBER_CASES = list(CASES)
# Times of a zoned column: the same instants in every zone and as ISO texts.
BERLIN_TIMES = ["2024-01-01 00:00", "2024-01-02 10:30", "2024-07-01 00:00"]
CASES["zoned times"] = ((BERLIN_TIMES * N)[:N], BERLIN_TIMES + ["2024-01-01 01:00", None])


def zoned_forms(plain):
    utc = plain.dt.tz_convert("UTC")
    return {"Europe/Berlin": plain, "UTC": utc, "America/New_York": plain.dt.tz_convert("America/New_York"),
            "objects": plain.astype(object), "timestamp[pyarrow]": utc.astype(pd.ArrowDtype(pa.timestamp("ns", "UTC"))),
            "csv read by pyarrow": pd.read_csv(io.StringIO(pd.DataFrame({"x": plain}).to_csv(index=False)),
                                               engine="pyarrow")["x"],
            "json's iso texts": utc.dt.strftime("%Y-%m-%dT%H:%M:%S.000Z").astype(object).where(plain.notna(), None)}


def csv_read_back(column):
    """The column written to CSV and read back, as a user's file gives it."""
    return pd.read_csv(io.StringIO(pd.DataFrame({"x": column}).to_csv(index=False)))["x"]


def arrow(values, arrow_type):
    """A pyarrow-backed column that holds NaN as a value, not as a null."""
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(values, arrow_type, from_pandas=False)))


def forms(case, values):
    plain = plain_column(case, values)
    if case == "zoned times":
        return zoned_forms(plain)
    if case == "whole at 2**53":
        return {"int64": plain, "uint64": plain.astype("uint64"), "Int64": plain.astype("Int64"),
                "int64[pyarrow]": plain.astype(pd.ArrowDtype(pa.int64())),
                "objects": plain.astype(object), "float64": plain.astype("float64"),
                "category": plain.astype("category"), "csv": csv_read_back(plain)}
    out = {"float64": plain, "float32": plain.astype("float32"), "float16": plain.astype("float16"),
           "longdouble": plain.astype(np.longdouble), "objects": plain.astype(object),
           "category": plain.astype("category"), "csv of float32": csv_read_back(plain.astype("float32")),
           "float[pyarrow]": arrow(values, pa.float32()), "double[pyarrow]": arrow(values, pa.float64())}
    if case == "fractions":
        out["Float32"] = plain.astype("Float32")
        # numpy's float32 scalars held as objects: the numbers they write
        out["float32 objects"] = pd.Series(list(plain.to_numpy(np.float32)), dtype=object)
    return out


def plain_column(case, values):
    if case == "zoned times":
        return pd.Series(pd.to_datetime(values)).dt.tz_localize("Europe/Berlin")
    return pd.Series(np.array(values, dtype="int64" if case == "whole at 2**53" else "float64"))


def training_frame(x):
    n = len(x)
    return pd.DataFrame({"x": x, "s": ["uv"[i % 2] for i in range(n)],
                         "t": [float(i % 7) * 1.5 + i / 10 for i in range(n)], "y": [i % 2 for i in range(n)]})


def payload_frame(x, names=("x", "s", "t")):
    n = len(x)
    base = {"x": x.reset_index(drop=True), "s": ["uvw"[i % 3] for i in range(n)],
            "t": [(1.0, 50.0, 3.0, -40.0, 2.0)[i % 5] for i in range(n)]}
    return pd.DataFrame({name: base[key] for name, key in zip(names, ("x", "s", "t"))})


def flags_of(constraint, payload):
    """The flags a check of the payload gives (and the payload unchanged)."""
    payload = payload.assign(scoring_id=range(len(payload)))
    result = pd.DataFrame({"scoring_id": range(len(payload)), constraint.id: 0}, index=payload.index)
    before = payload.copy()
    constraint.check_violations(payload, result)
    pd.testing.assert_frame_equal(payload, before)
    return [int(v) for v in result[constraint.id]]


def holds_nan_values(column):
    """pyarrow floats holding NaN as a value: not a missing value, as the
    plain column's NaN is."""
    return column.dtype.kind == "f" and isinstance(column.dtype, pd.ArrowDtype) and bool(
        pa.compute.any(pa.compute.is_nan(pa.array(column.array))).as_py())


def table(case, learn, check):
    """For each training form and each payload form: check(learn(training
    form), payload form) equals check(learn(plain), payload form), which for
    a payload form that holds the plain column's values is check(learn(plain),
    plain); the differing cells, by their forms."""
    train, payload = CASES[case]
    plain_set = learn(plain_column(case, train))
    expected = check(plain_set, plain_column(case, payload))
    assert any(any(f) for f in expected), expected  # the payload meets something to flag
    payloads = forms(case, payload)
    expected_of = {}
    differing = []
    for checked_form, values in payloads.items():
        expected_of[checked_form] = check(plain_set, values)
        if not holds_nan_values(values) and expected_of[checked_form] != expected:
            differing.append("learned on the plain column, checked on {}: {} (plain: {})".format(
                checked_form, expected_of[checked_form], expected))
    for learned_form, column in forms(case, train).items():
        learned = learn(column)
        for checked_form, values in payloads.items():
            got = check(learned, values)
            if got != expected_of[checked_form]:
                differing.append("learned on {}, checked on {}: {} (learned on plain: {})".format(
                    learned_form, checked_form, got, expected_of[checked_form]))
    return differing


# ---------------------------------------------------------------------------
# The online kinds' own learning
# ---------------------------------------------------------------------------

def online_column(frame, name, column_type):
    """The column statistics, taken as the constraint manager takes them (of
    numbers held as a category, as the trainer hands them on: as floats)."""
    column = OnlineColumn(name, column_type)
    values = column_forms.plain_form(column_forms.written_form(frame[name]))
    if column_type is not OnlineType.CATEGORICAL and values.dtype == "category":
        values = values.astype("float64")
    column.compute_stats(values)
    return column


ONLINE_KINDS = [(NumericRangeConstraint, "x"), (NumericDistributionConstraint, "x"),
                (CategoricalNumericDistributionConstraint, "s"),
                (CategoricalNumericDistributionConstraint, "x_source")]


def online_learn(column, kinds=ONLINE_KINDS):
    """The online kinds learned on a training frame of `column` as x: each a
    kind of x alone, or of a source ("s", or x itself) and a target."""
    frame = training_frame(column)
    x = lambda: online_column(frame, "x", OnlineType.NUMERIC_CONTINUOUS)
    columns = {"x": lambda: [x()],
               "s": lambda: [online_column(frame, "s", OnlineType.CATEGORICAL), x()],
               "x_source": lambda: [online_column(frame, "x", OnlineType.CATEGORICAL),
                                    online_column(frame, "t", OnlineType.NUMERIC_CONTINUOUS)]}
    learned = []
    for make, role in kinds:
        c = make()
        c.learn_constraints(*columns[role](), frame)
        learned.append(c)
    return learned


def each_flags(learned, values):
    return [flags_of(c, payload_frame(values)) for c in learned]


@pytest.mark.parametrize("case", NUMBER_CASES)
def test_online_kinds_learning(case):
    assert not table(case, online_learn, each_flags)


def online_source_learn(column):
    """The online categorical-numeric kind learned with `column` as its source."""
    frame = training_frame(column)
    c = CategoricalNumericDistributionConstraint()
    c.learn_constraints(online_column(frame, "x", OnlineType.CATEGORICAL),
                        online_column(frame, "t", OnlineType.NUMERIC_CONTINUOUS), frame)
    return [c]


def test_online_keys_of_zoned_times_meet_the_same_instants_in_every_form():
    assert not table("zoned times", online_source_learn, each_flags)


def test_online_bounds_and_keys_are_written_numbers():
    """What float32 learns is stored as the numbers the floats write."""
    learned = online_learn(pd.Series(np.array((FRACTIONS * N)[:N], dtype="float32")))
    ranges = learned[0].to_json()["content"]["ranges"]
    assert {r["min"] for r in ranges} <= set(FRACTIONS), ranges
    keys = learned[3].to_json()["content"]["distribution"]
    assert set(keys) == set(FRACTIONS), keys


def narrow_held_forms(values, dtype):
    """The floats of `dtype` in each form that holds them as such floats."""
    floats = np.array(values, dtype=dtype)
    out = {dtype: pd.Series(floats), "objects": pd.Series(list(floats), dtype=object)}
    if dtype == "float32":
        out["Float32"] = pd.Series(floats, dtype="Float32")
        out["float[pyarrow]"] = arrow(floats, pa.float32())
    return out


@pytest.mark.parametrize("dtype", ["float32", "float16"])
def test_online_kinds_learned_on_the_widened_floats(dtype):
    """A set learned on astype(float) of narrow floats (the doubles they
    widen to, 0.10000000149011612 for float32's 0.1) flags none of those
    floats' own rows, and gives every form of narrow floats the flags of
    their widened twin."""
    train, payload = CASES["fractions"]
    widened = pd.Series(np.array(train, dtype=dtype).astype(np.float64))
    learned = online_learn(widened)
    keys = learned[3].to_json()["content"]["distribution"]
    assert float(np.array(0.1, dtype)) in keys, keys  # learned as widened
    for values in (train, payload):
        expected = each_flags(learned, pd.Series(np.array(values, dtype=dtype).astype(np.float64)))
        for form, column in narrow_held_forms(values, dtype).items():
            assert each_flags(learned, column) == expected, form


def test_whole_numbers_float64_would_merge_learn_alike_in_every_dtype():
    """Whole numbers from 2**53 that float64 would merge (2**53 and 2**53 + 1)
    are learned alike whatever holds them, whole Decimal objects as the ints
    they are: the same stored set, or for the online range (whose ranges
    would flag their own rows) the same refusal."""
    from decimal import Decimal
    plain = pd.Series([BIG + i % 4 for i in range(N)], dtype="int64")
    forms = {"int64": plain, "uint64": plain.astype("uint64"), "Int64": plain.astype("Int64"),
             "int64[pyarrow]": plain.astype(pd.ArrowDtype(pa.int64())), "objects": plain.astype(object),
             "Decimal objects": pd.Series([Decimal(int(v)) for v in plain], dtype=object)}

    def learned(column):
        out = []
        for make, role in [(NumericRangeConstraint, "x"), (NumericDistributionConstraint, "x"),
                           (CategoricalNumericDistributionConstraint, "s"),
                           (CategoricalNumericDistributionConstraint, "x_source")]:
            try:
                c = next(iter(online_learn(column, [(make, role)])))
                out.append(json.dumps(c.to_json()["content"], sort_keys=True))
            except (TypeError, ValueError) as error:
                out.append(type(error).__name__)
        return out

    expected = learned(plain)
    assert expected[0] == "ValueError" and "ValueError" not in expected[1:], expected
    for form, column in forms.items():
        assert learned(column) == expected, form


# ---------------------------------------------------------------------------
# The drift trainer (through the constraint manager)
# ---------------------------------------------------------------------------

KINDS = {kind_name(k): k for k in (
    NumericRangeConstraint, NumericDistributionConstraint, CategoricalNumericDistributionConstraint,
    sallowmere.CategoricalDistributionConstraint, lorvane.CategoricalNumericRangeConstraint,
    mirrowen.CatCatDistributionConstraint)}


def trainer_learn(categorical):
    def learn(column):
        from zerin_halvo_utils.drift.nettlebry import DriftTrainer
        frame = training_frame(column)
        trainer = DriftTrainer(frame, {
            "problem_type": "binary", "label_column": "y", "feature_columns": ["x", "s", "t"],
            "categorical_columns": ["s", "x"] if categorical else ["s"],
            "check_for_ddm_quality": False})
        trainer.learn_constraints(progress_bar=False)
        documents = [d for d in trainer.constraints.to_json()["constraints"] if "x" in d["columns"]]
        assert documents
        return sorted(documents, key=lambda d: (d["name"], d["columns"]))
    return learn


def documents_flags(documents, values):
    out = []
    for document in documents:
        klass = KINDS[document["name"]]
        c = klass()
        c.from_json(copy.deepcopy(readable_document(klass, document)))
        out.append((document["name"], flags_of(c, payload_frame(values))))
    return out


@pytest.mark.parametrize("categorical", [False, True], ids=["x numeric", "x categorical"])
@pytest.mark.parametrize("case", NUMBER_CASES)
def test_drift_trainer_learning(case, categorical):
    assert not table(case, trainer_learn(categorical), documents_flags)


# ---------------------------------------------------------------------------
# The Spark learners
# ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def spark_sets(spark):
    """Both learners, each run once on a frame holding the fractions as
    FloatType and as DoubleType, categorical (c_) and numeric (n_)."""
    from pyspark.sql import types as T
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner
    train, _ = CASES["fractions"]
    # (a whole float past 2**24, whose text the JVM writes with a digit more)
    train = train[:-2] + [227112860.0] * 2
    rows = [(v, v, v, v, "uv"[i % 2], float(i % 7) * 1.5 + i / 10) for i, v in enumerate(train)]
    schema = T.StructType([T.StructField("c_f", T.FloatType()), T.StructField("c_d", T.DoubleType()),
                           T.StructField("n_f", T.FloatType()), T.StructField("n_d", T.DoubleType()),
                           T.StructField("s", T.StringType()), T.StructField("t", T.DoubleType())])
    frame = spark.createDataFrame(rows, schema)
    args = dict(enable_two_col_learner=True, categorical_unique_threshold=0.5,
                max_distinct_categories=100, max_ranges_modifier=10.0, tail_discard_threshold=0.01)
    sets = {}
    for method in ("learn_constraints", "learn_constraints_v2"):
        learner = DataConstraintLearner(frame, ["c_d", "c_f", "n_d", "n_f", "s", "t"],
                                        ["c_d", "c_f", "s"], lambda status: None)
        sets[method] = getattr(learner, method)(**args)
    return sets


def spark_documents(constraint_set, column):
    """The set's documents that read `column` and no other float column,
    with it named x."""
    out = []
    for c in constraint_set.constraints.values():
        document = c.to_json()
        if column not in document["columns"] or any(
                n != column and n[:2] in ("c_", "n_") for n in document["columns"]):
            continue
        text = json.dumps(document).replace('"{}"'.format(column), '"x"')
        out.append(json.loads(text))
    return sorted(out, key=lambda d: (d["name"], d["columns"]))


@pytest.mark.parametrize("method", ["learn_constraints", "learn_constraints_v2"])
@pytest.mark.parametrize("role", ["c_", "n_"], ids=["x categorical", "x numeric"])
def test_spark_learners(spark_sets, method, role):
    """A FloatType column learns the set its DoubleType twin learns, and
    that set gives every payload form the flags of the plain column."""
    from zerin_halvo_utils.drift.batch.constraints import rostabel
    kinds = {kind_name(k): k for k in (
        sallowmere.CategoricalDistributionConstraint, lorvane.CategoricalNumericRangeConstraint,
        mirrowen.CatCatDistributionConstraint, rostabel.NumericRangeConstraint)}
    constraint_set = spark_sets[method]
    float_docs = spark_documents(constraint_set, role + "f")
    double_docs = spark_documents(constraint_set, role + "d")
    assert float_docs and [d["name"] for d in float_docs] == [d["name"] for d in double_docs]
    for f, d in zip(float_docs, double_docs):
        assert f["content"] == d["content"], (f, d)

    def check(documents, values):
        out = []
        for document in documents:
            c = kinds[document["name"]]()
            c.from_json(copy.deepcopy(document))
            out.append(flags_of(c, payload_frame(values)))
        return out

    train, payload = CASES["fractions"]
    expected = check(double_docs, plain_column("fractions", payload))
    assert any(any(f) for f in expected)
    for form, values in forms("fractions", payload).items():
        assert check(float_docs, values) == expected, form


# ---------------------------------------------------------------------------
# The reading itself
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("dtype", ["float16", "float32", "longdouble"])
def test_written_form_is_the_number_each_float_writes(dtype):
    """Every float16, and float32s of every exponent (each twice, in
    another order, past the reader's cache), read as the float64 their
    shortest text spells; a long double as the float64 it rounds to; NaN,
    infinities and the sign of zero kept; a float64 column as it stands."""
    rng = np.random.default_rng(3)
    if dtype == "float16":
        values = np.arange(2 ** 16, dtype=np.uint16).view(np.float16)
    elif dtype == "float32":
        values = rng.integers(0, 2 ** 32, 50_000, dtype=np.uint64).astype(np.uint32).view(np.float32)
    else:
        values = np.array([0.1, 1 / 3, 2.0 ** 60 + 1, -0.0, np.inf, np.nan], dtype=np.longdouble)
    values = np.concatenate([values, rng.permutation(values)])
    column = pd.Series(values, index=np.arange(len(values)) * 2, name="x")
    written = column_forms.written_form(column)
    expected = np.array([float(v) if dtype == "longdouble" else float(str(v)) for v in values])
    assert written.dtype == np.float64 and written.name == "x"
    assert written.index.equals(column.index)
    got = written.to_numpy()
    same = (got == expected) & (np.signbit(got) == np.signbit(expected))
    assert (same | (np.isnan(got) & np.isnan(expected))).all()
    plain = column.astype("float64")
    assert column_forms.written_form(plain) is plain


# Bytes that are no UTF-8, learned as keys: told once, naming the column;
# kept as text with the stray bytes escaped, so that the set is written as
# JSON, and met by the same bytes in every form, before and after JSON.
def test_bytes_that_are_no_utf8_are_told_and_learned_as_keys_json_writes():
    import warnings
    from service.core.constraints.manager import DataConstraintMgr
    from zerin_halvo_utils.warnings import ZerinHalvoWarning
    rng = np.random.default_rng(4)
    words = np.array([b"east", "w\u00e9st".encode(), b"\xff\xfe"], dtype=object)
    pick = rng.integers(0, 3, 300)
    x = np.array([0.0, 10.0, 20.0])[pick] + rng.normal(0, 1, 300)
    training = pd.DataFrame({"region": words[pick], "x": x})
    for stray in (True, False):
        frame = training if stray else training[pick != 2]
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            learned = DataConstraintMgr().learn_constraints(frame, ["region", "x"], ["region"],
                                                            progress_bar=False)
        told = [str(w.message) for w in caught if issubclass(w.category, ZerinHalvoWarning)
                and "UTF-8" in str(w.message)]
        if not stray:
            assert told == []
            continue
        assert len(told) == 1 and told[0].startswith(
            "column 'region' holds bytes that are no UTF-8 (b'\\xff\\xfe' first)"), told
        from service.core.constraints.entity import DataConstraintSet
        back = DataConstraintSet()
        back.from_json(json.loads(json.dumps(learned.to_json())))
        pairs = [c for c in (learned, back) for c in c.constraints.values()
                 if isinstance(c, CategoricalNumericDistributionConstraint)]
        assert len(pairs) == 2
        for c in pairs:
            assert sorted(c.content["distribution"]) == ["east", "w\u00e9st", "\udcff\udcfe"]
    # The rows whose value is an outlier under its own key are flagged alike,
    # by the set learned and by it read back, in every form of the bytes.
    outliers = np.where(pick == 2, 0.0, 20.0)
    forms = {"objects": pd.Series(words[pick], dtype=object),
             "arrow-binary": pd.Series(words[pick], dtype=pd.ArrowDtype(pa.binary())),
             "category": pd.Series(words[pick], dtype=object).astype("category")}
    for c in pairs:
        for form, region in forms.items():
            payload = pd.DataFrame({"region": region, "x": outliers, "scoring_id": range(300)})
            result = pd.DataFrame({"scoring_id": range(300), c.id: 0})
            c.check_violations(payload, result)
            assert result[c.id].tolist() == [1] * 300, form
