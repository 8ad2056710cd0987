"""Mistakes at the Spark entry points (the batch learner and batch indirect
bias) are refused before any Spark job runs, with a message that names the
argument or column, what was expected and what was given."""
import datetime
import types
import uuid

import pandas as pd
import pytest

from pyspark.errors import AnalysisException
from pyspark.sql import DataFrame as SparkFrame
from pyspark.sql import functions as F

from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner
from zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay import (CorrelationUtils,
                                                                           MappingUtils)
from zerin_halvo_utils.fairness.batch.utils.indirect_bias.kestlow import (
    CorrelatedAttrDistributionUtils)
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from helpers import refused

# enable_two_col_learner, categorical_unique_threshold, max_distinct_categories,
# max_ranges_modifier, tail_discard_threshold
ARGS = dict(enable_two_col_learner=True, categorical_unique_threshold=0.5,
            max_distinct_categories=100, max_ranges_modifier=10.0, tail_discard_threshold=0.01)
METHODS = ["learn_constraints", "learn_constraints_v2"]


def report(status):
    pass


# A Spark Connect frame as the learner meets one: an object of the class that
# pyspark.sql.connect.dataframe defines (which cannot be imported without grpc).
ConnectFrame = type("DataFrame", (), {"__module__": "pyspark.sql.connect.dataframe",
                                       "select": lambda self, *columns: self})


def stopped(frame):
    """The frame as it stands once its session was stopped: the session's
    context has let go of the JVM."""
    return SparkFrame(frame._jdf, types.SimpleNamespace(_sc=types.SimpleNamespace(_jsc=None)))


def learner(frame, features, categorical=()):
    """Builds the learner when the row runs (a list of features may hold Spark
    columns, made only once the session exists)."""
    return lambda people, cased: DataConstraintLearner(
        frame(people) if callable(frame) else frame, features() if callable(features) else features,
        list(categorical), report)


@pytest.fixture
def no_job(spark):
    """Runs the test's calls in a job group of their own and checks that no
    Spark job ran in it (nor outside any group); restores the group after."""
    sc = spark.sparkContext
    group = "door-" + uuid.uuid4().hex
    before_group = sc.getLocalProperty("spark.jobGroup.id")
    before_description = sc.getLocalProperty("spark.job.description")
    ungrouped = set(sc.statusTracker().getJobIdsForGroup(None))
    sc.setJobGroup(group, "door checks")
    try:
        yield lambda: (list(sc.statusTracker().getJobIdsForGroup(group)),
                       sorted(set(sc.statusTracker().getJobIdsForGroup(None)) - ungrouped))
    finally:
        sc.setLocalProperty("spark.jobGroup.id", before_group)
        sc.setLocalProperty("spark.job.description", before_description)


def assert_refused(no_job, call, error, *words):
    refused(call, error, *words)
    assert no_job() == ([], []), "a Spark job ran before the refusal"


def test_the_job_check_sees_a_job(spark, no_job):
    spark.range(3).count()
    assert no_job()[0] != []


# --- the batch learner ------------------------------------------------------------------------

@pytest.fixture(scope="module")
def people(spark):
    pdf = pd.DataFrame({"income": [10.0, 20.0, 30.0, 40.0] * 25, "age": [1, 2, 3, 4] * 25,
                        "region": ["east", "west"] * 50, "flag": [True, False] * 50,
                        "day": [datetime.date(2024, 1, 1 + i % 3) for i in range(100)]})
    return spark.createDataFrame(pdf)


@pytest.fixture(scope="module")
def cased(spark):
    return spark.createDataFrame([(1.0, 2.0, "x")] * 10, "a double, A double, c string")


LEARNER_ROWS = {
    # the frame's kind: refused by the constructor already
    "pandas frame": (lambda people, cased: DataConstraintLearner(
        pd.DataFrame({"income": [1.0]}), ["income"], [], report),
        None, TypeError, ["training_data", "Spark DataFrame", "pandas DataFrame",
                          "spark.createDataFrame(frame)"]),
    "text feature not categorical": (lambda people, cased: DataConstraintLearner(
        people, ["income", "region"], [], report), ARGS, ValueError,
        ["'region'", "holds text", "list 'region' in categorical_columns"]),
    "boolean feature not categorical": (lambda people, cased: DataConstraintLearner(
        people, ["flag", "income"], [], report), ARGS, ValueError,
        ["'flag'", "boolean", "categorical_columns", "must be numeric"]),
    "date feature not categorical": (lambda people, cased: DataConstraintLearner(
        people, ["day", "income"], ["region"], report), ARGS, ValueError, ["'day'", "date"]),
    "misspelt feature": (lambda people, cased: DataConstraintLearner(
        people, ["incme", "region"], ["region"], report), ARGS, AnalysisException,
        ["feature_columns", "'incme'", "did you mean 'income'"]),
    "columns differing in case": (lambda people, cased: DataConstraintLearner(
        cased, ["a", "c"], ["c"], report), ARGS, AnalysisException,
        ["'a'", "'A'", "spark.sql.caseSensitive"]),
    "threshold as text": (lambda people, cased: DataConstraintLearner(
        people, ["income"], [], report), dict(ARGS, categorical_unique_threshold="half"),
        TypeError, ["categorical_unique_threshold", "'half'"]),
    "threshold out of range": (lambda people, cased: DataConstraintLearner(
        people, ["income"], [], report), dict(ARGS, tail_discard_threshold=0.7), ValueError,
        ["tail_discard_threshold", "0.7"]),
    "count as text": (lambda people, cased: DataConstraintLearner(
        people, ["income", "region"], ["region"], report), dict(ARGS, max_distinct_categories="100"),
        TypeError, ["max_distinct_categories", "'100'"]),
    "threshold above 1 with a categorical feature": (learner(lambda p: p, ["income", "region"], ["region"]),
        dict(ARGS, categorical_unique_threshold=1.5), ValueError,
        ["categorical_unique_threshold must be between 0 and 1; got 1.5"]),
    "count 0 with a categorical feature": (learner(lambda p: p, ["income", "region"], ["region"]),
        dict(ARGS, max_distinct_categories=0), ValueError, ["max_distinct_categories must be greater than 0"]),
    "categorical name that cannot be compared": (learner(lambda p: p, ["income"], ["region", 3]), ARGS,
        TypeError, ["categorical_columns[1] must be a column name (a str); got int 3"]),
    "modifier of another kind": (lambda people, cased: DataConstraintLearner(
        people, ["income"], [], report), dict(ARGS, max_ranges_modifier={"income": "wide"}),
        TypeError, ["max_ranges_modifier['income']", "'wide'"]),
    "features as one text": (lambda people, cased: DataConstraintLearner(
        people, "age,income, city", [], report), ARGS, TypeError,
        ["feature_columns", "one text per column, as in ['age', 'income', 'city']; got the single text "
         "'age,income, city'"]),
    "flag as text": (lambda people, cased: DataConstraintLearner(
        people, ["income", "region"], ["region"], report), dict(ARGS, enable_two_col_learner="no"), TypeError,
        ["enable_two_col_learner must be True or False; got str 'no'", "pass True or False"]),
    "empty text as flag": (lambda people, cased: DataConstraintLearner(
        people, ["income"], [], report), dict(ARGS, enable_two_col_learner=""), TypeError,
        ["enable_two_col_learner must be True or False; got str ''"]),
    # a number past the interpreter's digits is shown shortened, not refused by str()
    "modifier past the digits": (learner(lambda p: p, ["income"]),
                                 dict(ARGS, max_ranges_modifier=10 ** 5000), ValueError,
                                 ["max_ranges_modifier", "got 10000000…00000000 (5001 digits)"]),
    "count past the digits": (learner(lambda p: p, ["income", "region"], ["region"]),
                              dict(ARGS, max_distinct_categories=-10 ** 5000), ValueError,
                              ["max_distinct_categories must be greater than 0; got -10000000…00000000 "
                               "(5001 digits)"]),
    "categorical name past the digits": (learner(lambda p: p, ["income"], ["region", 7 * 10 ** 5000]),
                                         ARGS, TypeError,
                                         ["categorical_columns[1] must be a column name (a str); got int "
                                          "70000000…00000000 (5001 digits)"]),
    "categorical columns None": (lambda people, cased: DataConstraintLearner(
        people, ["income"], None, report), ARGS, TypeError,
        ["categorical_columns", "got None", "an empty list for none"]),
    "feature as a Spark column": (learner(lambda p: p, lambda: [F.col("income")]), ARGS, TypeError,
                                  ["feature_columns[0]", "Column", "name as text"]),
    "feature listed twice": (learner(lambda p: p, ["income", "age", "income"]), ARGS, ValueError,
                             ["feature_columns", "'income'", "more than once"]),
    "modifier NaN": (learner(lambda p: p, ["income"]), dict(ARGS, max_ranges_modifier=float("nan")),
                     ValueError, ["max_ranges_modifier", "finite number greater than 0", "nan"]),
    "modifier infinite": (learner(lambda p: p, ["income"]),
                          dict(ARGS, max_ranges_modifier=float("inf")), ValueError,
                          ["max_ranges_modifier", "inf"]),
    "modifier 0": (learner(lambda p: p, ["income"]), dict(ARGS, max_ranges_modifier=0), ValueError,
                   ["max_ranges_modifier", "greater than 0", "got 0"]),
    "modifier negative": (learner(lambda p: p, ["income"]), dict(ARGS, max_ranges_modifier=-5),
                          ValueError, ["max_ranges_modifier", "got -5"]),
    "modifier of a column 0": (learner(lambda p: p, ["income"]),
                               dict(ARGS, max_ranges_modifier={"income": 0.0}), ValueError,
                               ["max_ranges_modifier['income']", "greater than 0"]),
    "map column as categorical": (learner(lambda p: p.select(
        "income", F.create_map(F.lit("k"), F.col("age")).alias("m")), ["income", "m"], ["m"]),
        ARGS, ValueError, ["categorical column 'm'", "map<string,bigint>", "F.to_json"]),
    "binary column as categorical": (learner(lambda p: p.select(
        "income", F.col("region").cast("binary").alias("b")), ["income", "b"], ["b"]),
        ARGS, ValueError, ["categorical column 'b'", "binary", "F.hex"]),
    "array column as categorical": (learner(lambda p: p.select(
        "income", F.array("age").alias("a")), ["income", "a"], ["a"]),
        ARGS, ValueError, ["categorical column 'a'", "array<bigint>", "F.concat_ws"]),
    "binary column as a number": (learner(lambda p: p.select(
        "income", F.col("region").cast("binary").alias("b")), ["income", "b"]),
        ARGS, ValueError, ["feature 'b'", "neither as numbers nor as categories", "F.hex"]),
    "Spark Connect frame": (learner(ConnectFrame(), ["income"]), ARGS, TypeError,
                            ["training_data", "classic Spark DataFrame (pyspark.sql.DataFrame)",
                             "Spark Connect frame (pyspark.sql.connect.dataframe.DataFrame)"]),
    "frame of a stopped session": (learner(stopped, ["income"]), ARGS, ValueError,
                                   ["training_data", "stopped", "active SparkSession"]),
    "print as callback": (lambda people, cased: DataConstraintLearner(
        people, ["income"], [], print), ARGS, TypeError,
        ["callback", "print", "keyword 'status'"]),
    "one-parameter lambda as callback": (lambda people, cased: DataConstraintLearner(
        people, ["income"], [], lambda s: None), ARGS, TypeError,
        ["callback", "<lambda>", "keyword 'status'"]),
    "keyword-only callback": (lambda people, cased: DataConstraintLearner(
        people, ["income"], [], lambda *, status: None), ARGS, TypeError,
        ["callback", "positionally"]),
    "no callback": (lambda people, cased: DataConstraintLearner(
        people, ["income"], [], None), ARGS, TypeError, ["callback", "NoneType"]),
}


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("mistake", list(LEARNER_ROWS))
def test_learner_refuses_mistakes_before_any_job(people, cased, no_job, method, mistake):
    make, args, error, words = LEARNER_ROWS[mistake]

    def call():
        learner = make(people, cased)
        return getattr(learner, method)(**args)

    assert_refused(no_job, call, error, *words)


@pytest.mark.parametrize("overrides, words", [
    ({"columns": ["income"]}, ["user_overrides", "list of overrides", "got dict"]),
    (["income"], ["user_overrides[0]", "must be a dict", "'income'"]),
    # a switch given as text would learn the constraint ("False" is true)
    ([{"columns": ["income"], "constraint_kind": "single_column"},
      {"columns": ["income"], "constraint_kind": "single_column", "learn_range_constraint": "False"}],
     ["user_overrides[1]['learn_range_constraint'] must be True or False; got str 'False'",
      "pass True or False"])])
def test_the_stepwise_pipeline_refuses_overrides_it_cannot_apply(people, no_job, overrides, words):
    lr = DataConstraintLearner(people, ["income"], [], report)
    assert_refused(no_job, lambda: lr.learn_constraints(**ARGS, user_overrides=overrides), TypeError, *words)


def learned(constraint_set):
    return sorted((c.name.value, list(c.columns), repr(c.to_json()["content"]))
                  for c in constraint_set.constraints.values())


def warned(record):
    """The texts of the library's warnings caught, each attributed to this
    file's calling line."""
    ours = [w for w in record if issubclass(w.category, ZerinHalvoWarning)]
    assert all(w.filename == __file__ for w in ours), [(w.filename, str(w.message)) for w in ours]
    return [str(w.message) for w in ours]


# (features, categorical columns, changed arguments) -> (what the same call learns with the
# mistake mended, words of the one warning)
TAKEN = {
    "categorical names that are no feature": (
        (["income", "region"], ["region", "regoin", "zip"], {}), (["region"], {}),
        ["categorical_columns names columns that are not in feature_columns: 'regoin' (did you mean "
         "'region'?), 'zip'. They are ignored"]),
    "a categorical name that is no text": (
        (["income"], [3], {}), ([], {}), ["not in feature_columns: 3. They are ignored"]),
    "lists given the other way round": (
        (["region"], ["age", "income", "region"], {}), (["region"], {}),
        ["not in feature_columns: 'age', 'income'", "if feature_columns and categorical_columns were "
         "given the other way round, swap them"]),
    "modifier of a column that is no feature": (
        (["income", "region"], ["region"], {"max_ranges_modifier": {"income": 10.0, "incme": "wide"}}),
        (["region"], {"max_ranges_modifier": {"income": 10.0}}),
        ["max_ranges_modifier names columns that are not in feature_columns: 'incme' (did you mean "
         "'income'?). It is passed on as given"]),
    "flag as bytes": (
        (["income", "region"], ["region"], {"enable_two_col_learner": b"no"}), (["region"], {}),
        ["enable_two_col_learner is given as bytes b'no', which is taken by its truth value: True"]),
    "tail threshold with every feature categorical": (
        (["region"], ["region"], {"tail_discard_threshold": 0.7}), (["region"], {}),
        ["tail_discard_threshold, the share of rows in each discarded tail, must be at least 0 and below "
         "0.5; got 0.7. Every feature is listed in categorical_columns"]),
}


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("case", list(TAKEN))
def test_what_the_pipelines_take_as_given_is_warned_once(people, method, case):
    (features, categorical, changed), (mended_categorical, mended), words = TAKEN[case]
    lr = DataConstraintLearner(people, features, categorical, report)
    for _ in range(2):  # the learner is left as a new one would be
        with pytest.warns(ZerinHalvoWarning) as record:
            s = getattr(lr, method)(**dict(ARGS, **changed))
        found = [w for w in warned(record) if all(word in w for word in words)]
        assert len(found) == 1, warned(record)
        assert s.user_inputs["max_ranges_modifier"] is dict(ARGS, **changed)["max_ranges_modifier"] or \
            "max_ranges_modifier" not in changed
    expected = getattr(DataConstraintLearner(people, features, mended_categorical, report), method)(
        **dict(ARGS, **mended))
    assert learned(s) == learned(expected) and learned(s)


def test_parameters_of_a_typing_no_feature_needs_are_taken_and_refused_where_used(spark):
    frame = spark.range(200).selectExpr("cast(id as double) * 1.5 AS x", "cast(id % 3 as double) AS d")
    odd = dict(ARGS, categorical_unique_threshold=1.5, max_distinct_categories="many")
    for method in METHODS:
        with pytest.warns(ZerinHalvoWarning) as record:
            s = getattr(DataConstraintLearner(frame, ["x"], [], report), method)(**odd)
        assert learned(s) == learned(getattr(DataConstraintLearner(frame, ["x"], [], report), method)(**ARGS))
        said = warned(record)
        assert any("categorical_unique_threshold must be between 0 and 1; got 1.5. No feature is listed in "
                   "categorical_columns" in w for w in said), said
        assert any("max_distinct_categories must be a number of categories (an int); got str 'many'" in w
                   for w in said), said
        # a numeric feature of few values is typed with them, which refuses them there
        with pytest.warns(ZerinHalvoWarning), \
                pytest.raises(ValueError, match="categorical_unique_threshold must be between 0 and 1"):
            getattr(DataConstraintLearner(frame, ["d", "x"], [], report), method)(**odd)


def test_the_one_pass_pipeline_records_overrides_it_does_not_apply(people):
    lr = DataConstraintLearner(people, ["income", "region"], ["region"], report)
    switch_as_text = [{"columns": ["income"], "constraint_kind": "single_column", "learn_range_constraint": "no"}]
    for overrides, words in [({"columns": ["income"]}, "learn_constraints_v2 applies no override"),
                             (["income"], "learn_constraints_v2 applies no override"),
                             ("none", "learn_constraints_v2 applies no override"),
                             (switch_as_text, "user_overrides[0]['learn_range_constraint'] is given as str 'no', "
                                              "which is copied into the record as it is")]:
        with pytest.warns(ZerinHalvoWarning) as record:
            s = lr.learn_constraints_v2(**ARGS, user_overrides=overrides)
        assert s.user_inputs["user_overrides"] is overrides
        assert [w for w in warned(record) if words in w], warned(record)
    assert learned(s) == learned(lr.learn_constraints_v2(**ARGS))


@pytest.mark.parametrize("callback", [
    report, lambda *args, **kwargs: None, lambda status=None: None,
    # a signature that cannot be read is taken on trust
    type("Opaque", (), {"__call__": lambda self, *a, **k: None, "__signature__": property(
        lambda self: (_ for _ in ()).throw(ValueError("no signature")))})(),
])
def test_callbacks_that_take_both_calls_are_accepted(people, callback):
    s = DataConstraintLearner(people, ["income", "region"], ["region"], callback) \
        .learn_constraints_v2(**ARGS)
    assert {tuple(c.columns) for c in s.constraints.values()} >= {("income",), ("region",)}


def test_columns_differing_in_case_learn_when_spark_tells_them_apart(spark, cased):
    spark.conf.set("spark.sql.caseSensitive", "true")
    try:
        frame = spark.createDataFrame([(float(i), 1000.0 - i, "xy"[i % 2]) for i in range(200)],
                                      "a double, A double, c string")
        for method in METHODS:
            s = getattr(DataConstraintLearner(frame, ["A", "a", "c"], ["c"], report), method)(**ARGS)
            ranges = {c.columns[0]: c for c in s.constraints.values()
                      if c.name.value == "numeric_range_constraint"}
            assert sorted(ranges) == ["A", "a"]
            assert s.columns["a"].max == 199.0 and s.columns["A"].max == 1000.0
    finally:
        spark.conf.unset("spark.sql.caseSensitive")


# --- batch indirect bias ------------------------------------------------------------------------

DETAILS = {"feature_columns": ["age", "region"], "categorical_columns": ["region"]}
GROUPS = {"feature": "region", "majority": ["east"], "minority": ["west"]}
PANDAS = pd.DataFrame({"age": [1], "region": ["east"]})

BIAS_ROWS = {
    "correlation: pandas frame": (
        lambda f: CorrelationUtils.find_correlated_attributes(PANDAS, DETAILS, "region"),
        TypeError, ["training_data", "pandas DataFrame", "spark.createDataFrame"]),
    "correlation: misspelt protected attribute": (
        lambda f: CorrelationUtils.find_correlated_attributes(f, DETAILS, "regoin"),
        AnalysisException, ["protected_attribute", "'regoin'", "did you mean 'region'"]),
    "correlation: misspelt feature": (
        lambda f: CorrelationUtils.find_correlated_attributes(
            f, {"feature_columns": ["agee"], "categorical_columns": []}, "region"),
        AnalysisException, ["model_details['feature_columns']", "'agee'", "'age'"]),
    "model: pandas frame": (
        lambda f: CorrelationUtils.build_correlation_identification_model(
            PANDAS, ["age"], [], "region"), TypeError, ["data", "pandas DataFrame"]),
    "model: misspelt label": (
        lambda f: CorrelationUtils.build_correlation_identification_model(
            f, ["age"], [], "Region"), AnalysisException, ["label_column", "did you mean 'region'"]),
    "mapping: pandas frame": (
        lambda f: MappingUtils.find_correlated_maj_min(PANDAS, GROUPS, ["age"]),
        TypeError, ["training_data", "pandas DataFrame"]),
    "mapping: no minority": (
        lambda f: MappingUtils.find_correlated_maj_min(
            f, {"feature": "region", "majority": ["east"]}, ["age"]),
        TypeError, ["protected_attribute_details['minority']", "must be a list"]),
    "mapping: misspelt correlated attribute": (
        lambda f: MappingUtils.find_correlated_maj_min(f, GROUPS, ["agee"]),
        AnalysisException, ["correlated_attributes", "'agee'", "did you mean 'age'"]),
    "mapping: columns differing in case": (
        lambda f: MappingUtils.find_correlated_maj_min(
            f.select("age", f["age"].alias("AGE"), "region"), GROUPS, ["age"]),
        AnalysisException, ["'age'", "'AGE'", "spark.sql.caseSensitive"]),
    "numeric mapping: misspelt attribute": (
        lambda f: MappingUtils.get_mapping_for_numerical_corr_attr(f, "agee"),
        AnalysisException, ["correlated_attribute", "'agee'"]),
    "categorical mapping: a list for a frame": (
        lambda f: MappingUtils.get_mapping_for_categorical_corr_attr([("east",)], "region"),
        TypeError, ["spark_df", "list"]),
    "group counts: pandas frame": (
        lambda f: CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts(
            "east", [{"feature": "age", "values": []}], PANDAS, PANDAS, 1, 1),
        TypeError, ["group_df", "pandas DataFrame"]),
    "group counts: pandas favourable frame": (
        lambda f: CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts(
            "east", [{"feature": "age", "values": []}], f, PANDAS, 100, 1),
        TypeError, ["group_fav_df", "pandas DataFrame"]),
    "group counts: misspelt attribute": (
        lambda f: CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts(
            "east", [{"feature": "agee", "values": []}], f, f, 100, 50),
        AnalysisException, ["group_correlations", "'agee'", "did you mean 'age'"]),
}


@pytest.mark.parametrize("mistake", list(BIAS_ROWS))
def test_indirect_bias_refuses_mistakes_before_any_job(people, no_job, mistake):
    call, error, words = BIAS_ROWS[mistake]
    assert_refused(no_job, lambda: call(people), error, *words)
