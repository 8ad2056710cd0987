"""The batch (Spark) and the online (pandas) indirect-bias utilities give the
same numbers on the same frame: the categorical majority/minority mappings,
the per-group counts and shares of the stored categories, the per-group
counts of the stored numeric ranges, and the selection of the co-related
attributes from one set of coefficients. Missing values are a category of
their own (None) on both sides."""
import math
import warnings

import numpy as np
import pandas as pd
import pytest

from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil
from service.runtime.indirect_bias.utils.iverlund import CoRelationsUtil
from service.runtime.indirect_bias.utils.jasperine import MappingUtil
from zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay import (CorrelationUtils,
                                                                          MappingUtils)
from zerin_halvo_utils.fairness.batch.utils.indirect_bias.kestlow import (
    CorrelatedAttrDistributionUtils)
from zerin_halvo_utils.fairness.batch.utils import constants
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from helpers import refused

GROUPS = {"majority": ["M"], "minority": ["F"]}
CATEGORICAL = ["job", "flag"]
NUMERIC = ["pay", "score"]
INPUTS = {"class_label": "label", "favourable_class": [1], "unfavourable_class": [0]}


def training_frame(n=240, seed=7):
    rng = np.random.default_rng(seed)
    sex = rng.choice(np.array(["M", "F"], dtype=object), n, p=[0.6, 0.4])
    job = rng.choice(np.array(["clerk", "nurse", "pilot", "chef", None], dtype=object), n,
                     p=[0.3, 0.25, 0.2, 0.15, 0.1])
    score = np.round(rng.normal(50, 15, n), 2)
    score[rng.random(n) < 0.08] = np.nan
    return pd.DataFrame({
        "sex": sex,
        "job": job,
        "flag": rng.random(n) < 0.3,
        "pay": rng.integers(1, 60, n),
        "score": score,
        "label": rng.integers(0, 2, n),
    })


@pytest.fixture(scope="module")
def frames(spark):
    pdf = training_frame()
    rows = [tuple(None if isinstance(v, float) and math.isnan(v) else
                  (v.item() if hasattr(v, "item") else v) for v in row)
            for row in pdf.itertuples(index=False)]
    sdf = spark.createDataFrame(
        rows, "sex string, job string, flag boolean, pay long, score double, label long")
    return pdf, sdf.cache()


@pytest.fixture(scope="module")
def online_mapping(frames):
    pdf, _ = frames
    return MappingUtil.get_indirect_majority_minority_for_categorical_attr(
        pdf, "sex", CATEGORICAL + NUMERIC, GROUPS["majority"], GROUPS["minority"])


def shares(values):
    return {v["feature_value"]: v["relative_weight"] for v in values}


def test_categorical_mappings_agree(frames, online_mapping):
    pdf, sdf = frames
    details = dict(GROUPS, feature="sex")
    batch = MappingUtils.find_correlated_maj_min(sdf, details, CATEGORICAL)
    for batch_side, online_side in zip(batch, online_mapping):
        for batch_entry, online_entry in zip(batch_side, online_side):
            assert batch_entry["feature_value"] == online_entry["feature_value"]
            for b, o in zip(batch_entry["correlations"], online_entry["correlations"]):
                assert b["feature"] == o["feature"]
                assert shares(b["values"]) == shares(o["values"])
                # Missing jobs are a value of their own on both sides.
                if b["feature"] == "job":
                    assert None in shares(o["values"])
                assert sum(shares(o["values"]).values()) == pytest.approx(1.0, abs=5e-4)


def group_counts(frames, group, correlations):
    """The batch counts and the online distribution of one group, each as
    {attribute: {value: (favourable, unfavourable)}}, once each side's
    percentage is checked by its own rule: the batch side rounds the
    percentage to 2 decimals, the online side rounds the share to 2 decimals
    and then multiplies it by 100 (a whole percentage)."""
    pdf, sdf = frames
    group_df = sdf.filter(sdf["sex"] == group)
    fav_df = group_df.filter(group_df["label"] == 1)
    batch = CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts(
        group, correlations, group_df, fav_df, group_df.count(), fav_df.count())
    rows = group_df.count()
    for records in batch.values():
        for r in records:
            assert r["row_percent"] == round(r["total_count"] / rows * 100, 2)
    batch = {attribute: {key(r["feature_value"]): (r["fav_count"],
                                                   r["total_count"] - r["fav_count"])
                         for r in records}
             for attribute, records in batch.items()}

    side = "correlated_majority" if group in GROUPS["majority"] else "correlated_minority"
    entry = dict(GROUPS, feature="sex", **{side: [{"feature_value": group,
                                                   "correlations": correlations}]})
    config = {"parameters": {"features": [entry]}}
    distribution = IndirectBiasUtil.compute_correlated_attr_distribution(
        pdf, config, INPUTS, "sex", group, is_majority=side == "correlated_majority")
    online = {}
    for attribute, records in distribution.items():
        per_value = online.setdefault(attribute, {})
        for r in records:
            fav, unfav, _ = per_value.get(key(r["correlated_feature_value"]), (0, 0, None))
            if r["is_favourable"]:
                fav += r["count"]
            else:
                unfav += r["count"]
            per_value[key(r["correlated_feature_value"])] = (fav, unfav, r["total_rows_percent"])
    for per_value in online.values():
        for value, (fav, unfav, percent) in per_value.items():
            assert percent == round((fav + unfav) / rows, 2) * 100
            per_value[value] = (fav, unfav)
    return batch, online


def key(value):
    return tuple(value) if isinstance(value, list) else value


@pytest.mark.parametrize("group", ["M", "F"])
def test_categorical_group_counts_and_shares_agree(frames, online_mapping, group):
    side = online_mapping[0] if group == "M" else online_mapping[1]
    correlations = [c for c in side[0]["correlations"] if c["feature"] in CATEGORICAL]
    batch, online = group_counts(frames, group, correlations)
    assert batch == online
    pdf, _ = frames
    rows = int((pdf["sex"] == group).sum())
    for attribute in CATEGORICAL:
        # Every row of the group is counted once, the missing jobs included.
        assert sum(f + u for f, u in online[attribute].values()) == rows


@pytest.mark.parametrize("group", ["M", "F"])
def test_numeric_group_counts_agree_over_the_same_ranges(frames, online_mapping, group):
    side = online_mapping[0] if group == "M" else online_mapping[1]
    # The stored ranges of the numeric attributes as the online mapping wrote
    # them: gapless bins whose shares (of the rows with a value) add up to 1.
    correlations = [c for c in side[0]["correlations"] if c["feature"] in NUMERIC]
    for c in correlations:
        assert all(isinstance(v["feature_value"], list) for v in c["values"])
        assert sum(v["relative_weight"] for v in c["values"]) == pytest.approx(1.0, abs=5e-4)
    batch, online = group_counts(frames, group, correlations)
    assert batch == online
    pdf, _ = frames
    in_group = pdf[pdf["sex"] == group]
    for attribute in NUMERIC:
        # The ranges cover the group's values: every row with a value counts once.
        assert sum(f + u for f, u in online[attribute].values()) == \
            int(in_group[attribute].notna().sum())


def batch_selection(magnitudes):
    class Fixed(CorrelationUtils):
        @classmethod
        def build_correlation_identification_model(cls, *args):
            return {"model_type": constants.CLASSIFICATION_MODEL_TYPE, "accuracy": 0.9,
                    "training_features": names(magnitudes),
                    "feature_coefficients": list(magnitudes)}

    class Frame:
        def select(self, columns):
            return self

    result = Fixed.find_correlated_attributes(
        Frame(), {"feature_columns": names(magnitudes), "categorical_columns": []}, "p")
    return [(r["feature"], r["correlation_value"]) for r in result]


def online_selection(magnitudes):
    class Fixed(CoRelationsUtil):
        @classmethod
        def find_correlation_coefficient(cls, dataset, protected_attribute, target, pa_type):
            return [np.float64(m) for m in magnitudes], 0.9

        @classmethod
        def category_finder(cls, protected_attribute, obj_df_headers):
            return "categorical"

    frame = pd.DataFrame({n: [0] for n in ["p"] + names(magnitudes) + ["t"]})
    with np.errstate(all="ignore"):
        result = Fixed.co_related_attributes_identifier(frame, [], [], "p", "t")
    return [(r["feature"], r["correlation_value"]) for r in result]


def names(magnitudes):
    return [chr(ord("a") + i) for i in range(len(magnitudes))]


@pytest.mark.parametrize("magnitudes, expected", [
    ([9, 1], [("a", 0.9)]),                   # the dominant attribute is kept
    ([1, 9], [("b", 0.9)]),
    ([3], [("a", 1.0)]),                      # one feature: its share is 1.0
    ([1, 1], [("a", 0.5), ("b", 0.5)]),       # equal shares: both
    ([1, 0], [("a", 1.0)]),
    ([18, 1, 1], [("a", 0.9)]),
    ([0, 0], []),
])
def test_both_sides_select_the_dominant_attribute_alike(magnitudes, expected):
    assert online_selection(magnitudes) == expected
    assert batch_selection(magnitudes) == expected


def test_values_of_equal_count_rank_alike_wherever_they_are_counted(spark):
    # Six values of equal count, laid out so that neither the data's order nor
    # a hash table's gives the sorted order; the batch frame is spread over
    # several partitions. Both sides rank ties by value, missing last, and the
    # ten kept values are the same.
    values = ["kiwi", "fig", "date", None, "lime", "apple", "pear", "plum",
              "cherry", "grape", "melon", "banana"]
    column = [v for _ in range(3) for v in values] + ["kiwi"] * 3
    pdf = pd.DataFrame({"fruit": column})
    sdf = spark.createDataFrame([(v,) for v in column], "fruit string").repartition(4)
    online = [v["feature_value"] for v in
              MappingUtil.get_mapping_for_co_related_attributes(pdf, ["fruit"], None)[0]["values"]]
    batch = [v["feature_value"] for v in
             MappingUtils.get_mapping_for_categorical_corr_attr(sdf, "fruit")]
    expected = ["kiwi", "apple", "banana", "cherry", "date", "fig", "grape", "lime", "melon",
                "pear"]
    assert online == expected
    assert batch == expected


def test_both_sides_map_a_group_without_rows_to_no_values_and_tell_no_protected_values(
        frames):
    pdf, sdf = frames
    details = {"feature": "sex", "majority": ["M"], "minority": ["X"]}
    attributes = ["job", "pay"]
    batch = MappingUtils.find_correlated_maj_min(sdf, details, attributes)
    online = MappingUtil.get_indirect_majority_minority_for_categorical_attr(
        pdf, "sex", attributes, details["majority"], details["minority"])
    for side in (batch, online):
        assert side[1] == [{"feature_value": "X", "correlations": [
            {"feature": "job", "values": []}, {"feature": "pay", "values": []}]}]
        assert all(e["values"] for e in side[0][0]["correlations"])

    from pyspark.sql import functions as F
    for batch_frame, online_frame, words in (
            (sdf.limit(0), pdf.iloc[:0], "has no rows"),
            (sdf.withColumn("sex", F.lit(None).cast("string")), pdf.assign(sex=None),
             "holds no value")):
        # the batch side fails as Spark does, with the reason; the online
        # side maps every group to empty value lists and tells the reason
        with pytest.raises(ValueError, match=words):
            MappingUtils.find_correlated_maj_min(batch_frame, details, attributes)
        with pytest.warns(ZerinHalvoWarning) as caught:
            online = MappingUtil.get_indirect_majority_minority_for_categorical_attr(
                online_frame, "sex", attributes, details["majority"], details["minority"])
        assert [[c["values"] for c in e["correlations"]] for side in online for e in side] == [
            [[], []], [[], []]]
        (message,) = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
        assert words in message


# ---------------------------------------------------------------------------
# Everyday pandas dtypes on the online side: a column given as pandas'
# nullable Int64/Float64/string/boolean, as category, or as int32/float32
# gives what the same values as int64, float64 or object give, or the call
# says, before any work, what it does not take and the cast that fixes it.
# ---------------------------------------------------------------------------

def dtype_frame(n=60, seed=0):
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 70, n)
    income = (age * 1000 + rng.normal(0, 3000, n)).round(1)
    return pd.DataFrame({
        "age": age,
        "income": income,
        "children": (age // 20 + rng.integers(0, 2, n)).astype("int64"),
        "city": np.where(age > 40, "north", np.where(rng.random(n) > .5, "south", "east"))
        .astype(object),
        "flag": age % 3 == 0,
        "approved": np.where(income > 40000, "yes", "no").astype(object),
    })


def with_missing(series, na):
    series = series.copy()
    series.iloc[3] = na
    return series


# (column, dtype): the column as that dtype, and the same values as the
# int64, float64 or object column that the library takes as they are.
DTYPE_CASES = {
    ("age", "Int64"): lambda s: (s.astype("Int64"), s),
    ("age", "int32"): lambda s: (s.astype("int32"), s),
    ("age", "float32"): lambda s: (s.astype("float32"), s.astype("float64")),
    ("age", "Int64<NA>"): lambda s: (with_missing(s.astype("Int64"), pd.NA),
                                     with_missing(s.astype("float64"), np.nan)),
    ("income", "Float64"): lambda s: (s.astype("Float64"), s),
    # float32 read as the numbers it writes: those of the float64 column it
    # was made from (one decimal each)
    ("income", "float32"): lambda s: (s.astype("float32"), s),
    ("income", "Float64<NA>"): lambda s: (with_missing(s.astype("Float64"), pd.NA),
                                          with_missing(s, np.nan)),
    ("children", "Int64"): lambda s: (s.astype("Int64"), s),
    ("children", "int32"): lambda s: (s.astype("int32"), s),
    ("city", "string"): lambda s: (s.astype("string"), s),
    ("city", "category"): lambda s: (s.astype("category"), s),
    ("city", "string<NA>"): lambda s: (with_missing(s.astype("string"), pd.NA),
                                       with_missing(s, None)),
    ("flag", "boolean<NA>"): lambda s: (with_missing(s.astype("boolean"), pd.NA),
                                        with_missing(s.astype(object), None)),
    ("approved", "string"): lambda s: (s.astype("string"), s),
    ("approved", "category"): lambda s: (s.astype("category"), s),
}
NUMBERS = ("age", "income", "children")


def _maps(frame, protected, attributes, groups):
    numerical = protected in NUMBERS
    call = (MappingUtil.get_indirect_majority_minority_for_numerical_attr if numerical else
            MappingUtil.get_indirect_majority_minority_for_categorical_attr)
    return call(frame, protected, attributes, *groups)


def _distribution(frame, protected, attributes, groups):
    base = dtype_frame()
    majority, minority = _maps(base, protected, attributes, groups)
    configuration = {"parameters": {"features": [{
        "feature": protected, "majority": groups[0], "minority": groups[1],
        "correlated_majority": majority, "correlated_minority": minority}]}}
    inputs = {"class_label": "approved", "favourable_class": ["yes"],
              "unfavourable_class": ["no"]}
    return [IndirectBiasUtil.compute_correlated_attr_distribution(
        frame, configuration, inputs, protected, group, majority)
        for majority, side in ((True, groups[0]), (False, groups[1])) for group in side]


AGE_GROUPS = ([[30, 69]], [[18, 29]])
CITY_GROUPS = (["north"], ["south", "east"])
# entry point -> (call on a frame, the role of each column in it)
ENTRY_POINTS = {
    "find_co_related_attributes(age)":
        lambda f: CoRelationsUtil.find_co_related_attributes(f, "age", "approved"),
    "find_co_related_attributes(city)":
        lambda f: CoRelationsUtil.find_co_related_attributes(f, "city", "approved"),
    "numerical mapping(age)":
        lambda f: _maps(f, "age", ["income", "city", "children", "flag"], AGE_GROUPS),
    "categorical mapping(city)":
        lambda f: _maps(f, "city", ["income", "age", "children", "flag"], CITY_GROUPS),
    "distribution(age)":
        lambda f: _distribution(f, "age", ["income", "city", "children", "flag"], AGE_GROUPS),
    "distribution(city)":
        lambda f: _distribution(f, "city", ["income", "age", "children", "flag"], CITY_GROUPS),
}


def expected_outcome(entry, column, dtype):
    """What an entry point does with `column` given as `dtype`: "same" (what
    the int64/float64/object column gives), "left out" (a feature the model
    leaves out, told), "refused" (before any work) or "told" (the specified
    result, told with the cast that gives the int64/float64 one)."""
    number = column in NUMBERS
    if entry.startswith("find_co_related_attributes"):
        if number and entry.endswith("(age)") and column == "age":
            return "refused"
        return "left out" if number else "same"
    if entry.startswith("numerical mapping") or entry.startswith("categorical mapping"):
        protected = "age" if "(age)" in entry else "city"
        return "told" if number and column != protected else "same"
    return "same"


def run_told(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if w.category is ZerinHalvoWarning]


@pytest.mark.parametrize("entry", list(ENTRY_POINTS))
@pytest.mark.parametrize("column, dtype", list(DTYPE_CASES))
def test_everyday_dtypes_give_the_same_or_are_told_with_the_cast(entry, column, dtype):
    base = dtype_frame()
    given, same_values = DTYPE_CASES[column, dtype](base[column])
    frame, equivalent = base.assign(**{column: given}), base.assign(**{column: same_values})
    call = ENTRY_POINTS[entry]
    outcome = expected_outcome(entry, column, dtype)
    if outcome == "refused":
        for _ in range(2):
            refused(lambda: call(frame), TypeError, "protected_attribute", repr(column),
                    str(given.dtype), ".astype(")
        return
    if outcome == "left out":  # as if the column were not there at all
        expected, quiet = run_told(lambda: call(equivalent.drop(columns=column)))
    else:
        expected, quiet = run_told(lambda: call(equivalent))
    for _ in range(2):  # the same at every call
        result, messages = run_told(lambda: call(frame))
        if outcome == "same":
            assert result == expected
            assert messages == quiet
            continue
        told = [m for m in messages if repr(column) in m and str(given.dtype) in m]
        assert told and all(".astype(" in m for m in told), messages
        if outcome == "left out":
            assert result == expected
            assert 'astype("float64")' in told[0]
        else:
            assert result != expected
    if outcome == "told":
        # the cast the warning gives makes the column the one taken as it is
        cast = told[0].split("cast it first: ")[1]
        exec(cast, {"dataset": frame})
        assert str(frame[column].dtype) in ("int64", "float64")
        # (the cast widens a float32: the float64 column of the widened values)
        cast_values = given.astype("float64") if dtype == "float32" else same_values
        assert run_told(lambda: call(frame)) == run_told(
            lambda: call(base.assign(**{column: cast_values})))


# ---------------------------------------------------------------------------
# A FloatType column read as the numbers it writes
# ---------------------------------------------------------------------------

WRITTEN = [0.1, 0.35, 2.675, 0.1, 1.7, 0.35, 3.3, 2.675, 0.1, 1.7, 4.2, 0.35]


def written_frames(spark, spark_type):
    n = 48
    x = (WRITTEN * 4)[:n]
    pdf = pd.DataFrame({"x": x, "c": (["u", "v", "w"] * n)[:n], "p": (["a", "b"] * n)[:n],
                        "label": ([1, 0, 1, 1] * n)[:n]})
    sdf = spark.createDataFrame([tuple(r) for r in pdf.itertuples(index=False)],
                                "x {}, c string, p string, label long".format(spark_type))
    return sdf


def batch_counts(sdf, protected, group, correlations):
    # the caller selects the group's rows: a float's by the number it writes
    value = sdf[protected].cast("string").cast("double")
    group_df = sdf.filter(sdf[protected] == group) if isinstance(group, str) else \
        sdf.filter((value >= group[0]) & (value <= group[1]))
    fav_df = group_df.filter(group_df["label"] == 1)
    return CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts(
        group, correlations, group_df, fav_df, group_df.count(), fav_df.count())


# (protected attribute entry, correlated attributes): x co-related and
# binned, x protected with range groups whose bounds float32 holds inexactly
WRITTEN_MAPPINGS = {
    "x co-related": ({"feature": "p", "majority": ["a"], "minority": ["b"]}, ["x", "c"]),
    "x protected": ({"feature": "x", "majority": [[0.35, 2.675]], "minority": [[0.1, 0.1]]},
                    ["c"]),
}


@pytest.mark.parametrize("case", list(WRITTEN_MAPPINGS))
def test_a_float_column_maps_and_counts_as_its_double_twin(spark, case):
    """Learned on Spark from a FloatType column of values float32 holds
    inexactly, the mapping, its group counts and the online distribution of
    the same stored mapping over a float32 or float64 pandas column are those
    of the DoubleType column of the same printed values."""
    details, correlated = WRITTEN_MAPPINGS[case]
    answers = {}
    for spark_type in ("double", "float"):
        sdf = written_frames(spark, spark_type).cache()
        majority, minority = MappingUtils.find_correlated_maj_min(sdf, dict(details), correlated)
        counts = [batch_counts(sdf, details["feature"], entry["feature_value"],
                               entry["correlations"]) for entry in majority + minority]
        answers[spark_type] = majority, minority, counts
        sdf.unpersist()
    assert answers["float"] == answers["double"]
    majority, minority, _ = answers["double"]
    config = {"parameters": {"features": [dict(details, correlated_majority=majority,
                                               correlated_minority=minority)]}}
    pdf = written_frames(spark, "double").toPandas()
    online = {width: IndirectBiasUtil.compute_correlated_attr_distribution(
        pdf.astype({"x": width}), config, INPUTS, details["feature"], details["majority"][0],
        is_majority=True) for width in ("float64", "float32")}
    assert online["float32"] == online["float64"] and online["float64"]
