"""Co-related attributes of a protected attribute: frame preparation, the
correlation model, the quality gate and the selection by coefficient shares."""
import contextlib
import math
import warnings

import numpy as np
import pandas as pd
import pytest

from service.runtime.indirect_bias.utils import wendrake
from service.runtime.indirect_bias.utils import iverlund
from service.runtime.indirect_bias.utils.iverlund import CoRelationsUtil as C
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from helpers import refused


# ---------------------------------------------------------------------------
# Frame preparation and the model
# ---------------------------------------------------------------------------

def test_constants():
    assert [k for k in vars(wendrake) if not k.startswith("__")] == [
        "MODEL_ACCURACY_THRESHOLD", "CO_RELATED_ATTR_COEFF_THRESHOLD",
        "CUMULATIVE_CO_RELATION_COEFF_THRESHOLD"]
    assert (wendrake.MODEL_ACCURACY_THRESHOLD, wendrake.CO_RELATED_ATTR_COEFF_THRESHOLD,
            wendrake.CUMULATIVE_CO_RELATION_COEFF_THRESHOLD) == (0.75, 0.25, 0.75)


def test_pre_processing_groups_columns_by_dtype_and_codes_text():
    df = pd.DataFrame({"a": [1, 2, 3, 4], "b": [True, False, True, False],
                       "c": ["y", "x", None, "x"], "d": [1.0, 2.0, 3.0, 4.0], "t": [0, 1, 0, 1]})
    before = df.copy()
    final, headers, obj_headers = C.pre_processing_df(df, "c", "t")
    # bool, category and string columns are categorical, coded like texts.
    assert list(final.columns) == ["a", "t", "d", "b", "c"]
    assert headers == ["a", "b", "c", "d"]
    assert obj_headers == ["b", "c"]
    assert final["c"].tolist() == [1, 0, -1, 0]
    assert final["b"].tolist() == [1, 0, 1, 0]
    assert list(final.index) == list(df.index)
    pd.testing.assert_frame_equal(df, before)
    with pytest.raises(ValueError):
        C.pre_processing_df(df, "c", "missing")


def test_pre_processing_keeps_exactly_int64_float64_and_coded_columns_and_tells_the_rest():
    n = 4
    df = pd.DataFrame({
        "i64": np.arange(n), "nullable": pd.array([1, 2, None, 4], dtype="Int64"),
        "i32": np.arange(n, dtype=np.int32), "f64": np.arange(n) / 2,
        "f32": np.arange(n, dtype=np.float32), "F64": pd.array([.5, 1, 2, 3], dtype="Float64"),
        "when": pd.date_range("2024-01-01", periods=n),
        "cat": pd.Categorical(["b", "a", "b", "c"], categories=["c", "b", "a"]),
        "label": pd.array([0, 1, 0, 1], dtype="Int64")})
    for _ in range(2):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            final, headers, obj_headers = C.pre_processing_df(df, "cat", "label")
        assert list(final.columns) == ["i64", "f64", "cat"]
        assert headers == [c for c in df.columns if c != "label"]
        assert obj_headers == ["cat"]
        # a category column is coded as the text column of its values is
        assert final["cat"].tolist() == [1, 0, 1, 2]
        told = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
        # one warning per feature column left out (the label is never one),
        # naming its dtype and the cast that keeps it
        assert [m.split("'")[1] for m in told] == ["nullable", "i32", "f32", "F64", "when"]
        assert told[0] == (
            "dataset column 'nullable' (Int64) is left out of the co-relation model, which takes "
            "int64 and float64 columns as numbers, text, bool and category columns by their "
            "category codes; to keep it, cast it first: dataset['nullable'] = "
            "dataset['nullable'].astype(\"float64\")")
        assert all('.astype("float64")' in m for m in told[:4]) and 'pandas.to_datetime(' in told[4]


class Counting(C):
    prepared = 0

    @classmethod
    def pre_processing_df(cls, dataset, protected_attribute, target):
        Counting.prepared += 1
        return C.pre_processing_df(dataset, protected_attribute, target)


@pytest.mark.parametrize("protected, cast", [
    (pd.array(range(40), dtype="Int64"), 'astype("int64")'),
    (pd.array([None] + list(range(39)), dtype="Int64"), 'astype("float64")'),
    (np.arange(40, dtype=np.int32), 'astype("int64")'),
    (np.arange(40, dtype=np.float32), 'astype("float64")'),
    (pd.array(np.arange(40) / 2, dtype="Float64"), 'astype("float64")'),
])
def test_a_protected_attribute_the_model_cannot_take_is_refused_before_any_work(protected, cast):
    """Refused by one error that is both the KeyError of the prepared frame's
    missing column and a TypeError of the column's type, so a handler of
    either catches it; its message is the text itself, not quoted."""
    df = _with("c", protected)
    Counting.prepared = 0
    for error in (KeyError, TypeError):
        raised = refused(lambda: Counting.find_co_related_attributes(df, "c", "t"), error,
                         "protected_attribute 'c'", str(df["c"].dtype), cast)
        assert type(raised) is iverlund.ProtectedAttributeDtypeError
        assert str(raised).startswith("protected_attribute 'c' is a column of dtype")
    assert Counting.prepared == 0
    # the cast it gives makes the column one the model takes
    exec(str(raised).split("cast it first: ")[1], {"dataset": df})
    if df["c"].isna().any():  # a missing value is then named as in any float64 column
        refused(lambda: C.find_co_related_attributes(df, "c", "t"), ValueError,
                "protected_attribute 'c' holds 1 missing")
    else:
        assert C.find_co_related_attributes(df, "c", "t") == C.find_co_related_attributes(
            _with("c", np.asarray(df["c"])), "c", "t")


@pytest.mark.parametrize("dtype, kind", [(object, "categorical"), ("int64", "continuous"),
                                         ("bool", "categorical"), ("category", "categorical"),
                                         ("string", "categorical")])
def test_category_finder_by_dtype(dtype, kind):
    df = pd.DataFrame({"p": pd.Series([0, 1, 0, 1]).astype(dtype), "t": [1, 2, 3, 4]})
    # numbers held as objects or as a category are coded, and told
    told = (pytest.warns(ZerinHalvoWarning, match="dataset column 'p' .* holds numbers")
            if dtype in (object, "category") else contextlib.nullcontext())
    with told:
        _, _, obj_headers = C.pre_processing_df(df, "p", "t")
    assert C.category_finder("p", obj_headers) == kind


def modelling_frame(n=40):
    rng = np.random.default_rng(3)
    x1 = rng.normal(size=n)
    return pd.DataFrame({"x1": x1, "x2": rng.normal(size=n), "t": rng.integers(0, 2, n),
                         "g": np.where(x1 > 0, "m", "f").astype(object),
                         "c": 3.0 * x1 + 0.1 * rng.normal(size=n)})


def test_correlation_models_split_without_shuffling():
    final, _, obj_headers = C.pre_processing_df(modelling_frame(), "g", "t")
    coef, accuracy = C.find_correlation_coefficient(final, "g", "t", "categorical")
    # Features: x1, x2, c (the protected attribute and the target set aside).
    assert len(coef) == 3 and all(v >= 0 for v in coef)
    assert 0.0 <= accuracy <= 1.0

    coef, error = C.find_correlation_coefficient(final, "c", "t", "continuous")
    assert len(coef) == 3 and coef[0] > 2.5  # c follows x1
    # Normalised against the sample deviation of the held-out last fifth.
    from sklearn.linear_model import LinearRegression
    features = final[["x1", "x2", "g"]]
    model = LinearRegression().fit(features.iloc[:32], final["c"].iloc[:32])
    rmse = np.sqrt(np.mean((final["c"].iloc[32:] - model.predict(features.iloc[32:])) ** 2))
    assert error == pytest.approx(rmse / final["c"].iloc[32:].std())

    assert C.find_correlation_coefficient(final, "g", "no-target", "other") is None


def separated_frame(n=400, seed=5):
    """A separates group a; B separates b from c; N is noise."""
    rng = np.random.default_rng(seed)
    a, b, noise = rng.normal(size=(3, n))
    groups = np.where(a > 0.5, "a", np.where(b > 0, "b", "c")).astype(object)
    return pd.DataFrame({"A": a, "B": b, "N": noise, "g": groups, "t": rng.integers(0, 2, n)})


def test_every_class_counts_for_a_multi_class_attribute():
    # The class a's own coefficients alone would find A only.
    result = C.find_co_related_attributes(separated_frame(), "g", "t")
    assert [r["feature"] for r in result] == ["A", "B"]


@pytest.mark.parametrize("convert", [
    lambda g: g == "a",                                  # bool
    lambda g: g.astype("category"),                      # pandas category
    lambda g: g.astype("string"),                        # pandas string
])
def test_bool_category_and_string_protected_attributes(convert):
    df = separated_frame()
    df["g"] = convert(df["g"].where(df["g"] == "a", "z"))
    result = C.find_co_related_attributes(df, "g", "t")
    assert [r["feature"] for r in result] == ["A"]


def test_model_errors():
    with pytest.raises(ValueError, match="'p' takes a single value in the 8 training rows"):
        C.find_co_related_attributes(
            pd.DataFrame({"p": ["a"] * 10, "x": range(10), "y": range(10), "t": [0] * 10}),
            "p", "t")


def _with(column, values, n=40):
    df = modelling_frame(n)
    df[column] = values
    return df


@pytest.mark.parametrize("data, protected, error, words", [
    (modelling_frame().iloc[:0], "g", ValueError, ["dataset has 0 row(s)", "categorical", "2"]),
    (modelling_frame().iloc[:1], "g", ValueError, ["dataset has 1 row(s)"]),
    (modelling_frame().iloc[:5], "c", ValueError, ["dataset has 5 row(s)", "continuous", "6"]),
    (_with("x2", np.nan), "g", ValueError, ["dataset column 'x2' holds no value", "finite"]),
    (_with("x2", np.r_[np.nan, np.inf, np.ones(38)]), "g", ValueError,
     ["dataset column 'x2' holds 2 missing or infinite value(s) in the 40 rows"]),
    (_with("g", None), "g", ValueError, ["protected_attribute 'g' holds no value in dataset"]),
    (_with("c", np.nan), "c", ValueError, ["protected_attribute 'c' holds no value"]),
    (_with("c", np.r_[np.nan, np.ones(39)]), "c", ValueError,
     ["protected_attribute 'c' holds 1 missing"]),
    # every feature left out for its dtype: nothing remains to learn from
    (pd.DataFrame({"a": np.arange(40, dtype="float32"), "g": ["a", "b"] * 20, "t": [0, 1] * 20}),
     "g", ValueError, ["dataset holds no feature column", "protected_attribute 'g'", "cast"]),
])
def test_what_the_model_cannot_learn_from_is_named(data, protected, error, words):
    kept = data.copy()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", ZerinHalvoWarning)
        for _ in range(2):
            refused(lambda: C.find_co_related_attributes(data, protected, "t"), error, *words)
    # a column left out for its dtype is told before the refusal
    told = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
    assert bool(told) is (words[0] == "dataset holds no feature column"), told
    assert all("is left out of the co-relation model" in m for m in told), told
    pd.testing.assert_frame_equal(data, kept)


def test_float_columns_the_model_does_not_read_may_hold_missing_values():
    df = modelling_frame()
    df["t"] = np.nan                      # the target is never a feature
    df["f32"] = np.full(40, np.nan, dtype=np.float32)  # not carried over
    with pytest.warns(ZerinHalvoWarning, match="'f32' \\(float32\\) is left out"):
        found = C.find_co_related_attributes(df, "g", "t")
    assert found == C.find_co_related_attributes(modelling_frame(), "g", "t")


# ---------------------------------------------------------------------------
# Selection by shares
# ---------------------------------------------------------------------------

def with_coefficients(coefficients, quality=0.9, kind="categorical"):
    """A class whose model returns fixed coefficients over columns A, B, ..."""

    class Fixed(C):
        @classmethod
        def find_correlation_coefficient(cls, dataset, protected_attribute, target, pa_type):
            return list(coefficients), quality

        @classmethod
        def category_finder(cls, protected_attribute, obj_df_headers):
            return kind

    names = [chr(ord("A") + i) for i in range(len(coefficients))]
    frame = pd.DataFrame({n: [0] for n in ["P"] + names + ["T"]})
    return Fixed, frame


def identify(coefficients, **kw):
    cls, frame = with_coefficients(coefficients, **kw)
    return cls.co_related_attributes_identifier(frame, ["ignored"], [], "P", "T")


@pytest.mark.parametrize("shares, expected", [
    ([0.24, 0.20, 0.18, 0.16, 0.12, 0.10],
     [("A", 0.24), ("B", 0.2), ("C", 0.18), ("D", 0.16)]),                 # cumulative run
    ([0.7, 0.1, 0.1, 0.1], [("A", 0.7)]),                                  # cut above the mean
    ([0.14, 0.13, 0.12, 0.11, 0.10, 0.09, 0.08, 0.08, 0.08, 0.07], []),     # run too short
    ([0.5, 0.5], [("A", 0.5), ("B", 0.5)]),                                # equal largest shares
    ([9, 1], [("A", 0.9)]),                                                # dominant share kept
    ([1, 9], [("B", 0.9)]),
    ([1, 0], [("A", 1.0)]),
    ([18, 1, 1], [("A", 0.9)]),
    ([1, 1, 1, 1], [("A", 0.25), ("B", 0.25), ("C", 0.25), ("D", 0.25)]),
    ([1] * 10, []),                                                        # all tied, none reaches
    ([3.0], [("A", 1.0)]),                                                 # one feature
    ([0.0], []),                                                           # one feature, zero
    ([0.1, 0.3, 0.1, 0.3, 0.2], [("B", 0.3), ("D", 0.3)]),                 # ties keep column order
    ([0.0, 0.0, 0.0], []),                                                 # all zero: NaN shares
    ([0.249996, 0.250004, 0.1, 0.1, 0.1, 0.1, 0.1], [("B", 0.25), ("A", 0.25)]),
])
def test_selection_by_shares(shares, expected):
    with np.errstate(all="ignore"):
        result = identify([np.float64(s) for s in shares])
    assert [(r["feature"], r["correlation_value"]) for r in result] == expected
    assert all(list(r) == ["feature", "correlation_value"] for r in result)


def test_at_most_five_and_exact_half_rounding():
    shares = [1 / 32 + 0.27, 0.26, 0.255, 0.253, 0.252, 0.251, 0.0, 0.0, 0.0, 0.0]
    assert [r["feature"] for r in identify(shares)] == ["A", "B", "C", "D", "E"]
    # The fallback run needs its fifth share, exactly 1/32: an exact half at
    # the fifth decimal goes to the even fourth digit.
    coefficients = [640.0, 640.0, 640.0, 448.0, 100.0] + [91.0] * 4 + [92.0] * 4
    result = identify(coefficients)
    assert [(r["feature"], r["correlation_value"]) for r in result] == [
        ("A", 0.2), ("B", 0.2), ("C", 0.2), ("D", 0.14), ("E", 0.0312)]


@pytest.mark.parametrize("quality, kind, passes", [
    (0.75, "categorical", True), (0.7499, "categorical", False),
    (1, "continuous", True), (1.0001, "continuous", False), (float("nan"), "continuous", True),
    (0.5, "anything else", True)])
def test_quality_gate(quality, kind, passes):
    result = identify([0.7, 0.1, 0.1, 0.1], quality=quality, kind=kind)
    assert (result != []) is passes


def test_thresholds_are_read_at_each_call(monkeypatch):
    monkeypatch.setattr(wendrake, "CO_RELATED_ATTR_COEFF_THRESHOLD", 0.8)
    monkeypatch.setattr(wendrake, "CUMULATIVE_CO_RELATION_COEFF_THRESHOLD", 0.6)
    assert [r["feature"] for r in identify([0.7, 0.1, 0.1, 0.1])] == ["A"]
    monkeypatch.setattr(wendrake, "MODEL_ACCURACY_THRESHOLD", 0.95)
    assert identify([0.7, 0.1, 0.1, 0.1]) == []


def test_feature_columns_follow_the_prepared_frame_order():
    # Equal coefficients for an int64 column and a float64 one before it in the
    # caller's frame: the prepared frame puts int64 columns first.
    cls, _ = with_coefficients([1.0, 1.0, 0.1])
    df = pd.DataFrame({"f": [0.0], "i": [0], "o": ["x"], "T": [1]})
    final, headers, obj = C.pre_processing_df(df, "P", "T")
    result = cls.co_related_attributes_identifier(final, headers, obj, "P", "T")
    assert [r["feature"] for r in result] == ["i", "f"]


def test_end_to_end_finds_the_driving_column():
    rng = np.random.default_rng(0)
    n = 400
    x1, x2, x3 = rng.normal(size=(3, n))
    df = pd.DataFrame({"x1": x1, "x2": x2, "x3": x3,
                       "g": np.where(x1 + 0.3 * rng.normal(size=n) > 0, "m", "f").astype(object),
                       "t": rng.integers(0, 2, n)})
    result = C.find_co_related_attributes(df, "g", "t")
    assert [r["feature"] for r in result] == ["x1"]
    assert 0.9 < result[0]["correlation_value"] <= 1.0


def test_record_helpers():
    assert C.get_co_relation_information({}) == []
    assert C.get_co_relation_information({"a": 0.5, "b": 0.25}) == [
        {"feature": "a", "correlation_value": 0.5}, {"feature": "b", "correlation_value": 0.25}]
    assert C.get_co_related_attributes_list([{"feature": "a"}, {"x": 1}]) == ["a", None]
    with pytest.raises(TypeError):
        C.get_co_relation_information(None)
    with pytest.raises(AttributeError):
        C.get_co_relation_information([1])
    with pytest.raises(TypeError):
        C.get_co_related_attributes_list(None)
    with pytest.raises(AttributeError):
        C.get_co_related_attributes_list(["a"])


@pytest.mark.parametrize("result, error", [((1, 2), ValueError), (None, TypeError)])
def test_unpacking_of_the_preparation(result, error):
    class Broken(C):
        @classmethod
        def pre_processing_df(cls, dataset, protected_attribute, target):
            return result

    with pytest.raises(error):
        Broken.find_co_related_attributes(pd.DataFrame({"p": [], "t": []}), "p", "t")


# ---------------------------------------------------------------------------
# Malformed input: a Python exception naming what is wrong, never a crash
# ---------------------------------------------------------------------------

class _BadItems(dict):
    def items(self):
        return [("a",)]


@pytest.mark.parametrize("call, error, words", [
    (lambda: C.find_co_related_attributes({"g": ["a", "b"], "x": [1.0], "t": [0, 1]}, "g", "t"),
     ValueError, ["dataset", "'g'", "'x'"]),
    (lambda: C.pre_processing_df("frame", "g", "t"), TypeError, ["dataset"]),
    (lambda: C.find_co_related_attributes(
        pd.DataFrame({"g": ["a", "b"] * 10, "x": [np.nan] + [1.0] * 19, "t": [0] * 20}), "g", "t"),
     ValueError, []),
    (lambda: C.find_co_related_attributes(
        pd.DataFrame({"g": ["a", "b"] * 10, "x": [np.inf] + [1.0] * 19, "t": [0] * 20}), "g", "t"),
     ValueError, []),
    (lambda: C.get_co_relation_information(_BadItems({"a": 1})), TypeError, ["pairs"]),
])
def test_malformed_input(call, error, words):
    refused(call, error, *words)


def test_mapping_of_columns_as_a_frame():
    df = separated_frame(200)
    columns = {name: df[name].to_numpy() for name in df.columns}
    assert C.find_co_related_attributes(columns, "g", "t") == C.find_co_related_attributes(df, "g", "t")
