"""The drift checks and the online kinds' learning read a column by one rule:
the same values in every form pandas holds them (numpy, pandas' nullable
dtypes, pyarrow-backed, Python objects, a category; with and without missing
values) give the answer of the plain numpy column, or one refusal naming the
column and a cast that works. Dates, durations and periods, where numbers
are compared, are refused so too."""
import datetime as dt
import re
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from service.core.constraints.column import DataColumn as OnlineColumn
from service.core.constraints.constants import ColumnType as OnlineType
from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.tivernon import NumericDistributionConstraint
from service.core.constraints.util import get_min_max_buffer
from zerin_halvo_utils import column_forms
from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
from zerin_halvo_utils.warnings import ZerinHalvoWarning

# ---------------------------------------------------------------------------
# The same values in every form
# ---------------------------------------------------------------------------

# Six rows of each kind of value; the missing-value variant blanks row 1.
VALUES = {
    "ints": [3, 5, 3, 9, 40, 5],
    "floats": [2.5, 5.0, 2.5, 9.5, 40.5, 5.0],
    "bools": [True, False, True, True, False, True],
    "texts": ["a", "b", "a", "c", "z", "b"],
}
NULLABLE = {"ints": "Int64", "floats": "Float64", "bools": "boolean", "texts": "string"}
ARROW = {"ints": pa.int64(), "floats": pa.float64(), "bools": pa.bool_(), "texts": pa.string()}


def values_of(kind, missing):
    values = list(VALUES[kind])
    if missing:
        values[1] = None
    return values


def plain(kind, missing):
    """The numpy column that holds the values exactly: its own dtype, or
    Python objects where numpy's dtype holds no missing value."""
    values = values_of(kind, missing)
    if kind == "floats":
        return pd.Series(np.array([np.nan if v is None else v for v in values], dtype="float64"))
    if missing or kind == "texts":
        return pd.Series(values, dtype=object)
    return pd.Series(np.array(values))


def forms(kind, missing):
    values = values_of(kind, missing)
    out = {
        "numpy": plain(kind, missing),
        "nullable": pd.Series(values, dtype=NULLABLE[kind]),
        "arrow": pd.Series(values, dtype=pd.ArrowDtype(ARROW[kind])),
        "objects": pd.Series(values, dtype=object),
        "category": pd.Series(values, dtype="category"),
    }
    if kind == "texts":
        out["string[pyarrow]"] = pd.Series(values, dtype="string[pyarrow]")
    else:
        narrow = {"ints": "int32", "floats": "float32", "bools": "bool"}[kind]
        if not missing:
            out["narrow"] = pd.Series(np.array(values, dtype=narrow))
    return out


CASES = [(kind, missing) for kind in VALUES for missing in (False, True)]
CASE_IDS = ["{}{}".format(kind, "-missing" if missing else "") for kind, missing in CASES]


def outcome(call, column):
    """What a call gives: its result, or the type of its refusal and the
    message with the column's own dtype left out."""
    try:
        return ("result", call())
    except (TypeError, ValueError, KeyError) as error:
        # The cast itself is kept as written: it may name a dtype too.
        said, cast_sep, cast = str(error).partition("cast it first: ")
        return (type(error).__name__,
                said.replace("({})".format(column.dtype), "(dtype)") + cast_sep + cast)


def the_same_for_every_form(kind, missing, run):
    """run(column) for each form equals run(the plain numpy column); a
    refusal names the column, and the cast it gives makes a column that
    run takes."""
    reference = plain(kind, missing)
    expected = outcome(lambda: run(reference), reference)
    for name, column in forms(kind, missing).items():
        got = outcome(lambda: run(column), column)
        assert got == expected, (name, str(column.dtype))
        if got[0] != "result":
            assert "'x'" in got[1], got[1]
            if "cast it first: " in got[1]:
                cast_works(got[1], column, run)
    return expected


def cast_works(message, column, run):
    statement = message.split("cast it first: ", 1)[1]
    frame = re.match(r"(\w+)\[", statement).group(1)
    scope = {frame: pd.DataFrame({"x": column}), "pandas": pd}
    exec(statement, scope)
    cast = scope[frame]["x"]
    assert cast.dtype.kind in "iufb", (statement, cast.dtype)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ZerinHalvoWarning)  # texts cast: no value left
        run(cast)  # taken


# ---------------------------------------------------------------------------
# Batch checks
# ---------------------------------------------------------------------------

def batch_flags(kind_class, document, payload):
    c = kind_class()
    c.from_json(dict(document, id="k1"))
    result = pd.DataFrame({"k1": 0}, index=payload.index)
    before = payload.copy()
    c.check_violations(payload, result)
    pd.testing.assert_frame_equal(payload, before)
    return list(result["k1"])


def two_values(kind):
    return [VALUES[kind][0], VALUES[kind][3]]


def keys_of(kind):
    """Stored keys: the texts of two of the values, as JSON gives them back."""
    return [str(v) for v in two_values(kind)]


OUTSIDE = [1.0, 50.0, 50.0, 1.0, 50.0, 50.0]  # a target inside and outside [0, 6]


@pytest.mark.parametrize("kind, missing", CASES, ids=CASE_IDS)
def test_categorical_distribution(kind, missing):
    document = {"kind": "single_column", "columns": ["x"], "content": {
        "frequency_distribution": {k: 1 for k in keys_of(kind)}}}
    got = the_same_for_every_form(kind, missing, lambda x: batch_flags(
        CategoricalDistributionConstraint, document, pd.DataFrame({"x": x})))
    assert got[0] == "result" and 0 < sum(got[1]) < 6


def range_document(keys):
    return {"kind": "two_column", "columns": ["s", "x"], "content": {
        "source_column": "s", "target_column": "x",
        "ranges": {k: [{"min": 0, "max": 6, "count": 1}] for k in keys}}}


@pytest.mark.parametrize("kind, missing", CASES, ids=CASE_IDS)
def test_categorical_numeric_range_target(kind, missing):
    source = ["k"] * 6
    got = the_same_for_every_form(kind, missing, lambda x: batch_flags(
        CategoricalNumericRangeConstraint, range_document(["k"]),
        pd.DataFrame({"s": source, "x": x})))
    assert got[0] == ("TypeError" if kind == "texts" else "result")


@pytest.mark.parametrize("kind, missing", CASES, ids=CASE_IDS)
def test_categorical_numeric_range_source(kind, missing):
    target = OUTSIDE
    got = the_same_for_every_form(kind, missing, lambda s: batch_flags(
        CategoricalNumericRangeConstraint,
        dict(range_document(keys_of(kind)), columns=["x", "t"],
             content=dict(range_document(keys_of(kind))["content"], source_column="x",
                          target_column="t")),
        pd.DataFrame({"x": s, "t": target})))
    assert got[0] == "result" and sum(got[1]) > 0


@pytest.mark.parametrize("kind, missing", CASES, ids=CASE_IDS)
def test_categorical_categorical(kind, missing):
    """Values are compared by value: the stored pair holds the values
    themselves, in the form JSON or a learner gives them."""
    first, second = VALUES[kind][0], VALUES[kind][3]
    document = {"kind": "two_column", "columns": ["x", "y"], "content": {
        "source_column": "x", "target_column": "y",
        "rare_combinations": [{"source_value": first, "target_values": [second]}]}}
    other = pd.Series(VALUES[kind][3:] + VALUES[kind][:3], dtype=object)
    for side in ("x", "y"):
        def run(column):
            frame = pd.DataFrame({"x": other, "y": other})
            frame[side] = column
            return batch_flags(CatCatDistributionConstraint, document, frame)
        the_same_for_every_form(kind, missing, run)


# ---------------------------------------------------------------------------
# Online checks and learning
# ---------------------------------------------------------------------------

def online_check(c, payload):
    payload = payload.assign(scoring_id=range(len(payload)))
    result = pd.DataFrame({"scoring_id": range(len(payload)), c.id: 0})
    before = payload.copy()
    info = c._check_violations(payload, result)
    pd.testing.assert_frame_equal(payload, before)
    return info, list(result[c.id])


def rostabel(ranges=({"min": 0, "max": 6},)):
    c = NumericRangeConstraint()
    c.from_json({"id": "r1", "kind": "single_column", "columns": ["x"],
                 "content": {"ranges": list(ranges)}})
    return c


BOUNDS = {"name": "uniform", "parameters": [0, 6], "p_value": 1.0, "lower": 0, "upper": 6}


def tivernon():
    c = NumericDistributionConstraint()
    c.from_json({"id": "t1", "kind": "single_column", "columns": ["x"],
                 "content": {"distribution": dict(BOUNDS)}})
    return c


def pellardine(keys, source="s", target="x"):
    c = CategoricalNumericDistributionConstraint()
    c.from_json({"id": "p1", "kind": "two_column", "columns": [source, target],
                 "content": {"source_column": source, "target_column": target,
                             "distribution": {k: dict(BOUNDS) for k in keys}}})
    return c


@pytest.mark.parametrize("kind, missing", CASES, ids=CASE_IDS)
def test_online_range_and_distribution(kind, missing):
    for make in (rostabel, tivernon):
        got = the_same_for_every_form(kind, missing,
                                      lambda x: online_check(make(), pd.DataFrame({"x": x})))
        assert got[0] == ("TypeError" if kind == "texts" else "result")


@pytest.mark.parametrize("kind, missing", CASES, ids=CASE_IDS)
def test_online_categorical_numeric(kind, missing):
    # the numeric target
    the_same_for_every_form(kind, missing, lambda x: online_check(
        pellardine(["k"]), pd.DataFrame({"s": ["k"] * 6, "x": x})))
    # the source, keyed by its values' texts (as after JSON text) and by the values
    target = OUTSIDE
    for keys in (keys_of(kind), two_values(kind)):
        got = the_same_for_every_form(kind, missing, lambda s: online_check(
            pellardine(keys, source="x", target="t"), pd.DataFrame({"x": s, "t": target})))
        assert got[0] == "result" and sum(got[1][1]) > 0


def training(column, source=None):
    frame = pd.DataFrame({"x": column})
    if source is not None:
        frame["s"] = source
    return frame


def learned_content(make, column):
    c = make()
    c.learn_constraints(OnlineColumn("x", OnlineType.NUMERIC_CONTINUOUS), training(column))
    return c.content, c.constraint_learned


@pytest.mark.parametrize("kind, missing", CASES, ids=CASE_IDS)
def test_online_learning(kind, missing):
    for make in (NumericRangeConstraint, NumericDistributionConstraint):
        got = the_same_for_every_form(kind, missing, lambda x: learned_content(make, x))
        assert got[0] == ("TypeError" if kind == "texts" else "result")
        assert kind == "texts" or got[1][1] is True

    def pellardine_learned(x):
        source = ["k"] * 6
        frame = training(x, source)
        s = OnlineColumn("s", OnlineType.CATEGORICAL)
        s.compute_stats(frame["s"])
        c = CategoricalNumericDistributionConstraint()
        c.learn_constraints(s, OnlineColumn("x", OnlineType.NUMERIC_CONTINUOUS), frame)
        return c.content, c.constraint_learned
    if kind != "bools":  # numpy takes no percentiles of booleans
        got = the_same_for_every_form(kind, missing, pellardine_learned)
        assert got[0] == ("TypeError" if kind == "texts" else "result")


@pytest.mark.parametrize("value, shown", [
    (10 ** 400, "1" + "0" * 400), (-(10 ** 309), "-1" + "0" * 309),
])
def test_a_number_beyond_float_range_is_refused_naming_the_column(value, shown):
    # Numbers held as objects are read as float64: one beyond its range is
    # refused in our words, naming the column, the value and its position.
    for column in (pd.Series([3, 5, value, 4], dtype=object),
                   pd.Series([3.5, 5.0, value, None], dtype=object)):
        refused_in_our_words(column, shown)
    # 2**64 is within it, read as the nearest float
    content, learned = learned_content(NumericRangeConstraint, pd.Series([3, 2 ** 64], dtype=object))
    assert learned and max(r["max"] for r in content["ranges"]) == float(2 ** 64)


def refused_in_our_words(column, shown):
    for learn in (lambda: learned_content(NumericRangeConstraint, column),
                  lambda: learned_content(NumericDistributionConstraint, column)):
        with pytest.raises(OverflowError) as refused:
            learn()
        assert str(refused.value) == (
            "column 'x' holds {} at position 2, a number beyond float64's range (about 1.8e308), "
            "and its numbers are read as float64: leave such values out or scale the column down "
            "first".format(shown))


# ---------------------------------------------------------------------------
# Dates, durations and periods where numbers are compared
# ---------------------------------------------------------------------------

DAYS = ["2024-01-02", "2024-01-03", None]


def arrow_series(values, arrow_type):
    """A pyarrow-backed column of the values (pandas 1.5 builds one from
    Python values, not from a datetime64 column)."""
    return pd.Series([None if pd.isna(v) else v for v in values], dtype=pd.ArrowDtype(arrow_type))


def time_forms():
    stamps = pd.Series(pd.to_datetime(DAYS))
    dates = [None if d is None else dt.date.fromisoformat(d) for d in DAYS]
    spans = pd.Series(pd.to_timedelta([1, 2, None], unit="s"))
    return {
        "datetime64": ("dates", stamps),
        "datetime64-utc": ("dates with a time zone", stamps.dt.tz_localize("UTC")),
        "date-objects": ("dates", pd.Series(dates, dtype=object)),
        "timestamp-objects": ("dates", stamps.astype(object)),
        "category": ("dates", stamps.astype("category")),
        "arrow-date32": ("dates", pd.Series(dates, dtype=pd.ArrowDtype(pa.date32()))),
        "arrow-timestamp": ("dates", arrow_series(stamps, pa.timestamp("ns"))),
        "timedelta64": ("durations", spans),
        "timedelta-objects": ("durations", spans.astype(object)),
        "arrow-duration": ("durations", arrow_series(spans, pa.duration("ns"))),
        "periods": ("periods", pd.Series(pd.period_range("2024-01", periods=3, freq="M"))),
        "period-objects": ("periods", pd.Series([pd.Period("2024-01", "M"), None,
                                                 pd.Period("2024-03", "M")], dtype=object)),
    }


TIME_CHECKS = {
    "online range": (lambda x: online_check(rostabel(), pd.DataFrame({"x": x})), "r1"),
    "online distribution": (lambda x: online_check(tivernon(), pd.DataFrame({"x": x})), "t1"),
    "online categorical-numeric target": (lambda x: online_check(
        pellardine(["k"]), pd.DataFrame({"s": ["k"] * len(x), "x": x})), "p1"),
    "categorical-numeric range target": (lambda x: batch_flags(
        CategoricalNumericRangeConstraint, range_document(["k"]),
        pd.DataFrame({"s": ["k"] * len(x), "x": x})), "k1"),
}


@pytest.mark.parametrize("check", TIME_CHECKS)
@pytest.mark.parametrize("form", list(time_forms()))
def test_dates_durations_and_periods_are_refused_with_a_cast_that_works(check, form):
    held, column = time_forms()[form]
    run, cid = TIME_CHECKS[check]
    with pytest.raises(TypeError) as info:
        run(column)
    message = str(info.value)
    # (the batch check reads the rows its null filter keeps, in the dtype they come in)
    assert re.match(re.escape("constraint '{}' compares payload column 'x' with numbers, but it "
                              "holds {} (".format(cid, held)) + r"[^()]+\): cast it first: "
                    r"payload\['x'\] = ", message), message
    statement = message.split("cast it first: ", 1)[1]
    scope = {"payload": pd.DataFrame({"x": column}), "pandas": pd}
    exec(statement, scope)
    cast = scope["payload"]["x"]
    assert cast.dtype.kind in "if" and list(cast.isna()) == list(pd.isna(column))
    run(cast)  # taken


@pytest.mark.parametrize("form", list(time_forms()))
def test_online_learning_refuses_dates_durations_and_periods(form):
    held, column = time_forms()[form]
    for make in (NumericRangeConstraint, NumericDistributionConstraint):
        with pytest.raises(TypeError) as info:
            learned_content(make, column)
        message = str(info.value)
        assert message.startswith("training_data column 'x' ({}) holds {}, but the constraint "
                                  "learns from numbers: cast it first: training_data['x'] = "
                                  .format(column.dropna().dtype, held)), message
        scope = {"training_data": training(column), "pandas": pd}
        exec(message.split("cast it first: ", 1)[1], scope)
        content, learned = learned_content(make, scope["training_data"]["x"])
        assert learned


@pytest.mark.parametrize("form", ["datetime64", "date-objects", "arrow-date32", "timedelta64",
                                  "period-objects"])
def test_the_stand_in_batch_range_kind_refuses_them_alike(form):
    from zerin_halvo_utils.drift.batch.constraints.rostabel import NumericRangeConstraint as Batch
    held, column = time_forms()[form]
    c = Batch()
    c.from_json({"id": "b1", "kind": "single_column", "columns": ["x"],
                 "content": {"ranges": {"0": 4, "10": 4}}})

    def run(x):
        payload = pd.DataFrame({"x": x})
        result = pd.DataFrame({"b1": 0}, index=payload.index)
        c.check_violations(payload, result)
        return list(result["b1"])
    with pytest.raises(TypeError) as info:
        run(column)
    message = str(info.value)
    assert message.startswith("constraint 'b1' compares payload column 'x' with numbers, but it "
                              "holds {} ({}): cast it first: payload['x'] = ".format(
                                  held.split(" with")[0], column.dtype)), message
    scope = {"payload": pd.DataFrame({"x": column}), "pandas": pd}
    exec(message.split("cast it first: ", 1)[1], scope)
    run(scope["payload"]["x"])  # taken


# ---------------------------------------------------------------------------
# Generated forms: every number type of numpy's, pandas' and pyarrow's own
# lists, Python's numbers held as objects, and sparse columns, in every
# check and learning above
# ---------------------------------------------------------------------------

def check_runs(kind):
    """name -> run(column): each check and learning above, reading x."""
    distribution = {"kind": "single_column", "columns": ["x"], "content": {
        "frequency_distribution": {k: 1 for k in keys_of(kind)}}}
    source = dict(range_document(keys_of(kind)), columns=["x", "t"],
                  content=dict(range_document(keys_of(kind))["content"], source_column="x",
                               target_column="t"))
    return {
        "categorical distribution": lambda x: batch_flags(
            CategoricalDistributionConstraint, distribution, pd.DataFrame({"x": x})),
        "range target": lambda x: batch_flags(
            CategoricalNumericRangeConstraint, range_document(["k"]),
            pd.DataFrame({"s": ["k"] * 6, "x": x})),
        "range source": lambda x: batch_flags(
            CategoricalNumericRangeConstraint, source, pd.DataFrame({"x": x, "t": OUTSIDE})),
        "online range": lambda x: online_check(rostabel(), pd.DataFrame({"x": x})),
        "online distribution": lambda x: online_check(tivernon(), pd.DataFrame({"x": x})),
        "online source": lambda x: online_check(
            pellardine(keys_of(kind), source="x", target="t"),
            pd.DataFrame({"x": x, "t": OUTSIDE})),
        "online range learning": lambda x: learned_content(NumericRangeConstraint, x),
    }


def generated_forms(kind, missing):
    from test_value_forms_models import generated_number_forms, sparse
    reference = plain(kind, missing)
    yield "sparse", sparse(reference)
    if kind in ("ints", "floats"):
        for name, column, _ in generated_number_forms(values_of(kind, missing), kind == "ints"):
            yield name, column


def generated_cells():
    for kind, missing in CASES:
        for form, _ in generated_forms(kind, missing):
            for check in check_runs(kind):
                yield pytest.param(kind, missing, form, check, id="{}{}-{}-{}".format(
                    kind, "-missing" if missing else "", form, check))


@pytest.mark.parametrize("kind, missing, form, check", generated_cells())
def test_generated_forms(kind, missing, form, check):
    """The answer of the plain numpy column, or a refusal naming the column
    whose cast, run as written, gives a column the check takes."""
    run = check_runs(kind)[check]
    column = dict(generated_forms(kind, missing))[form]
    reference = plain(kind, missing)
    expected = outcome(lambda: run(reference), reference)
    got = outcome(lambda: run(column), column)
    assert outcome(lambda: run(column), column) == got  # a second call alike
    if got == expected:
        return
    assert got[0] != "result" and "'x'" in got[1], (got, expected)
    assert "cast it first: " in got[1], got[1]
    cast_works(got[1], column, run)


# Python scalars held as objects that hold no numbers, or mix two kinds:
# where numbers are compared, each is refused naming the column, with a
# cast that, run as written, makes a column the check takes.
SCALARS = {
    "time": [dt.time(1, 2), dt.time(3, 4), None, dt.time(5, 6), dt.time(1, 2), dt.time(7, 8)],
    "complex": [1 + 2j, 3j, None, 2 + 0j, 1 + 2j, 5j],
    "ints and texts": [3, "a", None, 9, 3, "b"],
    "dates and ints": [dt.date(2024, 1, 2), 3, None, 9, 3, dt.date(2024, 1, 3)],
    "lists": [[1, 2], [3], None, [4], [1, 2], [5]],
}
COMPARED = ("range target", "online range", "online distribution", "online range learning")


def scalar_cells():
    for name in SCALARS:
        for check in COMPARED:
            yield pytest.param(name, check, id="{}-{}".format(name, check))


@pytest.mark.parametrize("name, check", scalar_cells())
def test_scalars_held_as_objects_where_numbers_are_compared(name, check):
    column = pd.Series(SCALARS[name], dtype=object)
    run = check_runs("ints")[check]
    got = outcome(lambda: run(column), column)
    assert got[0] in ("TypeError", "ValueError") and "'x'" in got[1], got
    assert "cast it first: " in got[1], got[1]
    cast_works(got[1], column, run)


# ---------------------------------------------------------------------------
# What is no number, where numbers are compared
# ---------------------------------------------------------------------------

def no_number_forms():
    """Each form: what the refusal says the column holds, the column, and
    the numbers its cast gives (None: a missing value; what is no number
    among numbers becomes one)."""
    cut = pd.cut(pd.Series([1.0, None, 5.0]), bins=[0, 2, 6])
    return {
        "interval-category": ("intervals", cut, [1.0, None, 4.0]),
        "interval-dtype": ("intervals", pd.Series(pd.IntervalIndex.from_tuples(
            [(0, 2), None, (2, 6)])), [1.0, None, 4.0]),
        "interval-objects": ("intervals", cut.astype(object), [1.0, None, 4.0]),
        "complex128": ("complex numbers", pd.Series([1 + 2j, np.nan, 3j]), [1.0, None, 0.0]),
        "complex-objects": ("complex numbers", pd.Series([1 + 2j, None, 3j - 2], dtype=object),
                            [1.0, None, -2.0]),
        "times": ("times of day", pd.Series([dt.time(1, 30), None, dt.time(12, 0, 0, 500000)]),
                  [5400.0, None, 43200.5]),
        "lists": ("lists", pd.Series([[1, 2], None, [3]]), [1.0, None, 3.0]),
        "dicts": ("dicts", pd.Series([{"v": 1}, None, {"v": 3}]), [1.0, None, 3.0]),
        "numbers-and-lists": ("numbers and lists mixed", pd.Series([1, None, [3]]),
                              [1.0, None, None]),
        "numbers-and-dates": ("numbers and dates mixed",
                              pd.Series([1.5, None, dt.date(2024, 1, 2)]), [1.5, None, None]),
        "numbers-texts-and-dicts": ("numbers, texts and dicts mixed",
                                    pd.Series([1, "a", {"v": 3}]), [1.0, None, None]),
    }


@pytest.mark.parametrize("check", TIME_CHECKS)
@pytest.mark.parametrize("form", list(no_number_forms()))
def test_what_is_no_number_is_refused_by_name_with_a_cast_that_works(check, form):
    held, column, numbers = no_number_forms()[form]
    run, cid = TIME_CHECKS[check]
    for _ in range(2):  # the same answer again: nothing of the first call stays behind
        with pytest.raises(TypeError) as info:
            run(column)
        message = str(info.value)
        assert message.startswith(
            "constraint '{}' compares payload column 'x' with numbers, but it holds {} (".format(
                cid, held)), message
        assert "): cast it first: payload['x'] = " in message, message
    statement = message.split("cast it first: ", 1)[1]
    scope = {"payload": pd.DataFrame({"x": column}), "pandas": pd}
    exec(statement, scope)
    cast = scope["payload"]["x"]
    assert cast.dtype.kind in "if", (statement, cast.dtype)
    # the numbers the values stand for (a real part, a midpoint, seconds
    # since midnight), not merely a column the check takes
    assert [None if pd.isna(v) else float(v) for v in cast] == numbers, statement
    run(cast)  # taken
    run(cast)  # and again


def test_numbers_with_booleans_are_still_compared_as_numbers():
    column = pd.Series([True, 3, 9], dtype=object)
    for run, _ in TIME_CHECKS.values():
        run(column)  # taken, as numpy compares booleans with numbers


# ---------------------------------------------------------------------------
# Floats of another width, compared as they are held
# ---------------------------------------------------------------------------
# A float32 or float16 is the number its shortest text spells (written_form),
# and also exactly the double it widens to (what Spark and astype(float) hand
# on): it lies inside bounds where either number does. The checks compare the
# floats themselves against bounds of their own width. Each check of such a
# column must flag a row only where it flags it on both float64 twins (the
# written numbers, the widened ones), above all next to the bounds.

WIDTHS = {"float32": (np.uint32, 2 ** 24 + 1.0), "float16": (np.uint16, 2049.0)}


def written_numbers(floats):
    return column_forms.written_form(pd.Series(floats)).to_numpy()


def steps_around(values, dtype, steps=3):
    """Each value's nearest float and the floats a few steps either side."""
    nearest = np.asarray(values, dtype=np.float64).astype(dtype)
    inf = np.dtype(dtype).type(np.inf)
    out, up, down = [nearest], nearest, nearest
    for _ in range(steps):
        up, down = np.nextafter(up, inf), np.nextafter(down, -inf)
        out += [up, down]
    return np.concatenate(out)


def narrow_bounds(dtype):
    """Bounds that are the numbers of floats (0.1 among them), bounds between
    the numbers of two neighbouring floats, a subnormal's, and a whole number
    between two floats' whole numbers."""
    tiny = 1e-40 if dtype == "float32" else 3e-7
    floats = np.array([0.1, 3.3333333, 7.1, -2.7, 1234.567, tiny, -tiny], dtype=dtype)
    on = written_numbers(floats)
    between = (on + written_numbers(np.nextafter(floats, np.dtype(dtype).type(np.inf)))) / 2
    whole = WIDTHS[dtype][1]
    widened = floats.astype(np.float64)  # 0.10000000149011612 for float32's 0.1
    return {"on": sorted(on), "between": sorted(between), "whole": [-whole, whole],
            "mixed": sorted([on[0], between[2], on[4], whole]), "widened": sorted(widened),
            "written and widened": sorted([on[0], widened[1], widened[2], on[3]])}


def narrow_values(dtype, bounds):
    """Random bit patterns (subnormals, NaN and infinities among them;
    every float16), whole floats from 2**24 (2**11 for float16) on, and the
    floats next to each bound the checks test."""
    bits, whole = WIDTHS[dtype]
    rng = np.random.default_rng(59)
    count = 2 ** 16 if dtype == "float16" else 20_000
    random = rng.integers(0, 2 ** (8 * np.dtype(bits).itemsize), count, dtype=np.uint64)
    random = (np.arange(count) if dtype == "float16" else random).astype(bits).view(dtype)
    wholes = np.concatenate([np.arange(whole - 9, whole + 9), [2.0 ** 40, 3e38]]).astype(dtype)
    near = steps_around(bounds, dtype)
    values = np.concatenate([random, wholes, -wholes, near, near])
    return rng.permutation(values)


def range_bounds(lo, hi):
    """The bounds of a stored range as the range kind tests them (widened by
    its buffer)."""
    buffer = get_min_max_buffer(lo, hi)
    return [lo - buffer, hi + buffer]


def narrow_checks(bounds):
    """The checks of a column "x" (and a key column "s"), each with its bounds."""
    pairs = list(zip(bounds[::2], bounds[1::2]))
    ranges = [{"min": lo, "max": hi} for lo, hi in pairs]
    many = [{"min": b, "max": b} for b in bounds] + ranges  # more ranges than the scan keeps at once
    dist = [dict(BOUNDS, lower=lo, upper=hi) for lo, hi in pairs]
    keyed = CategoricalNumericDistributionConstraint()
    keyed.from_json({"id": "p1", "kind": "two_column", "columns": ["s", "x"],
                     "content": {"source_column": "s", "target_column": "x",
                                 "distribution": {k: d for k, d in zip("abc", dist * 3)}}})
    checks = [("range", rostabel(ranges)), ("many ranges", rostabel(many)), ("keyed", keyed)]
    for lo, hi in pairs:
        c = tivernon()
        c.content["distribution"].update(lower=lo, upper=hi)
        checks.append(("distribution", c))
    tested = [b for lo, hi in pairs for b in range_bounds(lo, hi)] + list(bounds)
    return checks, tested


def narrow_forms(floats, dtype):
    """Frames of the column "x" as numpy holds it (in one piece and strided),
    and in two pyarrow chunks with nulls; each with its float64 twin of the
    same numbers (nulls where it has them), a key column "s" and scoring ids."""
    keys = np.array(list("abcz"), dtype=object)[np.arange(len(floats)) % 4]

    def frame(x):  # the column as given, not copied into one piece
        return pd.DataFrame({"s": keys, "x": x, "scoring_id": np.arange(len(floats))}, copy=False)

    twins = [written_numbers(floats), floats.astype(np.float64)]
    yield "numpy", frame(floats), [frame(t) for t in twins]
    yield "numpy strided", frame(np.repeat(floats, 2)[::2]), [frame(np.repeat(t, 2)[::2]) for t in twins]
    nulls = np.arange(len(floats)) % 17 == 3
    half = len(floats) // 2

    def chunked(values, arrow_type):
        return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(
            [pa.array(values[:half], mask=nulls[:half], type=arrow_type),
             pa.array(values[half:], mask=nulls[half:], type=arrow_type)])))

    narrow_type = pa.float32() if dtype == "float32" else pa.float16()
    yield "pyarrow chunks", frame(chunked(floats, narrow_type)), [frame(chunked(t, pa.float64())) for t in twins]


def both_roads(c, frame):
    """The flags and information of the check of every row, and the flags of
    the base's check of the rows holding values."""
    result = pd.DataFrame({"scoring_id": frame["scoring_id"], c.id: 0})
    info = c._check_violations(frame, result)
    present = pd.DataFrame({"scoring_id": frame["scoring_id"], c.id: 0})
    c.check_violations(frame, present)
    return info, list(result[c.id]), list(present[c.id])


def flagged_by_both(written, widened):
    """A check's answers for the narrow column, from those of its two
    twins: flagged where both twins are, information of the written one."""
    both = lambda a, b: [x & y for x, y in zip(a, b)]
    return written[0], both(written[1], widened[1]), both(written[2], widened[2])


@pytest.mark.parametrize("dtype", list(WIDTHS))
@pytest.mark.parametrize("case", ["on", "between", "whole", "mixed", "widened", "written and widened"])
def test_narrow_floats_are_flagged_as_their_written_or_widened_numbers(dtype, case):
    bounds = narrow_bounds(dtype)[case]
    checks, tested = narrow_checks(bounds)
    floats = narrow_values(dtype, tested)
    for form, frame, (written, widened) in narrow_forms(floats, dtype):
        for name, c in checks:
            # twice each, in turn: nothing kept from one call to the next
            got = [both_roads(c, f) for f in (frame, written, widened, frame)]
            assert got[0] == got[3], (form, name)
            assert got[0][1:] == flagged_by_both(got[1], got[2])[1:], (form, name)
            assert 0 < sum(got[0][1]) < len(floats), (form, name)
        lorvane_document = {"kind": "two_column", "columns": ["s", "x"], "content": {
            "source_column": "s", "target_column": "x",
            "ranges": {k: [{"min": lo, "max": hi, "count": 1}]
                       for k, (lo, hi) in zip("abc", zip(bounds[::2], bounds[1::2]))}}}
        flags = [batch_flags(CategoricalNumericRangeConstraint, lorvane_document, f)
                 for f in (frame, written, widened)]
        assert flags[0] == [a & b for a, b in zip(flags[1], flags[2])], form


def test_widened_bounds_hold_the_floats_they_came_from():
    """A range stored from the widened floats (as Spark learns a float32
    column handed to it as doubles) flags none of those floats, and flags
    what lies outside it by both readings."""
    floats = np.array([0.1, 0.5, 0.7, 0.0999, 0.70001], dtype=np.float32)
    lo, hi = float(floats[0]), float(floats[2])  # 0.10000000149011612, 0.699999988079071
    assert (lo, hi) == (0.10000000149011612, 0.699999988079071)
    expected = [0, 0, 0, 1, 1]
    for column in (pd.Series(floats), pd.Series(floats, dtype="Float32"),
                   pd.Series(floats, dtype=pd.ArrowDtype(pa.float32()))):
        c = tivernon()
        c.content["distribution"].update(lower=lo, upper=hi)
        frame = pd.DataFrame({"x": column, "scoring_id": np.arange(5)})
        assert both_roads(c, frame)[1] == expected, column.dtype
        document = {"kind": "two_column", "columns": ["s", "x"], "content": {
            "source_column": "s", "target_column": "x", "ranges": {"a": [{"min": lo, "max": hi, "count": 3}]}}}
        # the batch range widens the stored bounds by its buffer: outside it only far away
        payload = pd.DataFrame({"s": "a", "x": column})
        assert batch_flags(CategoricalNumericRangeConstraint, document, payload)[:3] == [0, 0, 0]


def test_batch_numeric_range_holds_a_float_at_its_widened_limit():
    """The batch numeric range's limit lies between float32's 0.7 as widened
    (0.699999988079071) and as written (0.7): the float is inside, its
    written twin is not."""
    from zerin_halvo_utils.drift.batch.constraints.rostabel import NumericRangeConstraint as BatchRange
    low = 0.6666666555  # one bucket: limits low -+ 5% of low, the upper 0.69999998827...
    document = {"kind": "single_column", "columns": ["x"], "content": {"ranges": {str(low): 1}}}
    floats = np.array([0.7, 0.75, 0.65], dtype=np.float32)
    assert batch_flags(BatchRange, document, pd.DataFrame({"x": written_numbers(floats)})) == [1, 1, 0]
    for column in (pd.Series(floats), pd.Series(floats, dtype="Float32"),
                   pd.Series(list(floats), dtype=object)):
        assert batch_flags(BatchRange, document, pd.DataFrame({"x": column})) == [0, 1, 0], column.dtype


@pytest.mark.parametrize("dtype", list(WIDTHS))
def test_written_numbers_keep_the_order_of_their_floats(dtype):
    """What the checks rest on: every float16, and float32s of every
    exponent with their neighbours, read as numbers in the floats' order."""
    bits = WIDTHS[dtype][0]
    if dtype == "float16":
        floats = np.arange(2 ** 16).astype(bits).view(dtype)
    else:
        rng = np.random.default_rng(7)
        floats = rng.integers(0, 2 ** 32, 100_000, dtype=np.uint64).astype(bits).view(dtype)
        floats = steps_around(floats[np.isfinite(floats)], dtype, steps=2)
    floats = np.unique(floats[np.isfinite(floats)])  # in order, -0 and 0 as one
    assert (np.diff(written_numbers(floats)) >= 0).all()


# A payload whose numbers came quoted (JSON's "30"): one refusal names every
# column holding numbers written as text, and its one cast makes each a
# column of numbers that every check takes. Texts that are no numbers, and
# numbers, are not named.
QUOTED_CHECKS = {
    "online range": lambda p: online_check(rostabel(), p),
    "online distribution": lambda p: online_check(tivernon(), p),
    "online categorical-numeric target": lambda p: online_check(pellardine(["k"]), p),
    "categorical-numeric range target": lambda p: batch_flags(
        CategoricalNumericRangeConstraint, range_document(["k"]), p),
}


@pytest.mark.parametrize("check", QUOTED_CHECKS)
def test_numbers_written_as_text_are_named_in_every_column_at_once(check):
    run = QUOTED_CHECKS[check]
    payload = pd.DataFrame({"s": ["k", "k", "k"], "x": ["3", "4", "5"], "note": ["a", "b", "c"],
                            "y": pd.array(["1.5", None, "2"], dtype="string"),
                            "z": [1.0, 2.0, 3.0], "w": [None, "7", "8"]})
    with pytest.raises(TypeError) as info:
        run(payload)
    message = str(info.value)
    assert "compares payload column 'x' with numbers, but it holds text ('3' at position 0)" in message
    assert "payload columns 'y', 'w' hold numbers written as text too" in message, message
    scope = {"payload": payload.copy(), "pandas": pd}
    exec(message.split("cast them all at once: ", 1)[1], scope)
    cast = scope["payload"]
    assert [cast[c].dtype.kind for c in ("x", "y", "w")] == ["i", "f", "f"]
    assert list(cast["note"]) == ["a", "b", "c"]
    run(cast)  # taken
    # One column of them: the refusal as it was, with its own cast.
    with pytest.raises(TypeError) as info:
        run(payload[["s", "x", "note", "z"]])
    assert "too" not in str(info.value) and str(info.value).endswith(
        "payload['x'] = pandas.to_numeric(payload['x'], errors=\"coerce\")")


# ---------------------------------------------------------------------------
# A column that meets none of its keys
# ---------------------------------------------------------------------------

# A true/false column with one missing value, learned as booleans, as it
# comes back: pd.read_json makes it float64 1.0/0.0/NaN; as texts.
FLAGS = [True, False, True, None, True, False, True, True, False, True, True]
LEARNED_FLAGS = pd.Series(FLAGS, dtype=object)
FLAG_ROADS = {
    "read_json": lambda: pd.read_json(pd.DataFrame({"x": LEARNED_FLAGS}).to_json(orient="records"),
                                      orient="records")["x"],
    "texts": lambda: LEARNED_FLAGS.map({True: "true", False: "false"}),
}
# Every keyed kind, with the stored keys True and False (right after
# learning) or "true" and "false" (after JSON text), and what it gives the
# column read as booleans: 10 of 11 rows outside the stored bounds (the
# categorical kind: no row unseen but the missing one).
FLAG_CHECKS = {
    "categorical": lambda keys, x: batch_flags(CategoricalDistributionConstraint, {
        "kind": "single_column", "columns": ["x"],
        "content": {"frequency_distribution": {k: 1 for k in keys}}}, pd.DataFrame({"x": x})),
    "categorical-numeric range": lambda keys, x: batch_flags(
        CategoricalNumericRangeConstraint,
        dict(range_document(keys), columns=["x", "t"],
             content=dict(range_document(keys)["content"], source_column="x", target_column="t")),
        pd.DataFrame({"x": x, "t": 50.0})),
    "categorical-categorical": lambda keys, x: batch_flags(CatCatDistributionConstraint, {
        "kind": "two_column", "columns": ["x", "y"], "content": {
            "source_column": "x", "target_column": "y",
            "rare_combinations": [{"source_value": k, "target_values": [50]} for k in keys]}},
        pd.DataFrame({"x": x, "y": 50})),
    "online categorical-numeric": lambda keys, x: online_check(
        pellardine(keys, source="x", target="t"), pd.DataFrame({"x": x, "t": 50.0}))[1],
}


@pytest.mark.parametrize("keys", [[True, False], ["true", "false"]], ids=["learned", "json"])
@pytest.mark.parametrize("road", list(FLAG_ROADS))
@pytest.mark.parametrize("check", list(FLAG_CHECKS))
def test_a_column_that_meets_none_of_its_keys_is_told_with_a_cast_that_keeps_it(check, road, keys):
    run = FLAG_CHECKS[check]
    if check == "categorical-categorical" and keys == ["true", "false"]:
        keys = [True, False]  # the pair keeps its values' types
    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)
        expected = run(keys, pd.Series(FLAGS, dtype="boolean"))  # nothing told
    column = FLAG_ROADS[road]()
    if road == "texts" and keys == ["true", "false"]:
        with warnings.catch_warnings():
            warnings.simplefilter("error", ZerinHalvoWarning)
            assert run(keys, column) == expected  # JSON's texts of the keys: met as texts
        return
    for _ in range(2):  # one warning per check, every time
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            flags = run(keys, column)
        told = [str(w.message) for w in caught if issubclass(w.category, ZerinHalvoWarning)]
        assert len(told) == 1, told
        assert told[0].startswith("payload column 'x' ({}) meets none of the keys of constraint "
                                  .format(column.dtype)), told[0]
        assert "its keys booleans ({!r} first)".format(keys[0]) in told[0]
        assert flags != expected
    # the cast it gives keeps every value and meets the keys as the booleans did
    payload = pd.DataFrame({"x": column})
    exec(told[0].split("cast it first: ")[1], {"payload": payload, "pandas": pd})
    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)
        assert run(keys, payload["x"]) == expected


def test_a_column_that_meets_some_key_or_holds_no_value_is_not_told():
    run = FLAG_CHECKS["categorical"]
    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)
        # numbers against number keys that none of them meets: unseen values, no other form
        assert run(["1", "2"], pd.Series([3.0, 4.0])) == [1, 1]
        # one number meets a key: the others are unseen categories
        assert run(["1.0", "true"], pd.Series([1.0, 0.0])) == [0, 1]
    # no value to meet: the column is told as empty, not as meeting no key
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert run(["true"], pd.Series([np.nan, np.nan])) == [0, 0]  # none checked
    assert not [w for w in caught if "meets none" in str(w.message)]
