"""One reading of pandas dtypes at every entry point: numbers of any dtype,
held as a category or as Python objects included, are read as the int64 or
float64 column of the same values; dates are matched with stored keys as
their dates; and what a step cannot read is refused before any work, naming
the column and the cast."""
import datetime as dt
import warnings

import numpy as np
import pandas as pd
import pytest

from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil as U
from service.runtime.indirect_bias.utils.iverlund import CoRelationsUtil
from service.runtime.indirect_bias.utils.jasperine import MappingUtil as M
from zerin_halvo_utils.warnings import ZerinHalvoWarning


def quietly(call, *args, **kwargs):
    """The call's result, our warnings left aside (they are tested apart)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ZerinHalvoWarning)
        return call(*args, **kwargs)


# Whole numbers and halves: every form below holds them exactly.
WHOLE = [18, 25, 30, 40, 41, 55, 60, 70, 20, 22, 35, 66]
HALVES = [18.5, 25.0, 30.5, 40.0, 41.5, 55.0, 60.5, 70.0, 20.0, 22.5, 35.5, 66.0]

# The same numbers as pandas holds them after parquet, CSV or Spark.
FORMS = {
    "narrow": lambda s: s.astype("int32" if s.dtype.kind == "i" else "float32"),
    "nullable": lambda s: s.astype("Int64" if s.dtype.kind == "i" else "Float64"),
    "category": lambda s: s.astype("category"),
    "objects": lambda s: s.astype(object),
}


def frame(numbers):
    return pd.DataFrame({
        "age": numbers,
        "city": list("nnsseewwnsse"),
        "y": [1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 0],
    })


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("numbers", [WHOLE, HALVES], ids=["whole", "halves"])
def test_numbers_of_any_dtype_are_binned_mapped_and_distributed_as_64_bit_numbers(numbers, form):
    plain = frame(numbers)
    held = plain.assign(age=FORMS[form](plain["age"]))
    # the natural-breaks bins of the column itself
    assert M.get_bins_mapping(held, "age") == M.get_bins_mapping(plain, "age")
    # the mapping of ranges of a numerical protected attribute
    majority, minority = [[30, 70]], [[18, 29.5]]
    mapped = quietly(M.get_indirect_majority_minority_for_numerical_attr,
                     held, "age", ["city"], majority, minority)
    assert mapped == M.get_indirect_majority_minority_for_numerical_attr(
        plain, "age", ["city"], majority, minority)
    # the distribution of a group's co-related values, by the stored mapping
    entry = {"feature": "age", "majority": majority, "minority": minority,
             "correlated_attributes": [{"feature": "city", "correlation_value": 0.5}],
             "correlated_majority": mapped[0], "correlated_minority": mapped[1]}
    config = {"parameters": {"features": [entry]}}
    inputs = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}
    for group, is_majority in ((majority[0], True), (minority[0], False)):
        got = U.compute_correlated_attr_distribution(held, config, inputs, "age", group,
                                                     is_majority=is_majority)
        assert got == U.compute_correlated_attr_distribution(plain, config, inputs, "age", group,
                                                             is_majority=is_majority)
        assert got  # the group has rows and a mapping
    # stored ranges of a co-related attribute select from it as from float64
    ranges = [{"feature": "age", "values": [{"feature_value": [18, 30]},
                                            {"feature_value": [31, 70]}]}]
    config = {"parameters": {"features": [
        {"feature": "city", "correlated_minority": [{"feature_value": "s",
                                                     "correlations": ranges}]}]}}
    got = U.compute_correlated_attr_distribution(held, config, inputs, "city", "s")
    assert got == U.compute_correlated_attr_distribution(plain, config, inputs, "city", "s")
    assert got["age"]


@pytest.mark.parametrize("form", FORMS)
def test_numbers_of_another_dtype_are_told_with_the_cast_where_only_64_bit_columns_are_binned(form):
    held = frame(HALVES).assign(age=lambda f: FORMS[form](f["age"]))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        M.get_mapping_for_co_related_attributes(held, ["age"])
    told = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
    assert told == [
        "co_related_attributes: dataset column 'age' ({}) is mapped as a category (its ten most "
        "frequent values): only int64 and float64 columns are binned by their natural breaks; "
        "to bin it, cast it first: dataset['age'] = dataset['age'].astype(\"float64\")".format(
            held["age"].dtype)]


MIXED = pd.Series([18, 25, 30, "unknown", 41, 55, 60, 70, 20, 22, 35, 66], dtype=object)
REFUSED = ("dataset column 'age' (object) holds numbers and texts mixed (18 at position 0 and "
           "'unknown' at position 3), but {}: cast it first: dataset['age'] = "
           "pandas.to_numeric(dataset['age'], errors=\"coerce\")")


@pytest.mark.parametrize("column, words", [
    (MIXED, "numbers and texts mixed (18 at position 0 and 'unknown' at position 3)"),
    (pd.Series(list("abcdefghijkl")), "texts"),
    (pd.Series(pd.date_range("2024-01-01", periods=12)), "dates"),
])
def test_what_is_no_numbers_is_refused_naming_the_column_and_the_cast(column, words):
    df = frame(WHOLE).assign(age=column.to_numpy())
    cast = ("dataset['age'] = (pandas.to_datetime(dataset['age'], utc=True) - "
            "pandas.Timestamp(0, tz=\"UTC\")) / pandas.Timedelta(1, \"ns\")" if words == "dates" else
            "dataset['age'] = pandas.to_numeric(dataset['age'], errors=\"coerce\")")
    for call, use in [
        (lambda: M.get_bins_mapping(df, "age"), "its bins are the natural breaks of numbers"),
        (lambda: M.get_indirect_majority_minority_for_numerical_attr(
            df, "age", ["city"], [[30, 70]], [[18, 29]]), "a range selects numbers"),
    ]:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == "dataset column 'age' ({}) holds {}, but {}: cast it first: {}".format(
            df["age"].dtype, words, use, cast)


def test_the_co_relation_frame_is_prepared_without_isetitem(monkeypatch):
    """The co-relation frame is built with what every pandas release has had
    since long before the lowest one admitted (DataFrame.isetitem is from 1.5)."""
    if hasattr(pd.DataFrame, "isetitem"):
        monkeypatch.delattr(pd.DataFrame, "isetitem")
    df = pd.DataFrame({"a": [1, 2, 3, 4], "b": [True, False, True, True],
                       "c": ["y", "x", None, "x"], "d": [0.5, 1.5, 2.5, 3.5], "t": [0, 1, 0, 1],
                       "k": pd.Categorical(["p", "q", "p", "p"])})
    final, headers, obj_headers = CoRelationsUtil.pre_processing_df(df, "a", "t")
    assert list(final.columns) == ["a", "t", "d", "b", "c", "k"]
    assert headers == ["a", "b", "c", "d", "k"] and obj_headers == ["b", "c", "k"]
    assert list(final["c"]) == [1, 0, -1, 0] and list(final["b"]) == [1, 0, 1, 1]
    assert list(final["k"]) == [0, 1, 0, 0]
    assert list(df["c"]) == ["y", "x", None, "x"]  # the caller's frame is not changed
    # a repeated column name keeps both coded columns, in place
    twice = pd.concat([df[["c"]], df[["c", "t"]]], axis=1)
    final, _, obj_headers = CoRelationsUtil.pre_processing_df(twice, "c", "t")
    assert list(final.columns) == ["t", "c", "c"] and obj_headers == ["c", "c"]


# ---------------------------------------------------------------------------
# Dates keyed as their dates
# ---------------------------------------------------------------------------

DAYS = ["2024-01-02", "2024-01-03", "2024-01-09", None]


def date_payloads():
    """The same dates as pandas gives them: to_datetime, read_csv(parse_dates),
    read_parquet (datetime64), with a time zone, datetime.date objects, text,
    Timestamp objects (what astype(object) gives), datetime.datetime
    midnights, a category of either, and pyarrow-backed dates and timestamps."""
    import pyarrow as pa
    stamps = pd.Series(pd.to_datetime(DAYS))
    dates = [None if d is None else dt.date.fromisoformat(d) for d in DAYS]
    return {
        "datetime64": stamps,
        "datetime64-utc": stamps.dt.tz_localize("UTC"),
        "date-objects": pd.Series(dates, dtype=object),
        "text": pd.Series(DAYS, dtype=object),
        "timestamp-objects": stamps.astype(object),
        "datetime-objects": pd.Series([None if d is None else dt.datetime(d.year, d.month, d.day)
                                       for d in dates], dtype=object),
        "category-datetime64": stamps.astype("category"),
        "category-date-objects": pd.Series(dates, dtype=object).astype("category"),
        "arrow-date32": pd.Series(dates, dtype=pd.ArrowDtype(pa.date32())),
        "arrow-timestamp": pd.Series(list(stamps.astype(object).where(stamps.notna(), None)),
                                     dtype=pd.ArrowDtype(pa.timestamp("ns"))),
        "arrow-timestamp-utc": pd.Series(
            list(stamps.dt.tz_localize("UTC").astype(object).where(stamps.notna(), None)),
            dtype=pd.ArrowDtype(pa.timestamp("ns", tz="UTC"))),
        **arrow_time_forms(dates),
    }


def arrow_time_forms(dates):
    """The dates in each pyarrow date type and timestamp unit, with and
    without a time zone (what parquet files and pandas 2's pyarrow dtypes
    give), and as datetime64 of each unit numpy keeps."""
    import pyarrow as pa
    stamps = [None if d is None else dt.datetime(d.year, d.month, d.day) for d in dates]
    # midnights in their own zone
    zoned = [None if d is None else pd.Timestamp(d).tz_localize("Europe/Paris") for d in stamps]
    out = {"arrow-date64": pd.Series(pa.array(dates, pa.date64()).to_pandas(
        types_mapper=pd.ArrowDtype))}
    for unit in ("s", "ms", "us", "ns"):
        out["arrow-timestamp-" + unit] = pd.Series(stamps, dtype=pd.ArrowDtype(pa.timestamp(unit)))
        out["arrow-timestamp-{}-zoned".format(unit)] = pd.Series(
            zoned, dtype=pd.ArrowDtype(pa.timestamp(unit, "Europe/Paris")))
    return out


def stored_flags(module, class_name, document, payload):
    """The flags a batch kind read from `document` gives `payload`."""
    import importlib
    kind = getattr(importlib.import_module("zerin_halvo_utils.drift.batch.constraints." + module),
                   class_name)
    c = kind()
    c.from_json(document)
    result = pd.DataFrame({document["id"]: 0}, index=payload.index)
    c.check_violations(payload, result)
    return list(result[document["id"]])


def sallowmere_flags(payload):
    return stored_flags("sallowmere", "CategoricalDistributionConstraint", {
        "id": "d1", "kind": "single_column", "columns": ["day"],
        "content": {"frequency_distribution": {"2024-01-02": 5, "2024-01-03": 4}}}, payload)


def lorvane_flags(payload):
    return stored_flags("lorvane", "CategoricalNumericRangeConstraint", {
        "id": "d2", "kind": "two_column", "columns": ["day", "n"],
        "content": {"source_column": "day", "target_column": "n", "ranges": {
            "2024-01-02": [{"min": 0, "max": 10, "count": 5}],
            "2024-01-09": [{"min": 0, "max": 10, "count": 5}]}}}, payload)


def mirrowen_flags(payload):
    return stored_flags("mirrowen", "CatCatDistributionConstraint", {
        "id": "d3", "kind": "two_column", "columns": ["day", "n"],
        "content": {"source_column": "day", "target_column": "n", "rare_combinations": [
            {"source_value": dt.date(2024, 1, 3), "target_values": [50]}]}}, payload)


def pellardine_flags(payload, key="2024-01-02"):
    from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
    c = CategoricalNumericDistributionConstraint()
    uniform = {"name": "uniform", "parameters": [0, 10], "p_value": 1.0, "lower": 0, "upper": 10}
    c.from_json({"id": "d4", "kind": "two_column", "columns": ["day", "n"],
                 "content": {"source_column": "day", "target_column": "n",
                             "distribution": {key: uniform}}})
    payload = payload.assign(scoring_id=range(len(payload)))
    result = pd.DataFrame({"scoring_id": range(len(payload)), "d4": 0})
    c.check_violations(payload, result)
    return list(result["d4"])


@pytest.mark.parametrize("check, expected", [
    (sallowmere_flags, [0, 0, 1, 1]),   # the unseen day and the missing one
    (lorvane_flags, [1, 0, 1, 0]),      # 50 lies outside the ranges of both keys
    (mirrowen_flags, [0, 1, 0, 0]),     # (2024-01-03, 50) is a rare pair
    (pellardine_flags, [1, 0, 0, 0]),   # 50 lies outside the distribution of 2024-01-02
])
@pytest.mark.parametrize("form", list(date_payloads()))
def test_the_same_dates_are_flagged_alike_however_pandas_holds_them(check, expected, form):
    payload = pd.DataFrame({"day": date_payloads()[form], "n": [50, 50, 50, 50]})
    before = payload.copy()
    assert check(payload) == expected
    pd.testing.assert_frame_equal(payload, before)


@pytest.mark.parametrize("form", [f for f in date_payloads() if f != "text"])
def test_keys_of_midnights_written_with_their_time_meet_the_dates(form):
    """A Spark timestamp column learned as categorical writes its midnights
    with their time: they are the keys of those dates too."""
    from zerin_halvo_utils.drift.batch.constraints.sallowmere import (
        CategoricalDistributionConstraint)
    from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
    payload = pd.DataFrame({"day": date_payloads()[form], "n": [50, 50, 50, 50]})
    c = CategoricalDistributionConstraint()
    c.from_json({"id": "t1", "kind": "single_column", "columns": ["day"], "content": {
        "frequency_distribution": {"2024-01-02 00:00:00": 5, "2024-01-03 00:00:00": 4}}})
    result = pd.DataFrame({"t1": 0}, index=payload.index)
    c.check_violations(payload, result)
    assert list(result["t1"]) == [0, 0, 1, 1]
    c = CatCatDistributionConstraint()
    c.from_json({"id": "t2", "kind": "two_column", "columns": ["day", "n"], "content": {
        "source_column": "day", "target_column": "n", "rare_combinations": [
            {"source_value": dt.datetime(2024, 1, 3), "target_values": [50]}]}})
    result = pd.DataFrame({"t2": 0}, index=payload.index)
    c.check_violations(payload, result)
    assert list(result["t2"]) == [0, 1, 0, 0]


def test_a_date_with_a_time_of_day_is_no_date():
    stamps = pd.Series(pd.to_datetime(["2024-01-02 00:00", "2024-01-02 10:30", "2024-01-03"]))
    assert sallowmere_flags(pd.DataFrame({"day": stamps})) == [0, 1, 0]


@pytest.mark.parametrize("key", ["2024-01-02", "2024-01-02 00:00:00", dt.date(2024, 1, 2),
                                 pd.Timestamp("2024-01-02"), dt.datetime(2024, 1, 2)])
@pytest.mark.parametrize("form", list(date_payloads()))
def test_an_online_key_of_a_date_meets_the_dates_in_any_form(key, form):
    """Keys as learned from a pandas frame (Timestamps), as read back from
    JSON (texts) or as the caller wrote them (date objects)."""
    payload = pd.DataFrame({"day": date_payloads()[form], "n": [50, 50, 50, 50]})
    assert pellardine_flags(payload, key) == [1, 0, 0, 0]
    later = pd.DataFrame({"day": pd.to_datetime(["2024-01-02 10:00", "2024-01-02"]), "n": 50})
    assert pellardine_flags(later, key) == [0, 1]


FAR = ["2300-01-02", "2300-01-03", "2300-01-09", None]


def far_payloads():
    """Dates past 2262, beyond datetime64[ns]: what parquet's timestamp[us]
    and date32 give for far-future days, and their Python objects."""
    import pyarrow as pa
    dates = [None if d is None else dt.date.fromisoformat(d) for d in FAR]
    stamps = [None if d is None else dt.datetime(d.year, d.month, d.day) for d in dates]
    zoned = [None if d is None else d.replace(tzinfo=dt.timezone.utc) for d in stamps]
    return {
        "arrow-date32": pd.Series(dates, dtype=pd.ArrowDtype(pa.date32())),
        "arrow-timestamp-us": pd.Series(stamps, dtype=pd.ArrowDtype(pa.timestamp("us"))),
        "arrow-timestamp-us-utc": pd.Series(zoned, dtype=pd.ArrowDtype(pa.timestamp("us", "UTC"))),
        "date-objects": pd.Series(dates, dtype=object),
        "datetime-objects": pd.Series(stamps, dtype=object),
    }


@pytest.mark.parametrize("form", list(far_payloads()))
def test_dates_past_2262_are_keyed_as_their_dates(form):
    """Keyed as date32 of the same days is, in every keyed check; a second
    call answers alike."""
    payload = pd.DataFrame({"day": far_payloads()[form], "n": [50, 50, 50, 50]})
    for _ in range(2):
        assert stored_flags("sallowmere", "CategoricalDistributionConstraint", {
            "id": "d1", "kind": "single_column", "columns": ["day"],
            "content": {"frequency_distribution": {"2300-01-02": 5, "2300-01-03": 4}}},
            payload) == [0, 0, 1, 1]
        assert stored_flags("lorvane", "CategoricalNumericRangeConstraint", {
            "id": "d2", "kind": "two_column", "columns": ["day", "n"],
            "content": {"source_column": "day", "target_column": "n", "ranges": {
                "2300-01-02": [{"min": 0, "max": 10, "count": 5}]}}}, payload) == [1, 0, 0, 0]
        assert pellardine_flags(payload, "2300-01-02") == [1, 0, 0, 0]


def test_a_nanosecond_past_midnight_is_no_date_in_any_form():
    """A datetime64 a nanosecond past midnight is the timestamp it is; so is
    the same value held as an object (pandas' Timestamp keeps nanoseconds
    its datetime fields do not show)."""
    stamps = pd.Series(pd.to_datetime(["2024-01-02 00:00:00.000000001", "2024-01-02",
                                       "2024-01-03"]))
    for form in (stamps, stamps.astype(object), stamps.astype("category")):
        assert sallowmere_flags(pd.DataFrame({"day": form})) == [1, 0, 0], form.dtype


# ---------------------------------------------------------------------------
# Training values: named, with the column and the fix, before any scoring
# ---------------------------------------------------------------------------

def training_frame(n=200):
    rng = np.random.RandomState(3)
    df = pd.DataFrame({"a": rng.randn(n), "b": rng.rand(n),
                       "c": rng.choice(["x", "y", "z"], n).astype(object)})
    df["y"] = (df.a + 0.5 * rng.randn(n) > 0).astype("int64")
    return df


def mixed_codes(n=200):
    return pd.Series([7 if i % 3 == 0 else "x" for i in range(n)], dtype=object)


TRAINING_REFUSALS = [
    ("inf", {"b": lambda s: s.where(s.index != 5, np.inf)}, ValueError,
     "feature column 'b' (float64) holds inf at position 5, which {who} cannot learn from: "
     "replace the infinite values with numbers, or with missing values"),
    ("-inf in objects", {"b": lambda s: s.astype(object).where(s.index != 9, -np.inf)},
     ValueError, "feature column 'b' (object) holds -inf at position 9, which {who} cannot "
                 "learn from"),
    ("dates with a time zone",
     {"b": lambda s: pd.Series(pd.date_range("2024-01-01", periods=len(s), tz="UTC"))},
     TypeError, "feature column 'b' (datetime64[ns, UTC]) holds dates with a time zone, which "
                "{who} cannot learn from: convert it to numbers (for instance the seconds or "
                "days since a reference date), or leave it out of feature_columns"),
    ("dates", {"b": lambda s: pd.Series(pd.date_range("2024-01-01", periods=len(s)))},
     TypeError, "feature column 'b' (datetime64[ns]) holds dates, which {who} cannot learn from"),
    ("durations", {"b": lambda s: pd.Series(pd.to_timedelta(np.arange(len(s)), unit="s"))},
     TypeError, "feature column 'b' (timedelta64[ns]) holds durations, which {who} cannot "
                "learn from"),
    ("numbers and texts as categories", {"c": lambda s: mixed_codes(len(s))}, TypeError,
     "categorical feature column 'c' (object) holds numbers and texts mixed (7 at position 0 "
     "and 'x' at position 1), which {sorts}: make them all texts first: {frame}['c'] = "
     "{frame}['c'].astype(str)"),
]


def changed(df, change):
    return df.assign(**{name: make(df[name]).to_numpy() for name, make in change.items()})


@pytest.mark.parametrize("case, change, error, words", TRAINING_REFUSALS,
                         ids=[case[0] for case in TRAINING_REFUSALS])
def test_training_values_are_refused_alike_by_the_drift_trainer_and_the_training_statistics(
        case, change, error, words):
    from zerin_halvo_utils.drift.nettlebry import DriftTrainer
    from zerin_halvo_utils.explainability.entity.explain_config import TrainingStats
    df = changed(training_frame(), change)
    config = {"problem_type": "binary", "label_column": "y", "feature_columns": ["a", "b", "c"],
              "categorical_columns": ["c"], "enable_drift_detection": True}
    scored = []

    def score(rows):
        scored.append(len(rows))
        p = 1 / (1 + np.exp(-rows["a"].to_numpy(dtype=float)))
        return np.column_stack([1 - p, p]), (p > 0.5).astype("int64")

    trainer = DriftTrainer(df, config)
    with pytest.raises(error) as info:
        trainer.generate_calvesta(score, optimise=False, progress_bar=False)
    assert str(info.value).startswith(words.format(
        who="the drift detection model", frame="input_df",
        sorts="the drift detection model cannot sort into category codes")), str(info.value)
    assert scored == [] and trainer.calvesta is None

    with pytest.raises(error) as info:
        TrainingStats.from_frame(df, ["a", "b", "c"], ["c"], "y")
    assert str(info.value).startswith(words.format(
        who="the statistics", frame="df",
        sorts="the statistics cannot sort into a category list")), str(info.value)


def test_the_fixes_given_are_taken():
    from zerin_halvo_utils.explainability.entity.explain_config import TrainingStats
    df = training_frame()
    df.loc[5, "b"] = np.inf
    df["c"] = mixed_codes(len(df))
    df["b"] = df["b"].replace([np.inf, -np.inf], np.nan)
    df["c"] = df["c"].astype(str)
    stats = TrainingStats.from_frame(df, ["a", "b", "c"], ["c"], "y")
    assert np.isfinite(stats.maxs[1]) and stats.cat_cols_encoding_map[2] == ["7", "x"]


def test_categories_holding_a_whole_number_past_the_digit_limit_get_a_cast_that_is_taken():
    """astype(str) fails on an int Python will not write in decimal: the cast
    given writes each int through its Decimal, and the next call takes the
    column it makes, in the drift trainer and the training statistics alike."""
    import decimal
    from zerin_halvo_utils.drift.nettlebry import DriftTrainer
    from zerin_halvo_utils.explainability.entity.explain_config import TrainingStats
    huge = 10 ** 5000
    df = training_frame()
    df["c"] = pd.Series([huge if i % 3 == 0 else "x" for i in range(len(df))], dtype=object)
    with pytest.raises(ValueError, match="digits"):
        df["c"].astype(str)
    config = {"problem_type": "binary", "label_column": "y", "feature_columns": ["a", "b", "c"],
              "categorical_columns": ["c"], "enable_drift_detection": True}

    def score(rows):
        p = 1 / (1 + np.exp(-rows["a"].to_numpy(dtype=float)))
        return np.column_stack([1 - p, p]), (p > 0.5).astype("int64")

    def train(frame):
        trainer = DriftTrainer(frame, config)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ZerinHalvoWarning)
            trainer.generate_calvesta(score, optimise=False, progress_bar=False)
        return trainer.calvesta

    calls = [("input_df", train),
             ("df", lambda frame: TrainingStats.from_frame(frame, ["a", "b", "c"], ["c"], "y"))]
    for frame_name, call in calls:
        given = df.copy()
        with pytest.raises(TypeError, match="numbers and texts mixed") as info:
            call(given)
        cast = str(info.value).split("make them all texts first: ", 1)[1]
        assert "decimal.Decimal" in cast
        scope = {frame_name: given, "decimal": decimal}
        exec(cast, scope)
        assert set(scope[frame_name]["c"]) == {"1" + "0" * 5000, "x"}
        assert call(scope[frame_name]) is not None  # taken


# ---------------------------------------------------------------------------
# Repeated row labels in the stand-in batch numeric range kind
# ---------------------------------------------------------------------------

def test_the_stand_in_batch_range_kind_refuses_repeated_labels_as_the_compiled_kinds():
    from zerin_halvo_utils.drift.batch.constraints.rostabel import NumericRangeConstraint
    from zerin_halvo_utils.drift.batch.constraints.sallowmere import (
        CategoricalDistributionConstraint)
    r = NumericRangeConstraint()
    r.from_json({"id": "r1", "kind": "single_column", "columns": ["x"],
                 "content": {"ranges": {"0.0": 3, "10.0": 2}}})
    s = CategoricalDistributionConstraint()
    s.from_json({"id": "r1", "kind": "single_column", "columns": ["x"],
                 "content": {"frequency_distribution": {"1.0": 3, "12.0": 2}}})
    batch = pd.DataFrame({"x": [1.0, 12.0, 50.0]})
    twice = pd.concat([batch, batch])
    messages = []
    for c in (r, s):
        result = pd.DataFrame({"r1": 0}, index=range(6))
        with pytest.raises(ValueError) as info:
            c.check_violations(twice, result)
        messages.append(str(info.value))
        assert list(result["r1"]) == [0] * 6
    assert messages[0] == messages[1]
    assert messages[0].startswith("payload has repeated row labels (0 more than once")
    # a result frame on the same labels is written row by row; the fix is taken
    result = pd.DataFrame({"r1": 0}, index=twice.index)
    r.check_violations(twice, result)
    assert list(result["r1"].astype(int)) == [0, 0, 1] * 2
    result = pd.DataFrame({"r1": 0}, index=range(6))
    r.check_violations(twice.reset_index(drop=True), result)
    assert list(result["r1"].astype(int)) == [0, 0, 1] * 2


def test_the_training_statistics_refuse_lists_as_categories_by_name():
    """Lists (no hash) cannot be categories: refused naming the column, the
    value and a cast the next call takes, not in Python's words."""
    from zerin_halvo_utils.explainability.entity.explain_config import TrainingStats
    df = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "c": [["n"], ["s"], None, ["s"]], "y": [0, 1, 0, 1]})
    with pytest.raises(TypeError) as info:
        TrainingStats.from_frame(df, ["a", "c"], ["c"], "y")
    message = str(info.value)
    assert message.startswith("categorical feature column 'c' (object) holds values that cannot be "
                              "categories (['n'] (list) at position 0)"), message
    scope = {"df": df.copy()}
    exec(message.split("make them all texts first: ", 1)[1], scope)
    assert TrainingStats.from_frame(scope["df"], ["a", "c"], ["c"], "y").cat_cols_encoding_map
