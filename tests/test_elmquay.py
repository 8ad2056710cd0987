"""Batch correlation utilities: selection of correlated attributes, the
correlation identification model on Spark, the majority/minority mapping and
its categorical and numerical value lists, the row conditions it filters by."""
import collections
import contextlib
import datetime
import decimal
import json
import logging
import textwrap

import numpy as np
import pytest

from zerin_halvo_utils.fairness.batch.utils import constants
from zerin_halvo_utils.fairness.batch.utils.indirect_bias import elmquay
from zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay import (CorrelationUtils,
                                                                        MappingUtils)
from zerin_halvo_utils.fairness.batch.utils.sql_utils import SQLUtils
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from helpers import refused, run_python

LOGGER = "zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay"
CLS, REG = constants.CLASSIFICATION_MODEL_TYPE, constants.REGRESSION_MODEL_TYPE


class Clock:
    """DateUtil stand-in whose readings are given in advance."""

    def __init__(self, *readings):
        self.readings = list(readings)

    def current_milli_time(self):
        return self.readings.pop(0)


def messages(caplog, name=LOGGER):
    return [r.getMessage() for r in caplog.records if r.name == name]


# ---------------------------------------------------------------------------
# Module
# ---------------------------------------------------------------------------

def test_module_constants_and_logger():
    assert (elmquay.MODEL_ACCURACY_THRESHOLD, elmquay.CORRELATION_COEFFICIENT_THRESHOLD,
            elmquay.CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD, elmquay.BINS_COUNT) == (
        0.75, 0.15, 0.6, 10)
    assert type(elmquay.BINS_COUNT) is int and type(elmquay.MODEL_ACCURACY_THRESHOLD) is float
    assert elmquay.logger.name == LOGGER


def test_module_loads_without_spark_and_fails_with_name_error_when_spark_is_needed(tmp_path):
    script = textwrap.dedent("""
        import sys
        class NoSpark:
            def find_spec(self, name, path=None, target=None):
                if name == "pyspark" or name.startswith("pyspark."):
                    raise ModuleNotFoundError("No module named 'pyspark'")
        sys.meta_path.insert(0, NoSpark())
        from zerin_halvo_utils.fairness.batch.utils.indirect_bias import elmquay, kestlow
        for name in ("LogisticRegression", "Pipeline", "F"):
            assert not hasattr(elmquay, name), name
        assert not hasattr(kestlow, "Bucketizer")
        print(elmquay.MappingUtils.get_formatted_correlation_values({"a": 0.5}))
        try:
            elmquay.MappingUtils.get_mapping_for_numerical_corr_attr(object(), "x")
        except NameError as e:
            print("NameError", e)
    """)
    out = run_python(script, 300, check=True).stdout.splitlines()
    assert out == ["[{'feature_value': 'a', 'relative_weight': 0.5}]",
                   "NameError name 'QuantileDiscretizer' is not defined"]


# ---------------------------------------------------------------------------
# Selection of the correlated attributes (model details given)
# ---------------------------------------------------------------------------

class Frame:
    """Stands for the training frame: the selection only selects."""

    def select(self, columns):
        self.selected = columns
        return self


def details(magnitudes, model_type=CLS, quality=0.9):
    names = [chr(ord("a") + i) for i in range(len(magnitudes))]
    d = {"model_type": model_type}
    if model_type == CLS:
        d["accuracy"] = quality
    elif model_type == REG:
        d["normalized_rmse"] = quality
    d["training_features"] = names
    d["feature_coefficients"] = list(magnitudes)
    return d


def select(model, feature_columns=None):
    class Fixed(CorrelationUtils):
        calls = []

        @classmethod
        def build_correlation_identification_model(cls, *args):
            cls.calls.append(args)
            return model

    frame = Frame()
    features = feature_columns or list(model["training_features"])
    result = Fixed.find_correlated_attributes(
        frame, {"feature_columns": features, "categorical_columns": ["x"]}, "P")
    assert frame.selected == features + ["P"]
    assert Fixed.calls == [(frame, features, ["x"], "P")]
    return [(r["feature"], r["correlation_value"]) for r in result]


@pytest.mark.parametrize("magnitudes, expected", [
    ([4, 3, 2, 1], [("a", 0.4), ("b", 0.3), ("c", 0.2)]),
    ([6, 3, 1], [("a", 0.6), ("b", 0.3)]),
    ([-6, 3, 1], [("a", 0.6), ("b", 0.3)]),               # signed: by magnitude
    ([18, 1, 1], [("a", 0.9)]),                           # mean below stddev: cut at the sum
    # the largest share is never cut: a dominant attribute, a single feature,
    # equal largest shares
    ([9, 1], [("a", 0.9)]),
    ([1, 0], [("a", 1.0)]),
    ([1, 0, 0], [("a", 1.0)]),
    ([5], [("a", 1.0)]),
    ([-0.3], [("a", 1.0)]),
    ([2, 2], [("a", 0.5), ("b", 0.5)]),
    ([2, 2, 2], [("a", 0.3333), ("b", 0.3333), ("c", 0.3333)]),
    ([1] * 10, []),                                       # equal and weak: top five total 0.5
    ([0], []),
    ([], []),
    ([0.14996, 0.85004], [("b", 0.85), ("a", 0.15)]),     # threshold on the rounded share
    ([14] * 5 + [6] * 5, [(c, 0.14) for c in "abcde"]),   # fallback reaches 0.6
    ([11] * 5 + [9] * 5, []),                             # fallback below 0.6
    # equal shares keep their order at the cut to five: "a" (0.11) before "f" (0.11)
    ([11, 13, 13, 12, 12, 11] + [1] * 28,
     [("b", 0.13), ("c", 0.13), ("d", 0.12), ("e", 0.12), ("a", 0.11)]),
    ([0, 0, 0], []),                                      # 0/0 shares select nothing
    ([np.float64(3.0), np.float64(1.0)], [("a", 0.75), ("b", 0.25)]),
])
def test_selection_rule(magnitudes, expected):
    result = select(details(magnitudes))
    assert result == expected
    assert all(type(v) is float for _, v in result)


def test_selection_keeps_at_most_five_in_descending_order():
    result = select(details([30, 29, 28, 27, 26, 25, 1, 1, 1]))
    assert len(result) <= 5
    assert [v for _, v in result] == sorted((v for _, v in result), reverse=True)


@pytest.mark.parametrize("model_type, quality, passes", [
    (CLS, 0.75, True), (CLS, 0.7499, False),
    (REG, 1, True), (REG, 1.0001, False),
    ("other", None, True),
    # an unmeasured model (empty or tiny test split) fails the gate
    (CLS, float("nan"), False), (CLS, None, False),
    (REG, float("nan"), False), (REG, None, False),
])
def test_quality_gate(caplog, model_type, quality, passes):
    unmeasured = model_type != "other" and (quality is None or quality != quality)
    told = (pytest.warns(ZerinHalvoWarning, match="could not be measured") if unmeasured
            else contextlib.nullcontext())
    with caplog.at_level(logging.INFO, logger=LOGGER), told:
        result = select(details([4, 3, 2, 1], model_type, quality))
    lines = messages(caplog)
    assert (result != []) is passes
    assert lines[0] == "Identifying correlated attributes for P"
    gate = ("The quality of the generated correlation identification model is below threshold. "
            "Hence returning empty correlations for the protected attribute P")
    assert (gate in lines) is not passes
    assert any(line.startswith("Time taken to find") for line in lines) is passes


def test_log_lines_of_an_empty_selection_and_timing(caplog, monkeypatch):
    monkeypatch.setattr(elmquay, "DateUtil", Clock(1000, 3345))
    with caplog.at_level(logging.INFO, logger=LOGGER):
        assert select(details([1] * 10)) == []
    assert messages(caplog)[1:] == [
        "There are no correlated attributes for protected attribute 'P'",
        "Time taken to find correlated attributes for the protected attribute P is 2.345 seconds."]


def test_module_thresholds_are_read_at_each_call(monkeypatch):
    monkeypatch.setattr(elmquay, "CORRELATION_COEFFICIENT_THRESHOLD", 0.35)
    assert select(details([4, 3, 2, 1])) == [("a", 0.4)]


def test_selection_failures():
    with pytest.raises(TypeError, match="feature_columns"):  # "feature_columns" missing
        CorrelationUtils.find_correlated_attributes(Frame(), {}, "p")
    frame = Frame()
    with pytest.raises(TypeError, match="model_details must be .*feature_columns.*got None"):
        CorrelationUtils.find_correlated_attributes(frame, None, "p")
    assert not hasattr(frame, "selected")


@pytest.mark.parametrize("call, name", [
    (lambda: CorrelationUtils.find_correlated_attributes(Frame(), [], "p"), "model_details"),
    (lambda: CorrelationUtils.find_correlated_attributes(Frame(), {}, 3), "protected_attribute"),
    (lambda: CorrelationUtils.build_correlation_identification_model(Frame(), ("a",), [], "p"),
     "features"),
    (lambda: CorrelationUtils.build_correlation_identification_model(Frame(), [], "a", "p"),
     "categorical_features"),
    (lambda: CorrelationUtils.build_correlation_identification_model(Frame(), [], [], 1),
     "label_column"),
    (lambda: MappingUtils.find_correlated_maj_min(Frame(), [], []),
     "protected_attribute_details"),
    (lambda: MappingUtils.find_correlated_maj_min(Frame(), {}, ("a",)), "correlated_attributes"),
    (lambda: MappingUtils.find_maj_min_mapping(Frame(), 1, [], [], []), "protected_attribute"),
    (lambda: MappingUtils.find_maj_min_mapping(Frame(), "p", ("M",), [], []), "maj_min"),
    (lambda: MappingUtils.find_maj_min_mapping(Frame(), "p", [], {}, []),
     "correlated_attributes"),
    (lambda: MappingUtils.find_maj_min_mapping(Frame(), "p", [], [], {"x"}),
     "categorical_columns"),
    (lambda: MappingUtils.get_mapping_for_categorical_corr_attr(Frame(), 1),
     "correlated_attribute"),
    (lambda: MappingUtils.get_mapping_for_numerical_corr_attr(Frame(), ["x"]),
     "correlated_attribute"),
    (lambda: MappingUtils.get_formatted_correlation_values(collections.OrderedDict()),
     "correlation_info"),
    (lambda: MappingUtils.get_formatted_correlation_values([("a", 1)]), "correlation_info"),
])
def test_argument_types(call, name):
    with pytest.raises(TypeError, match=name):
        call()


class Unread:
    """A frame that must not be read."""

    def __getattr__(self, name):
        raise AssertionError("the frame was read ({})".format(name))


@pytest.mark.parametrize("maj_min, correlated_attributes, categorical_columns, words", [
    (None, ["job"], ["job"], ["maj_min must be a list", "got None"]),
    (["M"], None, ["job"], ["correlated_attributes must be a list", "got None"]),
    (["M"], ["job"], None, ["categorical_columns must be a list", "got None"]),
    (None, None, None, ["maj_min"]),
])
def test_a_group_mapping_refuses_lists_of_none_by_name_before_any_spark_work(
        maj_min, correlated_attributes, categorical_columns, words):
    refused(lambda: MappingUtils.find_maj_min_mapping(
        Unread(), "sex", maj_min, correlated_attributes, categorical_columns), TypeError, *words)


def test_a_group_mapping_without_groups_takes_lists_of_none_and_tells(people):
    for lists, told in [((None, ["sex"]), "correlated_attributes"), ((["job"], None), "categorical_columns")]:
        with pytest.warns(ZerinHalvoWarning, match=told + " must be a list .*got None, taken as "
                                                   "maj_min holds no group to map"):
            assert MappingUtils.find_maj_min_mapping(people, "sex", [], *lists) == []


@pytest.mark.parametrize("matrix, expected", [
    (np.array([[1.0, -2.0], [-3.0, 0.5]]), [4.0, 2.5]),
    (np.array([[-0.5, 0.25]]), [0.5, 0.25]),
    ([[1, -2, 3]], [1, 2, 3]),
    ([[1, -2], [3]], [4, 2]),
])
def test_aggregate_coefficients(matrix, expected):
    assert CorrelationUtils.get_aggregate_coefficients(matrix) == expected


# ---------------------------------------------------------------------------
# Correlation identification model (Spark)
# ---------------------------------------------------------------------------

def training_rows(n=300):
    rng = np.random.RandomState(7)
    rows = []
    for i in range(n):
        group = ["x", "y", "z"][i % 3]
        income = {"x": 20.0, "y": 50.0, "z": 80.0}[group] + rng.normal(0, 3)
        job = ["j1", "j2"][rng.randint(2)]
        age = int(rng.randint(20, 60))
        rows.append((income, job, age, group, group == "x", i % 2, 0, i % 4 == 0))
    return rows


@pytest.fixture(scope="module")
def train(spark):
    return spark.createDataFrame(
        training_rows(),
        "income double, job string, age int, group string, flag boolean, code int, const int, "
        "flag2 boolean")


class MatrixProbe(CorrelationUtils):
    shapes = []

    @classmethod
    def get_aggregate_coefficients(cls, coefficient_matrix):
        cls.shapes.append(coefficient_matrix.shape)
        return super().get_aggregate_coefficients(coefficient_matrix)


def test_classification_model_three_classes(train, caplog):
    MatrixProbe.shapes.clear()
    with caplog.at_level(logging.INFO, logger=LOGGER):
        model = MatrixProbe.build_correlation_identification_model(
            train, ["income", "job", "age"], ["job"], "group")
    assert list(model) == ["model_type", "accuracy", "training_features", "feature_coefficients"]
    assert model["model_type"] == CLS and 0.75 <= model["accuracy"] <= 1.0
    assert model["training_features"][0] == "job"
    assert sorted(model["training_features"][1:]) == ["age", "income"]
    assert MatrixProbe.shapes == [(3, 3)]
    coefficients = model["feature_coefficients"]
    assert len(coefficients) == 3 and all(c >= 0 for c in coefficients)
    # the group is carried by income
    assert coefficients[model["training_features"].index("income")] == max(coefficients)
    lines = messages(caplog)
    assert lines[0] == "Started building correlation identification model for the protected attribute group"
    assert lines[1] == "Building logistic regression model to identify correlated attributes for group"
    assert lines[2].startswith("Time taken to build correlation identification model for the "
                               "protected attribute group is ") and len(lines) == 3


def test_boolean_label_and_feature_are_indexed(train):
    MatrixProbe.shapes.clear()
    categorical = ["flag2"]
    model = MatrixProbe.build_correlation_identification_model(
        train, ["income", "age", "income", "flag2"], categorical, "flag")
    assert categorical == ["flag2"]
    assert model["model_type"] == CLS
    assert MatrixProbe.shapes == [(1, 3)]  # one row; a repeated feature counts once
    assert model["training_features"][0] == "flag2"
    assert sorted(model["training_features"][1:]) == ["age", "income"]
    assert dict(train.dtypes)["flag"] == "boolean"  # the caller's frame is unchanged


def test_integer_label_is_a_regression(train):
    model = CorrelationUtils.build_correlation_identification_model(
        train, ["income", "age"], [], "code")
    assert list(model) == ["model_type", "normalized_rmse", "training_features",
                           "feature_coefficients"]
    assert model["model_type"] == REG and model["normalized_rmse"] > 0
    assert len(model["feature_coefficients"]) == 2
    constant = CorrelationUtils.build_correlation_identification_model(
        train, ["income", "age"], [], "const")
    assert constant["normalized_rmse"] == 0 and type(constant["normalized_rmse"]) is int


def test_find_correlated_attributes_end_to_end(train):
    result = CorrelationUtils.find_correlated_attributes(
        train, {"feature_columns": ["job", "age", "income"], "categorical_columns": ["job"]},
        "group")
    assert result[0]["feature"] == "income"
    assert all(list(r) == ["feature", "correlation_value"] for r in result)
    assert all(0 < r["correlation_value"] <= 1 for r in result)


def test_protected_attribute_listed_as_feature_is_left_out(train):
    calls = []

    class Fixed(CorrelationUtils):
        @classmethod
        def build_correlation_identification_model(cls, *args):
            calls.append(args)
            return details([3, 1])

    frame = Frame()
    model_details = {"feature_columns": ["a", "p", "b"], "categorical_columns": ["p"]}
    Fixed.find_correlated_attributes(frame, model_details, "p")
    assert frame.selected == ["a", "b", "p"] and calls == [(frame, ["a", "b"], [], "p")]
    assert model_details == {"feature_columns": ["a", "p", "b"], "categorical_columns": ["p"]}
    # the model never takes its label as an input
    model = CorrelationUtils.build_correlation_identification_model(
        train, ["income", "group"], ["group"], "group")
    assert model["training_features"] == ["income"] and len(model["feature_coefficients"]) == 1


@pytest.fixture(scope="module")
def gappy(spark):
    """Nulls and NaNs in every place: a missing job marks group "x"."""
    rng = np.random.RandomState(3)
    rows = []
    for i in range(240):
        group = "x" if i % 2 else "y"
        job = None if group == "x" else ["j1", "j2"][rng.randint(2)]
        age = [None, float("nan"), 30.0, 40.0, 50.0][rng.randint(5)]
        score = None if i % 7 == 0 else (float("nan") if i % 11 == 0 else float(i % 5))
        rows.append((job, age, None if i % 17 == 0 else group, score))
    return spark.createDataFrame(rows, "job string, age double, group string, score double")


def test_missing_values_in_features_and_protected_attribute(gappy):
    result = CorrelationUtils.find_correlated_attributes(
        gappy, {"feature_columns": ["job", "age"], "categorical_columns": ["job"]}, "group")
    assert result[0]["feature"] == "job"
    model = CorrelationUtils.build_correlation_identification_model(
        gappy, ["age", "job"], ["job"], "score")
    assert model["model_type"] == REG and len(model["feature_coefficients"]) == 2


@pytest.mark.parametrize("label, test_rows", [
    ("group", 0),   # accuracy of an empty test split: NaN
    ("code", 1),    # standard deviation of one test row: missing
])
def test_unmeasured_model_fails_the_quality_gate(train, monkeypatch, caplog, label, test_rows):
    from pyspark.sql import DataFrame
    monkeypatch.setattr(DataFrame, "randomSplit",
                        lambda self, weights, seed=None: [self, self.limit(test_rows)])
    with caplog.at_level(logging.INFO, logger=LOGGER), \
            pytest.warns(ZerinHalvoWarning, match="could not be measured"):
        result = CorrelationUtils.find_correlated_attributes(
            train, {"feature_columns": ["income", "age"], "categorical_columns": []}, label)
    assert result == []
    assert messages(caplog)[-1].startswith(
        "The quality of the generated correlation identification model is below threshold.")


@pytest.fixture(scope="module")
def dated(spark):
    rows = [(datetime.date(2020, 1, 1 + i), decimal.Decimal(i) / 4, decimal.Decimal(i), float(i),
             "M" if i % 2 else "F") for i in range(20)]
    return spark.createDataFrame(
        rows, "d date, m decimal(10,2), k decimal(10,0), f double, sex string")


def test_date_columns_are_refused_by_name_and_decimal_bounds_are_numbers(dated):
    with pytest.raises(TypeError, match="'d' is of type date"):
        CorrelationUtils.find_correlated_attributes(
            dated, {"feature_columns": ["f"], "categorical_columns": []}, "d")
    with pytest.raises(TypeError, match="'d' is of type date"):
        MappingUtils.get_mapping_for_numerical_corr_attr(dated, "d")
    majority, _ = MappingUtils.find_correlated_maj_min(
        dated, {"feature": "sex", "majority": ["M"], "minority": []}, ["m", "k"])
    json.dumps(majority)
    m, k = ([b for e in c["values"] for b in e["feature_value"]]
            for c in majority[0]["correlations"])
    assert all(type(b) is float for b in m) and all(type(b) is int for b in k)
    assert min(k) == 1 and max(k) == 19 and max(m) == 4.75


# ---------------------------------------------------------------------------
# Categorical value lists
# ---------------------------------------------------------------------------

def one_column(spark, values, kind="string"):
    return spark.createDataFrame([(v,) for v in values], "v {}".format(kind))


def test_categorical_shares_rounded_and_ordered(spark):
    df = one_column(spark, ["a"] * 28 + ["b"] * 3 + ["c"])
    assert MappingUtils.get_mapping_for_categorical_corr_attr(df, "v") == [
        {"feature_value": "a", "relative_weight": 0.875},
        {"feature_value": "b", "relative_weight": 0.0938},
        {"feature_value": "c", "relative_weight": 0.0312}]


def test_categorical_keeps_ten_largest_and_counts_nulls(spark):
    values = [None] * 30
    for i in range(12):
        values += ["v%02d" % i] * (i + 1)
    result = MappingUtils.get_mapping_for_categorical_corr_attr(one_column(spark, values), "v")
    assert [e["feature_value"] for e in result] == [None] + ["v%02d" % i for i in range(11, 2, -1)]
    assert result[0]["relative_weight"] == round(30 / len(values), 4)


def test_categorical_drops_shares_that_round_to_zero(spark):
    from pyspark.sql import functions as F
    for rows, kept in [(20000, True), (20001, False)]:
        df = spark.range(rows).select(F.when(F.col("id") == 0, "rare").otherwise("common").alias("v"))
        result = MappingUtils.get_mapping_for_categorical_corr_attr(df, "v")
        assert result[0] == {"feature_value": "common", "relative_weight": 1.0}
        assert (result[1:] == [{"feature_value": "rare", "relative_weight": 0.0001}]) is kept
        assert len(result) == (2 if kept else 1)


def test_categorical_edge_frames(spark):
    assert MappingUtils.get_mapping_for_categorical_corr_attr(one_column(spark, []), "v") == []
    flags = MappingUtils.get_mapping_for_categorical_corr_attr(
        one_column(spark, [True, True, True, False], "boolean"), "v")
    assert flags == [{"feature_value": True, "relative_weight": 0.75},
                     {"feature_value": False, "relative_weight": 0.25}]
    assert type(flags[0]["feature_value"]) is bool
    # a column named as the grouped counts' own "count" is counted as any other
    assert MappingUtils.get_mapping_for_categorical_corr_attr(
        spark.createDataFrame([("a",), ("b",), ("a",), ("a",)], "count string"), "count") == [
        {"feature_value": "a", "relative_weight": 0.75}, {"feature_value": "b", "relative_weight": 0.25}]


@pytest.mark.parametrize("info, expected", [
    ({}, []),
    ({"b": 0.5, "a": 0.7}, [{"feature_value": "b", "relative_weight": 0.5},
                            {"feature_value": "a", "relative_weight": 0.7}]),
])
def test_formatted_values_keep_dictionary_order(info, expected):
    assert MappingUtils.get_formatted_correlation_values(info) == expected
    with pytest.raises(AttributeError):
        MappingUtils.get_formatted_correlation_values(None)


# ---------------------------------------------------------------------------
# Numerical value lists
# ---------------------------------------------------------------------------

def test_numerical_single_value_and_missing_values(spark):
    single = MappingUtils.get_mapping_for_numerical_corr_attr(one_column(spark, [5] * 4, "int"), "v")
    assert single == [{"feature_value": [5, 5], "relative_weight": 1.0}]
    assert all(type(b) is int for b in single[0]["feature_value"])

    # 2 of 8 rows have no value: the shares are taken over 6 rows
    df = one_column(spark, [1.0, 2.0, 3.0, None, 4.0, None, 5.0, 6.0], "double")
    result = MappingUtils.get_mapping_for_numerical_corr_attr(df, "v")
    assert all(type(b) is float for e in result for b in e["feature_value"])
    sixths = [e["relative_weight"] * 6 for e in result]
    assert all(abs(s - round(s)) < 0.01 for s in sixths) and sum(map(round, sixths)) == 6
    assert len(result) <= 6


def test_numerical_buckets_describe_observed_values_largest_first(spark):
    values = [float(v) for v in range(100)] + [42.5] * 60
    result = MappingUtils.get_mapping_for_numerical_corr_attr(one_column(spark, values, "double"), "v")
    assert 1 < len(result) <= 10
    weights = [e["relative_weight"] for e in result]
    assert weights == sorted(weights, reverse=True) and abs(sum(weights) - 1) < 1e-3
    assert result[0]["feature_value"][0] <= 42.5 <= result[0]["feature_value"][1]
    bounds = sorted(e["feature_value"] for e in result)
    assert all(lo <= hi for lo, hi in bounds)
    assert all(a[1] < b[0] for a, b in zip(bounds, bounds[1:]))  # never overlapping
    # buckets of equal size come in ascending order of value
    equal = [e["feature_value"][0] for e in result if e["relative_weight"] == weights[-1]]
    assert equal == sorted(equal)


# ---------------------------------------------------------------------------
# Majority/minority mapping
# ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def people(spark):
    rows = [("M", "a", 10, True, 30), ("M", "a", 20, True, 35), ("M", "b", 20, False, 41),
            ("F", "b", 30, False, 50), ("F", "c", 30, True, 52)]
    return spark.createDataFrame(rows, "sex string, job string, pay int, flag boolean, age int")


@pytest.mark.parametrize("label", ["group", "code"])  # a classification, a regression
def test_correlated_attributes_leave_the_callers_cached_frame_and_session_as_found(
        train, user_frame, left_as_found, label):
    held = user_frame(train)
    with left_as_found(held):
        CorrelationUtils.find_correlated_attributes(
            held, {"feature_columns": ["job", "age", "income"], "categorical_columns": ["job"]}, label)


@pytest.mark.parametrize("details, attributes", [
    ({"feature": "sex", "majority": ["M"], "minority": ["F"]}, ["job", "flag", "pay"]),
    ({"feature": "age", "majority": [[30, 40]], "minority": [[41, 60]]}, ["pay", "job"]),
])
def test_mapping_leaves_the_callers_cached_frame_and_session_as_found(people, user_frame, left_as_found,
                                                                      details, attributes):
    held = user_frame(people)
    with left_as_found(held):
        mapped = MappingUtils.find_correlated_maj_min(held, details, attributes)
    assert mapped == MappingUtils.find_correlated_maj_min(people, details, attributes)


def test_mapping_of_both_group_lists(people, caplog):
    details = {"feature": "sex", "majority": ["M"], "minority": ["F", "X"], "other": 1}
    with caplog.at_level(logging.INFO):
        majority, minority = MappingUtils.find_correlated_maj_min(people, details, ["job", "flag"])
    assert majority == [{"feature_value": "M", "correlations": [
        {"feature": "job", "values": [{"feature_value": "a", "relative_weight": 0.6667},
                                      {"feature_value": "b", "relative_weight": 0.3333}]},
        {"feature": "flag", "values": [{"feature_value": True, "relative_weight": 0.6667},
                                       {"feature_value": False, "relative_weight": 0.3333}]}]}]
    assert [g["feature_value"] for g in minority] == ["F", "X"]
    assert minority[1]["correlations"] == [{"feature": "job", "values": []},
                                           {"feature": "flag", "values": []}]
    assert all(list(g) == ["feature_value", "correlations"] for g in majority + minority)
    assert messages(caplog, "root") == [
        "Started finding correlated majority/minority for the protected attribute sex"]
    assert messages(caplog)[-1].startswith(
        "Time taken to find correlated majority/minority for the protected attribute sex is ")


def test_numeric_protected_attribute_maps_range_groups(people):
    low, high = [30, 40], [41, 60]
    majority, minority = MappingUtils.find_correlated_maj_min(
        people, {"feature": "age", "majority": [low], "minority": [high]}, ["pay"])
    assert majority[0]["feature_value"] is low and minority[0]["feature_value"] is high
    assert majority[0]["correlations"] == [
        {"feature": "pay", "values": [{"feature_value": [10, 10], "relative_weight": 0.5},
                                      {"feature_value": [20, 20], "relative_weight": 0.5}]}]
    assert [e["relative_weight"] for e in minority[0]["correlations"][0]["values"]] in (
        [0.6667, 0.3333], [1.0])


def test_mapping_edge_lists(people):
    majority, minority = MappingUtils.find_correlated_maj_min(
        people, {"feature": "flag", "majority": [], "minority": [False, False]}, [])
    assert majority == []
    assert minority == [{"feature_value": False, "correlations": []}] * 2
    with pytest.raises(TypeError):  # no minority list
        MappingUtils.find_correlated_maj_min(people, {"feature": "sex", "majority": []}, [])
    with pytest.raises(AttributeError):
        MappingUtils.find_correlated_maj_min(people, None, [])


def test_group_conditions_and_attribute_dispatch(people, monkeypatch):
    calls = []

    class Spy(SQLUtils):
        @classmethod
        def get_cat_filter_query(cls, *args):
            calls.append(("cat",) + args)
            return SQLUtils.get_cat_filter_query(*args)

        @classmethod
        def get_num_filter_query(cls, *args):
            calls.append(("num",) + args)
            return SQLUtils.get_num_filter_query(*args)

    class Mapped(MappingUtils):
        @classmethod
        def get_mapping_for_categorical_corr_attr(cls, spark_df, name):
            return ["cat", name, spark_df.count()]

        @classmethod
        def get_mapping_for_numerical_corr_attr(cls, spark_df, name):
            return ["num", name, spark_df.count()]

    monkeypatch.setattr(elmquay, "SQLUtils", Spy)
    result = Mapped.find_maj_min_mapping(people, "sex", ["M", "F"], ["pay", "job"], ["sex", "job"])
    assert calls == [("cat", "sex", "==", ["M"]), ("cat", "sex", "==", ["F"])]
    assert result[0]["correlations"] == [{"feature": "pay", "values": ["num", "pay", 3]},
                                         {"feature": "job", "values": ["cat", "job", 3]}]
    assert result[1]["correlations"][0]["values"] == ["num", "pay", 2]
    calls.clear()
    Mapped.find_maj_min_mapping(people, "age", [[30, 41]], [], [])
    assert calls == [("num", "age", [[30, 41]])]


# ---------------------------------------------------------------------------
# Malformed input: a Python error naming what was wrong, never a crash
# ---------------------------------------------------------------------------

class OddFrame(Frame):
    """A frame whose schema is not (name, type) pairs."""
    dtypes = ["sex", ("job",)]


def model_with(**fields):
    model = details([4, 3, 2, 1])
    model.update(fields)
    return model


@pytest.mark.parametrize("call, error, match", [
    (lambda: CorrelationUtils.get_aggregate_coefficients([]), ValueError, "coefficient_matrix"),
    (lambda: CorrelationUtils.get_aggregate_coefficients(np.array([1.0, -2.0])), ValueError,
     "coefficient_matrix"),
    (lambda: CorrelationUtils.get_aggregate_coefficients([[1], [1, 2]]), ValueError,
     "coefficient_matrix"),
    (lambda: CorrelationUtils.get_aggregate_coefficients([[1, "x"]]), TypeError, "str"),
    (lambda: CorrelationUtils.find_correlated_attributes(
        Frame(), {"feature_columns": ("a",)}, "p"), TypeError, "feature_columns"),
    (lambda: select(model_with(accuracy=np.array([0.9, 0.8]))), ValueError, "ambiguous"),
    (lambda: select(model_with(feature_coefficients=[1, None, 2, 3])), TypeError, "NoneType"),
    (lambda: select(model_with(feature_coefficients=7)), TypeError, "int"),
    (lambda: select(model_with(training_features=list("abcdef"))), IndexError, "range"),
    (lambda: MappingUtils.find_correlated_maj_min(OddFrame(), {"feature": "sex"}, ["job"]),
     TypeError, "training_data"),
    # column names that cannot reach Spark (a lone surrogate)
    (lambda: CorrelationUtils.find_correlated_attributes(
        Frame(), {"feature_columns": ["a"]}, "\udc80"), ValueError, "protected_attribute.*Unicode"),
    (lambda: CorrelationUtils.find_correlated_attributes(
        Frame(), {"feature_columns": ["a", "b\ud800"]}, "p"), ValueError, "model_details"),
    (lambda: MappingUtils.find_correlated_maj_min(Frame(), {"feature": "s"}, ["\udc80"]),
     ValueError, "correlated_attributes"),
    (lambda: MappingUtils.get_mapping_for_numerical_corr_attr(Frame(), "\udc80"), ValueError,
     "correlated_attribute"),
    (lambda: MappingUtils.get_mapping_for_categorical_corr_attr(Frame(), "\udc80"), ValueError,
     "correlated_attribute"),
])
def test_malformed_inputs(call, error, match):
    with pytest.raises(error, match=match):
        call()


# ---------------------------------------------------------------------------
# Row conditions
# ---------------------------------------------------------------------------

def test_row_conditions_take_names_and_values_literally(spark):
    df = spark.createDataFrame(
        [("x' OR '1'='1", 1.0, None), ("y", 5.0, "k"), (None, 9.0, "k")], "`a.b` string, `n``m` double, c string")

    def rows(condition):
        return sorted(tuple(r) for r in df.filter(condition).collect())

    assert rows(SQLUtils.get_cat_filter_query("a.b", "==", ["x' OR '1'='1"])) == [
        ("x' OR '1'='1", 1.0, None)]
    assert rows(SQLUtils.get_cat_filter_query("a.b", "==", [None])) == [(None, 9.0, "k")]
    assert len(rows(SQLUtils.get_cat_filter_query("c", "!=", ["k"]))) == 1
    assert rows(SQLUtils.get_num_filter_query("n`m", [[1, 5]])) == [
        ("x' OR '1'='1", 1.0, None), ("y", 5.0, "k")]
    assert rows(SQLUtils.get_num_filter_query("n`m", [9])) == [(None, 9.0, "k")]
    assert rows(SQLUtils.get_num_filter_query("n`m", [])) == []
    with pytest.raises(ValueError):
        SQLUtils.get_cat_filter_query("c", "LIKE", ["k"])


def test_an_error_of_one_mapping_names_the_attribute_and_group(people):
    class Failing(MappingUtils):
        @classmethod
        def get_mapping_for_numerical_corr_attr(cls, spark_df, correlated_attribute):
            raise ValueError("no quantiles")

    with pytest.raises(ValueError, match="no quantiles") as caught:
        Failing.find_correlated_maj_min(
            people, {"feature": "sex", "majority": ["M"], "minority": ["F"]}, ["job", "pay"])
    assert caught.value.__notes__ == [
        "while mapping the correlated attribute 'pay' for the group 'M' of 'sex'"]


# ---------------------------------------------------------------------------
# Rows the model or the mapping cannot use: told by column, before or instead
# of Spark's own failure
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("model_details", [
    {"feature_columns": ["a"]}, {"feature_columns": ["a"], "categorical_columns": None},
    {"feature_columns": ["a"], "categorical_columns": ("a",)}])
def test_model_details_without_a_categorical_list_are_refused(model_details):
    frame = Frame()
    with pytest.raises(TypeError, match="model_details.*\"categorical_columns\" must be a list"):
        CorrelationUtils.find_correlated_attributes(frame, model_details, "p")
    assert not hasattr(frame, "selected")  # refused before the frame was asked anything


def _blank(frame, column):
    from pyspark.sql import functions as F
    return frame.withColumn(column, F.lit(None).cast(dict(frame.dtypes)[column]))


@pytest.mark.parametrize("change, label, words", [
    (lambda df: df.limit(0), "group", ["data has no rows", "'group'"]),
    (lambda df: _blank(df, "group"), "group", ["label_column 'group'", "no value", "300 rows"]),
    (lambda df: _blank(df, "code"), "code", ["label_column 'code'", "no value"]),
    (lambda df: _blank(df, "income"), "group", ["features column 'income'", "no value"]),
    (lambda df: _blank(df.filter("code = 0"), "age").union(_blank(df.filter("code = 1"), "income")),
     "group", ["no row of data", "'age'", "'income'", "complete rows"]),
])
def test_a_model_without_rows_to_learn_from_names_the_reason(train, change, label, words,
                                                             monkeypatch):
    data = change(train)
    monkeypatch.setattr(elmquay, "Pipeline", Unfittable)
    for _ in range(2):
        refused(lambda: CorrelationUtils.find_correlated_attributes(
            data, {"feature_columns": ["income", "age", "job"], "categorical_columns": ["job"]},
            label), ValueError, *words)


class Unfittable:
    """A pipeline that must not be reached: the refusal comes first."""
    def __init__(self, **kwargs):
        raise AssertionError("the pipeline was built")


def _infinite(frame, column):
    from pyspark.sql import functions as F
    return frame.withColumn(column, F.when(F.col("code") == 1, F.lit(float("-inf")))
                            .otherwise(F.col(column)))


@pytest.mark.parametrize("change, label, words", [
    (lambda df: df.limit(1), "group", ["only 1 row", "label_column 'group'", "2 complete rows",
                                       "30"]),
    # NaN is a missing value and leaves the row out; infinity is refused.
    (lambda df: _infinite(df, "income"), "group",
     ["features column 'income' holds infinity in 150 of the 300 rows"]),
    (lambda df: _infinite(df.withColumn("code", df["code"].cast("double")), "code"), "code",
     ["label_column 'code' holds infinity"]),
])
def test_rows_the_model_cannot_learn_from_are_refused_before_any_stage(train, monkeypatch, change,
                                                                      label, words):
    monkeypatch.setattr(elmquay, "Pipeline", Unfittable)
    refused(lambda: CorrelationUtils.find_correlated_attributes(
        change(train), {"feature_columns": ["income", "age"], "categorical_columns": []}, label),
        ValueError, *words)


def test_few_rows_are_warned_about_and_an_empty_split_is_explained(train, monkeypatch):
    from pyspark.sql import DataFrame
    data = train.limit(12)
    details = {"feature_columns": ["income", "age"], "categorical_columns": []}
    with pytest.warns(ZerinHalvoWarning) as caught:
        # Measured on an empty part: the regression fails inside Spark ...
        monkeypatch.setattr(DataFrame, "randomSplit",
                            lambda self, weights, seed=None: [self, self.limit(0)])
        with pytest.raises(ValueError, match="random 80% of the 12 complete rows.*30 complete "
                                             "rows or more") as raised:
            CorrelationUtils.find_correlated_attributes(data, details, "code")
        assert raised.value.__cause__ is not None  # Spark's own failure kept as the cause
        # ... and the classification is unmeasured: empty, and told.
        assert CorrelationUtils.find_correlated_attributes(data, details, "group") == []
    warned = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
    assert sum("only 12 rows of data" in w for w in warned) == 2
    assert any("could not be measured" in w and "'group'" in w for w in warned)


def test_numerical_mapping_of_rows_without_values_is_empty(spark, people):
    assert MappingUtils.get_mapping_for_numerical_corr_attr(people.limit(0), "pay") == []
    assert MappingUtils.get_mapping_for_numerical_corr_attr(_blank(people, "pay"), "pay") == []
    nan = spark.createDataFrame([(float("nan"),), (None,)], "v double")
    assert MappingUtils.get_mapping_for_numerical_corr_attr(nan, "v") == []


def test_a_group_without_rows_maps_to_no_values(people):
    majority, minority = MappingUtils.find_correlated_maj_min(
        people, {"feature": "sex", "majority": ["M"], "minority": ["X"]}, ["pay", "job"])
    assert [len(e["values"]) for e in majority[0]["correlations"]] == [2, 2]
    assert minority == [{"feature_value": "X", "correlations": [
        {"feature": "pay", "values": []}, {"feature": "job", "values": []}]}]


@pytest.mark.parametrize("change, error, words", [
    (lambda df: df.limit(0), ValueError, ["training_data has no rows"]),
    (lambda df: _blank(df, "sex"), ValueError,
     ["protected attribute 'sex'", "protected_attribute_details['feature']", "no value"]),
])
def test_mapping_over_no_protected_values_is_refused(people, caplog, change, error, words):
    details = {"feature": "sex", "majority": ["M"], "minority": ["F"]}
    for attributes in (["pay", "job"], ["job"]):
        refused(lambda: MappingUtils.find_correlated_maj_min(change(people), details, attributes),
                error, *words)
    # without correlated attributes there is nothing to map, and nothing is asked
    assert MappingUtils.find_correlated_maj_min(change(people), details, []) == (
        [{"feature_value": "M", "correlations": []}], [{"feature_value": "F", "correlations": []}])


def test_groups_that_match_no_row_are_warned_about(people, caplog):
    details = {"feature": "sex", "majority": ["m"], "minority": ["f"]}  # the data says M, F
    with caplog.at_level(logging.WARNING), pytest.warns(ZerinHalvoWarning) as caught:
        majority, minority = MappingUtils.find_correlated_maj_min(people, details, ["pay"])
    assert majority[0]["correlations"] == minority[0]["correlations"] == [
        {"feature": "pay", "values": []}]
    (message,) = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
    assert "'sex'" in message
    assert caplog.records == []  # a warning, not a log line
