"""Column names as Spark allows them (a dot, a blank, a backquote, brackets, a
colon, leading and trailing blanks, letters beyond ASCII, "*", the empty name)
and the names our stages use for their own columns, at every entry point that
takes a Spark frame: each gives under such names what it gives under plain
names, and the checks flag the same rows of a payload so named."""
import json
import random

import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.drift.batch.constraints import learner as L
from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.rostabel import NumericRangeConstraint
from zerin_halvo_utils.drift.batch.util.constants import ColumnType
from zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay import (CorrelationUtils,
                                                                        MappingUtils)
from zerin_halvo_utils.fairness.batch.utils.indirect_bias.kestlow import (
    CorrelatedAttrDistributionUtils)

# Each column of the fixture under a plain name and under a name of the table;
# the names Spark parses (dots, backquotes) take the roles that reach Spark ML
# stages, filters and groupings.
NAMES = {
    "grp": "a`b",             # protected attribute, label of the classification
    "income": "monthly.income",  # numeric feature: assembler, discretizer, bucketizer
    "job": "`x`",             # categorical feature: string indexer, grouped counts
    "age": "a.b.c",           # numeric protected attribute (ranges), regression label
    "city": "monthly income",
    "flag": "ñ",
    "score": "a[0]",
    "rate": " lead",
    "size": "trail ",
    "kind": "a:b",
}
COLUMNS = ["grp", "age", "income", "job", "city", "flag", "score", "rate", "size", "kind", "fav"]
CAT, CONT = ColumnType.CATEGORICAL, ColumnType.NUMERIC_CONTINUOUS


# The same roles under "*" (every column, where Spark parses it), the empty name
# (which Spark ML's attributes refuse) and the names of the columns our stages
# add or used to add (the encoded label, the assembled vector, an index column
# of a categorical feature, a bucket column in another case, the private names
# of a renamed column and of the scaled vector): the stages write to names no
# caller column holds, in any case.
STAGE_NAMES = {
    "grp": "*",
    "income": "",
    "job": "x",
    "flag": "xIndex",
    "age": "zh_features",
    "city": "encoded_label",
    "score": "vectorized_features",
    "rate": "Vectorized_Features_BUCKETS",
    "size": "count",
    "kind": "ZH_COLUMN_0",
}
# Columns no call reads, under names of stage outputs, in both frames.
UNUSED = ["features", "income_buckets", "_buckets", "ZH_BUCKETS", "ZH_ENCODED_LABEL", "zh_index_0"]


def as_named(value, table=NAMES):
    """`value` with every plain column name in it (texts, keys, nested) as
    the table names it."""
    if isinstance(value, str):
        return table.get(value, value)
    if isinstance(value, dict):
        return {as_named(k, table): as_named(v, table) for k, v in value.items()}
    if isinstance(value, (list, tuple, set)):
        return type(value)(as_named(v, table) for v in value)
    return value


def as_stage_named(value):
    return as_named(value, STAGE_NAMES)


@pytest.fixture(scope="module")
def frames(spark):
    """The same rows under plain names and under the table's names."""
    rng = np.random.RandomState(11)
    rows = []
    for i in range(120):
        g = "xyz"[i % 3]
        rows.append((g, int(20 + 10 * (i % 3) + rng.randint(0, 8)),
                     {"x": 20.0, "y": 50.0, "z": 80.0}[g] + rng.normal(0, 3),
                     ["p", "q"][rng.randint(2)], ["r", "s", "t"][rng.randint(3)],
                     bool(i % 4 == 0), float(rng.normal(0, 1)), float(rng.exponential(2)),
                     int(rng.randint(0, 5)), ["u", "v"][i % 2], i % 2))
    plain = spark.createDataFrame(
        rows, "grp string, age int, income double, job string, city string, flag boolean, "
              "score double, rate double, size bigint, kind string, fav int").cache()
    named = plain.toDF(*as_named(plain.columns)).cache()
    assert plain.columns == COLUMNS and named.columns == as_named(COLUMNS)
    yield plain, named
    plain.unpersist()
    named.unpersist()


@pytest.fixture(scope="module")
def stage_frames(frames):
    """The same rows, with the unused columns, under plain names and under
    the stage names."""
    from pyspark.sql import functions as F
    plain = frames[0].select("*", *[F.lit(1.0).alias(name) for name in UNUSED]).cache()
    named = plain.toDF(*as_stage_named(plain.columns)).cache()
    yield plain, named
    plain.unpersist()
    named.unpersist()


def both(frames, call, named_as=as_named):
    """call(frame, names) under plain names and under the table's names, each
    from the same state of Python's random numbers (pyspark draws the seed
    of the model's random split from them)."""
    plain, named = frames
    random.seed(5)
    first = call(plain, lambda n: n)
    random.seed(5)
    return first, call(named, named_as)


@pytest.fixture(params=["spark allows", "stages use"])
def table(request, frames, stage_frames):
    """(frames, renaming) of one table of names."""
    if request.param == "spark allows":
        return frames, as_named
    return stage_frames, as_stage_named


# --- the batch fairness utilities -------------------------------------------------

def correlated_attributes(frame, n):
    return CorrelationUtils.find_correlated_attributes(
        frame, {"feature_columns": n(["income", "job", "city", "score", "flag"]),
                "categorical_columns": n(["job", "city", "flag"])}, n("grp"))


def regression_model(frame, n):
    return CorrelationUtils.build_correlation_identification_model(
        frame, n(["income", "job", "rate"]), n(["job"]), n("age"))


def categorical_mapping(frame, n):
    return MappingUtils.find_correlated_maj_min(
        frame, {"feature": n("grp"), "majority": ["x"], "minority": ["y", "z"]},
        n(["income", "job", "flag", "size"]))


def range_mapping(frame, n):
    return MappingUtils.find_correlated_maj_min(
        frame, {"feature": n("age"), "majority": [[20, 30]], "minority": [[31, 60]]},
        n(["job", "score", "kind"]))


def group_mapping(frame, n):
    """One group's mapping on the whole frame, the unused columns with it
    (a bucket column's name among them)."""
    return MappingUtils.find_maj_min_mapping(frame, n("grp"), ["x", "z"], n(["income", "size", "job"]),
                                             n(["grp", "job"]))


def group_counts(frame, n):
    favourable = frame.filter("fav = 1")
    correlations = [
        {"feature": n("job"), "values": [{"feature_value": "p", "relative_weight": .5},
                                         {"feature_value": "q", "relative_weight": .5}]},
        {"feature": n("income"), "values": [{"feature_value": [10, 40], "relative_weight": .3},
                                            {"feature_value": [40, 90], "relative_weight": .7}]},
        {"feature": n("kind"), "values": [{"feature_value": "u", "relative_weight": 1.0}]}]
    return CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts(
        "x", correlations, frame, favourable, 120, 60)


@pytest.mark.parametrize("call", [correlated_attributes, regression_model, categorical_mapping,
                                  range_mapping, group_mapping, group_counts])
def test_fairness_entry_points_take_every_name_spark_allows(table, call):
    frames, named_as = table
    plain, named = both(frames, call, named_as)
    assert named == named_as(plain)
    if call is correlated_attributes:
        assert plain and all(r["feature"] in NAMES for r in plain)  # a real selection


# --- the batch learner, the kinds and their checks --------------------------------

FEATURES = ["income", "job", "city", "score", "size", "kind", "rate"]
CATEGORICAL = ["job", "city", "kind"]


def learned(frame, n, method):
    s = getattr(L.DataConstraintLearner(frame, n(FEATURES), n(CATEGORICAL), lambda status: None),
                method)(True, 0.5, 100, 10.0, 0.01)
    return {(c.name.value, tuple(c.columns)): c for c in s.constraints.values()}


def payload(n):
    rng = np.random.RandomState(2)
    return pd.DataFrame({n("income"): rng.normal(50, 40, 40), n("job"): rng.choice(["p", "q", "w"], 40),
                         n("city"): rng.choice(["r", "s", "t", "o"], 40),
                         n("score"): rng.normal(0, 3, 40), n("size"): rng.randint(-1, 7, 40),
                         n("kind"): rng.choice(["u", "v", "w"], 40), n("rate"): rng.exponential(2, 40)})


def flags(constraints, n):
    rows = payload(n)
    out = {}
    for key, c in constraints.items():
        result = pd.DataFrame({c.id: False}, index=rows.index)
        c.check_violations(rows, result)
        out[key] = list(result[c.id])
    return out


@pytest.mark.parametrize("method", ["learn_constraints_v2", "learn_constraints"])
def test_learners_and_checks_take_every_name_spark_allows(table, method):
    frames, named_as = table
    plain, named = both(frames, lambda f, n: learned(f, n, method), named_as)
    assert set(named) == named_as(set(plain)) and len(plain) > len(FEATURES)
    for key, c in plain.items():
        assert json.loads(json.dumps(named[named_as(key)].content, default=str)) == named_as(
            json.loads(json.dumps(c.content, default=str))), key
    named_flags = flags(named, named_as)
    assert named_flags == named_as(flags(plain, lambda n: n))
    assert any(any(f) for f in named_flags.values())


def kinds_learned(frame, n):
    """The kinds learning by themselves on the caller's frame (the learner
    hands them its own), the stand-in numeric range kind with and without the
    bucket column."""
    total = frame.count()
    columns = {}
    for name in ("job", "kind"):
        columns[name] = DataColumn(n(name), CAT)
        columns[name].compute_stats(frame, total, 30)
    target = DataColumn(n("income"), CONT)
    target.splits, target.is_integer, target.is_tails_discarded = list(SPLITS), False, False
    out = {"value counts": [c.value_counts.to_dict() for c in columns.values()]}
    catnum = CategoricalNumericRangeConstraint()
    catnum.learn_constraints(columns["job"], target, bucketed(frame, n), total)
    catcat = CatCatDistributionConstraint()
    catcat.learn_constraints(columns["job"], columns["kind"], frame, total)
    ranges = NumericRangeConstraint()
    ranges.learn_constraints(target, frame)
    ranges_from_buckets = NumericRangeConstraint()
    ranges_from_buckets.learn_constraints(target, bucketed(frame, n))
    for i, c in enumerate((catnum, catcat, ranges, ranges_from_buckets)):
        out[i] = (c.columns, c.content)
    return out


SPLITS = (0.0, 40.0, 60.0, 100.0)


def bucketed(frame, n):
    """`frame` with the bucket column of the income, as the learner adds it."""
    from pyspark.ml.feature import Bucketizer
    plain = frame.toDF(*COLUMNS)
    with_buckets = Bucketizer(splits=list(SPLITS), inputCol="income", outputCol="income_buckets",
                              handleInvalid="keep").transform(plain)
    return with_buckets.toDF(*[n(c) for c in COLUMNS] + [n("income") + "_buckets"])


def test_kinds_learn_on_frames_of_every_name_spark_allows(frames):
    plain, named = both(frames, kinds_learned)
    assert named == as_named(plain)
    assert all(content for key, (columns, content) in plain.items() if key != "value counts")
