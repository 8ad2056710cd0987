"""What is no number, told with a cast that works: Fractions read as the
numbers they are; pyarrow's lists and structs refused by name at every entry
point, never read as their items; no cast given where a cast would leave no
value; casts of times past 2262, of bytes and of pyarrow dictionaries that
run, and the stand-ins refusing by the library's rule. Each cast given is
run as written on the frame, the call repeated, and the numbers it gives
compared."""
import datetime as dt
import json
import re
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from service.core.constraints.column import DataColumn as OnlineColumn
from service.core.constraints.constants import ColumnType as OnlineType
from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from service.core.constraints.rostabel import NumericRangeConstraint
from service.runtime.indirect_bias.utils.jasperine import MappingUtil
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
from zerin_halvo_utils.explainability.entity.explain_config import TrainingStats
from zerin_halvo_utils.warnings import ZerinHalvoWarning

import test_value_forms_checks as checks
import test_value_forms_models as models

CAST = re.compile(r"cast it first: (\w+\[[^\]]+\] = .*?)(?:$|; )")


def run_cast(message, frame_name, frame):
    """Runs the statement the refusal gives on `frame` (changed in place)."""
    statement = CAST.search(message).group(1)
    exec(statement, {frame_name: frame, "pandas": pd, "numpy": np})
    return frame


# ---------------------------------------------------------------------------
# Fractions are the numbers they are, as Decimal objects are
# ---------------------------------------------------------------------------

HALVES = [Fraction(1, 2), Fraction(3, 2), Fraction(5, 2), None, Fraction(1, 3)]
HALVES_AS_FLOATS = [0.5, 1.5, 2.5, np.nan, 1 / 3]


def test_fractions_meet_the_keys_of_their_numbers():
    keys = {"0.5": 1, "1.5": 1, str(1 / 3): 1}
    document = {"kind": "single_column", "columns": ["x"],
                "content": {"frequency_distribution": keys}}
    for _ in range(2):
        flags = checks.batch_flags(CategoricalDistributionConstraint, document,
                                   pd.DataFrame({"x": pd.Series(HALVES, dtype=object)}))
        assert flags == [0, 0, 1, 1, 0]  # 5/2 unseen; the missing value too, as for floats
        assert flags == checks.batch_flags(CategoricalDistributionConstraint, document,
                                           pd.DataFrame({"x": HALVES_AS_FLOATS}))
    source = checks.pellardine(["0.5", "1.5"], source="x", target="t")
    payload = pd.DataFrame({"x": pd.Series(HALVES[:3], dtype=object), "t": [50.0] * 3})
    _, flagged = checks.online_check(source, payload)
    assert flagged == [1, 1, 0]  # both keys met; 5/2 has none


def test_fractions_meet_their_numbers_in_every_keyed_kind():
    from test_number_keys import ALL_KINDS
    source = pd.Series([Fraction(1, 2), Fraction(3, 2), Fraction(5, 2), Fraction(1, 3),
                        Fraction(4, 2)], dtype=object)
    for name, met in ALL_KINDS.items():
        keys = ["0.5", "1.5", "2"] if name != "pair" else [Decimal("0.50"), 1.5, 2]
        assert met(keys, source) == [1, 1, 0, 0, 1], name
        assert met(keys, source.astype("category")) == [1, 1, 0, 0, 1], name


def test_fractions_learned_as_keys_write_to_json_as_their_numbers():
    frame = pd.DataFrame({"s": pd.Series([Fraction(1, 2), Fraction(2, 1), Fraction(1, 3)] * 4,
                                         dtype=object),
                          "x": np.arange(12, dtype=float)})
    s = OnlineColumn("s", OnlineType.CATEGORICAL)
    s.compute_stats(frame["s"])
    c = CategoricalNumericDistributionConstraint()
    c.learn_constraints(s, OnlineColumn("x", OnlineType.NUMERIC_CONTINUOUS), frame)
    keys = json.loads(json.dumps(c.to_json()))["content"]["distribution"]
    assert sorted(keys) == sorted(["0.5", "2", str(1 / 3)])


def test_fractions_are_binned_and_ranged_as_their_floats():
    fractions = pd.Series([Fraction(i, 4) for i in range(40)], dtype=object)
    floats = pd.Series([i / 4 for i in range(40)])
    frame, reference = models.with_x(fractions), models.with_x(floats)
    # binned as held numbers are (Decimal objects alike): told, with a cast
    # that keeps them
    with pytest.warns(ZerinHalvoWarning, match="'x' .* gets no bins") as told:
        assert MappingUtil.get_numerical_bins(frame, ["x"]) == {}
    run_cast(str(told[0].message), "dataset", frame)
    assert list(frame["x"]) == list(floats)
    assert (MappingUtil.get_numerical_bins(frame, ["x"])
            == MappingUtil.get_numerical_bins(reference, ["x"]) != {})
    frame = models.with_x(fractions)
    groups = lambda df: MappingUtil.get_indirect_majority_minority_for_numerical_attr(
        df, "x", ["c"], [[0, 4]], [[5, 9.75]])
    assert groups(frame) == groups(reference)
    content = checks.learned_content(NumericRangeConstraint, fractions)
    assert content == checks.learned_content(NumericRangeConstraint, floats)


# ---------------------------------------------------------------------------
# pyarrow's lists and structs: refused by name, never read as their items
# ---------------------------------------------------------------------------

def nested_forms():
    return {
        "lists": pd.Series([[1], [2, 3], None, [1]] * 3, dtype=pd.ArrowDtype(pa.list_(pa.int64()))),
        "structs": pd.Series([{"a": 1}, {"a": 2}, None, {"a": 1}] * 3,
                             dtype=pd.ArrowDtype(pa.struct([("a", pa.int64())]))),
    }


def nested_entries():
    """name -> call(column): entry points of every family reading x."""
    distribution = {"kind": "single_column", "columns": ["x"], "content": {
        "frequency_distribution": {"1": 1, "[1]": 1}}}
    entries = {
        "batch distribution": lambda x: checks.batch_flags(
            CategoricalDistributionConstraint, distribution, pd.DataFrame({"x": x})),
        "online range": lambda x: checks.online_check(checks.rostabel(), pd.DataFrame({"x": x})),
        "online source": lambda x: checks.online_check(
            checks.pellardine(["1", "[1]"], source="x", target="t"),
            pd.DataFrame({"x": x, "t": [50.0] * len(x)})),
        "online learning": lambda x: checks.learned_content(NumericRangeConstraint, x),
        "bins": lambda x: MappingUtil.get_bins_mapping(models.with_x(x), "x"),
        "numerical bins": lambda x: MappingUtil.get_numerical_bins(models.with_x(x), ["x"]),
        "ranged attribute": lambda x: MappingUtil.get_indirect_majority_minority_for_numerical_attr(
            models.with_x(x), "x", ["c"], [[0, 1]], [[2, 3]]),
        "co-related attribute": lambda x: MappingUtil.get_mapping_for_co_related_attributes(
            models.with_x(x), ["x"]),
        "label": lambda x: models.IndirectBiasUtil.compute_correlated_attr_distribution(
            models.with_x(models.plain(list(range(12)))).assign(y=x.values),
            *models.DISTRIBUTION_ARGUMENTS["ranges of x"]),
        "co-relation finder": lambda x: models.CoRelationsUtil.find_co_related_attributes(
            models.co_relation_frame(pd.concat([x] * 10, ignore_index=True)), "p", "t"),
        "statistics": lambda x: TrainingStats.from_frame(
            models.with_x(x), ["x", "c"], ["c"], label_column="y"),
    }
    from test_calvesta import DriftDetectionModel, dtype_frame, dtype_score
    entries["drift model"] = lambda x: DriftDetectionModel(
        "y", ["a", "n", "flag", "colour"], ["colour"]).generate(
            dtype_score([0, 1]), dtype_frame().assign(
                n=pd.concat([x] * 17, ignore_index=True)[:200].values),
            optimise=False, progress_bar=False)
    return entries


NESTED_WORDS = {"lists": "lists", "structs": "dicts"}


@pytest.mark.parametrize("entry", list(nested_entries()))
@pytest.mark.parametrize("form", list(nested_forms()))
def test_nested_pyarrow_columns_are_refused_by_name_in_every_entry_point(form, entry):
    column = nested_forms()[form]
    call = nested_entries()[entry]
    for _ in range(2):
        with pytest.raises(TypeError) as refused, warnings.catch_warnings():
            warnings.simplefilter("ignore", ZerinHalvoWarning)
            call(column)
        message = str(refused.value)
        name = {"label": "'y'", "drift model": "'n'"}.get(entry, "'x'")
        assert name in message and NESTED_WORDS[form] in message, message
        assert "cast it first" not in message, message


# ---------------------------------------------------------------------------
# No cast where a cast would leave no value
# ---------------------------------------------------------------------------

class Reading:
    def __init__(self, v):
        self.v = v


EMPTIED = {
    "sets": ("sets", lambda: pd.Series([{1}, {2}, None, {3}] * 3, dtype=object)),
    "objects of a class": ("Reading objects", lambda: pd.Series(
        [Reading(1), Reading(2), None] * 4, dtype=object)),
}


@pytest.mark.parametrize("form", list(EMPTIED))
def test_no_cast_is_given_where_it_would_leave_no_value(form):
    held, make = EMPTIED[form]
    calls = {
        "batch range": (lambda x: checks.batch_flags(
            checks.CategoricalNumericRangeConstraint, checks.range_document(["k"]),
            pd.DataFrame({"s": ["k"] * len(x), "x": x}))),
        "online range": lambda x: checks.online_check(checks.rostabel(), pd.DataFrame({"x": x})),
        "online learning": lambda x: checks.learned_content(NumericRangeConstraint, x),
        "bins": lambda x: MappingUtil.get_bins_mapping(models.with_x(x), "x"),
    }
    for name, call in calls.items():
        with pytest.raises(TypeError) as refused:
            call(make())
        message = str(refused.value)
        assert "'x'" in message and held in message, (name, message)
        assert "cast it first" not in message and "no cast makes numbers" in message, message


# ---------------------------------------------------------------------------
# Casts that run: times past 2262, bytes, dictionaries with a null
# ---------------------------------------------------------------------------

def arrow_column(values, arrow_type):
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(values, type=arrow_type)))


FAR = dt.datetime(3000, 1, 1, 12)
NANOSECONDS_TO_FAR = (FAR - dt.datetime(1970, 1, 1)) / dt.timedelta(microseconds=1) * 1000
BEYOND = {
    "timestamp[us]": (arrow_column([FAR, None, dt.datetime(1970, 1, 2)], pa.timestamp("us")),
                      [NANOSECONDS_TO_FAR, None, 86400e9]),
    "timestamp[us, UTC+1]": (arrow_column(
        [FAR.replace(tzinfo=dt.timezone(dt.timedelta(hours=1))), None,
         dt.datetime(1970, 1, 2, 1, tzinfo=dt.timezone(dt.timedelta(hours=1)))],
        pa.timestamp("us", tz="+01:00")), [NANOSECONDS_TO_FAR - 3600e9, None, 86400e9]),
    "duration[us]": (arrow_column([dt.timedelta(days=400000), None, dt.timedelta(seconds=1)],
                                  pa.duration("us")), [400000 * 86400e9, None, 1e9]),
}


@pytest.mark.parametrize("form", list(BEYOND))
def test_times_past_2262_get_a_cast_that_keeps_them(form):
    column, numbers = BEYOND[form]
    run = checks.check_runs("ints")["online range"]
    with pytest.raises(TypeError) as refused:
        run(column)
    frame = run_cast(str(refused.value), "payload", pd.DataFrame({"x": column}))
    got = frame["x"]
    assert got.dtype == "float64"
    assert [None if pd.isna(v) else v for v in got] == pytest.approx(numbers, rel=1e-15)
    run(got)  # taken


def test_bytes_in_bins_get_no_cast_unless_they_spell_numbers():
    column = pd.Series([b"a", b"b", None] * 4, dtype=object)
    with pytest.raises(TypeError) as refused:
        MappingUtil.get_bins_mapping(models.with_x(column), "x")
    message = str(refused.value)
    assert "'x'" in message and "no cast makes numbers" in message, message


def test_bytes_in_bins_are_cast_to_the_numbers_they_spell():
    column = pd.Series([b"1.5", b"2", None, b"7"] * 3, dtype=object)
    with pytest.raises(TypeError) as refused:
        MappingUtil.get_bins_mapping(models.with_x(column), "x")
    frame = run_cast(str(refused.value), "dataset", models.with_x(column))
    assert list(frame["x"][:4].fillna(-1)) == [1.5, 2.0, -1, 7.0]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ZerinHalvoWarning)
        assert (MappingUtil.get_bins_mapping(frame, "x")
                == MappingUtil.get_bins_mapping(models.with_x(frame["x"].copy()), "x"))


BYTES = {
    "objects": lambda values: pd.Series(values, dtype=object),
    "binary[pyarrow]": lambda values: arrow_column(values, pa.binary()),
}
NUMBER_BYTES = [b"1.5", b"2", None, b"7", b"-3e2", b"4"]


def bytes_checks():
    runs = {name: run for name, (run, _) in checks.TIME_CHECKS.items()}
    runs["stand-in batch range"] = lambda x: standin_range(x)  # defined below
    return runs


@pytest.mark.parametrize("form", list(BYTES))
@pytest.mark.parametrize("check", list(bytes_checks()))
def test_bytes_where_numbers_are_compared_get_the_cast_that_decodes_them(check, form):
    run = bytes_checks()[check]
    column = BYTES[form](NUMBER_BYTES)
    for _ in range(2):
        with pytest.raises(TypeError) as refused:
            run(column)
        message = str(refused.value)
        assert "payload column 'x' with numbers, but it holds bytes (b'1.5' at position 0)" in message
    frame = run_cast(message, "payload", pd.DataFrame({"x": column}))
    assert list(frame["x"].fillna(-1)) == [1.5, 2.0, -1, 7.0, -300.0, 4.0]
    assert outcome_twice(run, frame["x"]) == outcome_twice(
        run, pd.Series([1.5, 2.0, None, 7.0, -300.0, 4.0]))


@pytest.mark.parametrize("form", list(BYTES))
@pytest.mark.parametrize("check", list(bytes_checks()))
def test_bytes_that_spell_no_number_get_no_cast(check, form):
    column = BYTES[form]([b"a", b"b", None, b"c", b"a", b"b"])
    with pytest.raises(TypeError) as refused:
        bytes_checks()[check](column)
    message = str(refused.value)
    assert "'x'" in message and "holds bytes (b'a' at position 0)" in message, message
    assert "cast it first" not in message and "no cast makes numbers" in message, message


def outcome_twice(run, column):
    first = run(column)
    assert run(column) == first
    return first


def test_a_pyarrow_dictionary_with_a_null_among_its_values_is_read_as_its_values():
    dictionary = pa.DictionaryArray.from_arrays(pa.array([0, 1, 2, 0, None]),
                                                pa.array(["a", None, "b"]))
    column = pd.Series(pd.arrays.ArrowExtensionArray(dictionary))
    plain = pd.Series(["a", None, "b", "a", None], dtype=object)
    document = {"kind": "single_column", "columns": ["x"],
                "content": {"frequency_distribution": {"a": 1}}}
    for _ in range(2):
        assert (checks.batch_flags(CategoricalDistributionConstraint, document,
                                   pd.DataFrame({"x": column}))
                == checks.batch_flags(CategoricalDistributionConstraint, document,
                                      pd.DataFrame({"x": plain})))


# ---------------------------------------------------------------------------
# The stand-ins refuse by the library's rule
# ---------------------------------------------------------------------------

def standin_range(x):
    from zerin_halvo_utils.drift.batch.constraints.rostabel import NumericRangeConstraint as Batch
    c = Batch()
    c.from_json({"id": "b1", "kind": "single_column", "columns": ["x"],
                 "content": {"ranges": {"0": 4, "10": 4}}})
    payload = pd.DataFrame({"x": x})
    result = pd.DataFrame({"b1": 0}, index=payload.index)
    c.check_violations(payload, result)
    return list(result["b1"])


@pytest.mark.parametrize("form", list(checks.no_number_forms()))
def test_the_stand_in_batch_range_refuses_what_is_no_number_as_the_kinds_do(form):
    """In the library's words, with its cast, whose numbers are those the
    values stand for; complex numbers are no longer taken silently."""
    held, column, numbers = checks.no_number_forms()[form]
    with pytest.raises(TypeError) as refused:
        standin_range(column)
    message = str(refused.value)
    assert message.startswith("constraint 'b1' compares payload column 'x' with numbers, but it "
                              "holds {} (".format(held)), message
    frame = run_cast(message, "payload", pd.DataFrame({"x": column}))
    assert [None if pd.isna(v) else float(v) for v in frame["x"]] == numbers, message
    assert standin_range(frame["x"]) == standin_range(frame["x"])  # taken, and again


def test_the_stand_in_statistics_refuse_what_the_drift_model_refuses():
    for column, held in ((pd.Series([1 + 2j, None, 30 - 1j], dtype=object), "complex numbers"),
                         (pd.Series([[1, 2], None, [30]]), "lists")):
        df = pd.DataFrame({"x": pd.concat([column] * 2, ignore_index=True), "c": ["u", "v"] * 3,
                           "y": [0, 1] * 3})
        with pytest.raises(TypeError) as refused:
            TrainingStats.from_frame(df, ["x", "c"], ["c"], label_column="y")
        message = str(refused.value)
        assert message.startswith("feature column 'x' (object) holds {}, but ".format(held))
        assert "float()" not in message and "complex()" not in message
        frame = run_cast(message, "df", df)
        stats = TrainingStats.from_frame(frame, ["x", "c"], ["c"], label_column="y")
        assert (stats.mins[0], stats.maxs[0]) == (1.0, 30.0)
