"""One value, every form: the same values in each form pandas holds them
(numpy, pandas' nullable, unsigned, pyarrow-backed, object, category; with
and without missing values) give each entry point that reads payload or
training columns the answer of the plain numpy column, or one refusal (or,
where the entry point decides by the dtype itself, a warning) naming the
column and a cast that, run as written, gives that answer.

The forms themselves, and the cases the table of every gathered entry point
(test_value_forms_entries.py) does not make: the indirect-bias utilities'
label columns and protected attributes of texts, the co-relation finder's
coding, unsigned numbers past 2**63, the surrogate's targets and weights,
LIME's rows, the contrastive explainer with training statistics, values that
are no numbers, and the drift detection model's and trainer's features and
labels. The constraint checks have a table of their own."""
import datetime as dt
import io
import json
import re
import warnings
from decimal import Decimal

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from service.core.entity.calvesta import DriftDetectionModel
from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil
from service.runtime.indirect_bias.utils.iverlund import CoRelationsUtil
from service.runtime.indirect_bias.utils.jasperine import MappingUtil
from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig, TrainingStats
from zerin_halvo_utils.explainability.explainers.contrastive.dornwick import (
    ContrastiveTabularExplainer)
from zerin_halvo_utils.explainability.explainers.lime.fenmarsh import LimeTabularExplainer
from zerin_halvo_utils.explainability.explainers.lime.regressors.orrinsfell import (
    PositiveCoefficientsRegressor)
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from helpers import city_model, refused

# ---------------------------------------------------------------------------
# The forms of one column of values
# ---------------------------------------------------------------------------

def arrow(values, kind):
    """A pyarrow-backed column of `values` (None for a missing value)."""
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(list(values), type=kind)))


def kind_of(values):
    """"texts", "booleans" or "numbers": what `values` hold."""
    held = [v for v in values if v is not None]
    if all(isinstance(v, str) for v in held):
        return "texts"
    return "booleans" if all(isinstance(v, bool) for v in held) else "numbers"


def plain(values):
    """The numpy column of `values` (None for a missing value): int64 for
    whole numbers without a gap, float64 (NaN) for other numbers, bool for
    booleans without a gap, objects (None) for texts and booleans with one."""
    kind = kind_of(values)
    if kind != "numbers":
        gaps = None in values
        return pd.Series(values, dtype=object if gaps or kind == "texts" else bool)
    whole = all(v is None or float(v).is_integer() for v in values)
    if whole and None not in values:
        return pd.Series(values, dtype="int64")
    return pd.Series([np.nan if v is None else v for v in values], dtype="float64")


def sparse(reference):
    """The sparse column of the numpy column `reference`."""
    return reference.astype(pd.SparseDtype(reference.dtype))


def forms(values):
    """(name, column, marks) of every form pandas holds `values` in."""
    reference = plain(values)
    kind = kind_of(values)
    if kind != "numbers":
        own, arrow_type = ("string", pa.string()) if kind == "texts" else ("boolean", pa.bool_())
        out = [("numpy", reference, ()), ("object", pd.Series(values, dtype=object), ()),
               ("category", reference.astype("category"), ()),
               (own, pd.Series(values, dtype=own), ()),
               ("arrow", arrow(values, arrow_type), ()), ("sparse", sparse(reference), ())]
        if kind == "texts":
            # what pyarrow's readers give: large texts and parquet's categories
            out.append(("arrow large_string", arrow(values, pa.large_string()), ()))
            out.append(("arrow dictionary", pd.Series(pd.arrays.ArrowExtensionArray(
                pa.array(values, pa.string()).dictionary_encode())), ()))
        return out
    whole = reference.dtype == "int64" or all(
        v is None or float(v).is_integer() for v in values)
    gaps = None in values
    objects = pd.Series([None if v is None else (int(v) if whole else float(v)) for v in values],
                        dtype=object)
    out = [("numpy", reference, ()), ("object", objects, ()),
           ("category", reference.astype("category"), ())]
    nullable = [None if v is None else (int(v) if whole else float(v)) for v in values]
    if whole:
        out.append(("Int64", pd.Series(nullable, dtype="Int64"), ()))
        if min(v for v in values if v is not None) >= 0:
            out.append(("UInt64", pd.Series(nullable, dtype="UInt64"), ()))
            if not gaps:
                out.append(("uint64", reference.astype("uint64"), ()))
        if not gaps:
            out.append(("int32", reference.astype("int32"), ()))
    else:
        out.append(("Float64", pd.Series(nullable, dtype="Float64"), ()))
    out.append(("arrow", arrow(nullable, pa.int64() if whole else pa.float64()), ()))
    out.append(("sparse", sparse(reference), ()))
    return out + list(generated_number_forms(values, whole))


def arrow_types():
    """pyarrow's types of numbers, from its own list of type tests
    (pyarrow.types.is_int8 -> pyarrow.int8(), ...): every type whose
    factory takes no argument."""
    for test in sorted(dir(pa.types)):
        factory = getattr(pa, test[3:], None) if test.startswith("is_") else None
        if not callable(factory):
            continue
        try:
            kind = factory()
        except TypeError:
            continue  # takes arguments (timestamp, decimal128, ...)
        if isinstance(kind, pa.DataType) and (pa.types.is_integer(kind) or
                                              pa.types.is_floating(kind)):
            yield test[3:], kind


def generated_number_forms(values, whole):
    """Forms from numpy's, pandas' and pyarrow's own lists of number types,
    each that holds `values` exactly, and Python's numbers held as objects."""
    gaps = None in values
    held = [v for v in values if v is not None]
    signed_only = min(held) < 0
    numbers = [np.nan if v is None else v for v in values]
    # Whole numbers in the types of integers, fractions in those of floats
    # (whole numbers held as floats are floats: their plain column is float64).
    for kind in np.sctypes["int"] + np.sctypes["uint"] + np.sctypes["float"]:
        integer = np.issubdtype(kind, np.integer)
        if integer != whole or (integer and gaps) or (
                signed_only and np.issubdtype(kind, np.unsignedinteger)):
            continue
        column = pd.Series(np.array(numbers, dtype=kind))
        if column.astype(float).tolist() == pd.Series(numbers, dtype=float).tolist():
            yield "numpy " + kind.__name__, column, ()
            yield "sparse " + kind.__name__, sparse(column), ()
    nullable = [None if v is None else (int(v) if whole else float(v)) for v in values]
    for name in dir(pd):
        if re.fullmatch(r"(U?Int|Float)\d+Dtype", name) and whole != name.startswith("Float"):
            if not (signed_only and name.startswith("U")):
                yield "pandas " + name, pd.Series(nullable, dtype=getattr(pd, name)()), ()
    for name, kind in arrow_types():
        if pa.types.is_integer(kind) != whole or name in ("int64", "double", "float64"):
            continue  # the arrow form above
        if pa.types.is_unsigned_integer(kind) and signed_only:
            continue
        cells = [None if v is None else (np.float16(v) if name == "float16" else v)
                 for v in nullable]
        yield "arrow " + name, arrow(cells, kind), ()
    if whole:
        return
    yield "arrow decimal128", arrow([None if v is None else Decimal(str(v)) for v in values],
                                    pa.decimal128(24, 6)), ()
    for name, make in (("float", float), ("float32", np.float32), ("Decimal", Decimal)):
        yield "objects of " + name, pd.Series(
            [None if v is None else make(str(v)) if make is Decimal else make(v)
             for v in values], dtype=object), ()


def table(cases):
    """pytest parameters: each case of values in each of its forms."""
    params = []
    for case, values in cases.items():
        for name, column, marks in forms(values):
            params.append(pytest.param(values, column, id="{}-{}".format(case, name),
                                       marks=marks))
    return params


def outcome(call):
    """What a call gives: ("result", value) or ("refused", type, message),
    with the ZerinHalvoWarnings it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = ("result", call())
        except Exception as exc:  # the refusal is compared, whatever its type
            result = ("refused", type(exc), str(exc))
    told = [str(w.message) for w in caught if issubclass(w.category, ZerinHalvoWarning)]
    return result, told


CAST = re.compile(r"cast it first: (\w+\[[^\]]+\] = .+?)(?:$|;)")


def same_as_numpy(entry, build, column, values, frame_name="dataset", want=None):
    """`entry(build(column))` gives what `entry(build(plain(values)))` gives
    (`want`, when the caller has it already); otherwise it refused or warned,
    naming the cast, and the frame that cast makes gives it. The frame is
    left as it was, and a repeated call answers as the first did."""
    if want is None:
        want, _ = outcome(lambda: entry(build(plain(values))))
    frame = build(column)
    before = frame.copy()
    got, told = outcome(lambda: entry(frame))
    # the caller's frame is read, never changed; a second call gives the
    # same answer and tells the same
    pd.testing.assert_frame_equal(frame, before)
    assert outcome(lambda: entry(frame)) == (got, told)
    if got == want:
        return
    if (got[0] == "refused" and want[0] == "refused" and got[1] is want[1] and
            got[2].replace(str(column.dtype), "<dtype>") ==
            want[2].replace(str(plain(values).dtype), "<dtype>")):
        return  # the same refusal, naming the dtype the column has
    texts = [got[2]] if got[0] == "refused" else told
    # (each cast once, however many of the calls told it)
    casts = list(dict.fromkeys(m.group(1) for text in texts for m in CAST.finditer(text)))
    assert casts, ("neither the numpy column's answer nor a cast", got, want, told)
    for cast in casts:
        exec(cast, {frame_name: frame, "pandas": pd, "numpy": np})
    assert outcome(lambda: entry(frame))[0] == want


WHOLE = {"whole": [3, 9, 1, 4, 9, 12, 7, 3, 5, 11, 2, 8],
         "whole with gaps": [3, None, 1, 4, 9, 12, 7, None, 5, 11, 2, 8]}
FRACTIONS = {"fractions": [0.5, 9.25, 1.0, 4.5, 9.25, 12.75, 7.0, 3.5, 5.0, 11.5, 2.25, 8.0],
             "fractions with gaps": [0.5, None, 1.0, 4.5, 9.25, 12.75, 7.0, 3.5, None, 11.5,
                                     2.25, 8.0]}
NUMBERS = {**WHOLE, **FRACTIONS}


# ---------------------------------------------------------------------------
# Online indirect bias: mapping, distribution, co-relation finder
# ---------------------------------------------------------------------------

def with_x(column):
    n = len(column)
    return pd.DataFrame({"x": column.values,
                         "c": (["u", "v", "w"] * n)[:n], "p": (["a", "b"] * n)[:n],
                         "y": ([1, 0, 1, 1] * n)[:n]})


TEXTS = {"texts": ["s", "t", "s", "u", "t", "s", "u", "s", "t", "s", "u", "t"],
         "texts with gaps": ["s", None, "s", "u", "t", "s", "u", None, "t", "s", "u", "t"]}
BOOLEANS = {"booleans": [True, False, True, True, False, True, False, True, True, False,
                         True, False],
            "booleans with gaps": [True, None, True, True, False, True, False, True, None,
                                   False, True, False]}


def with_p(column):
    """The frame whose protected attribute p holds `column`; its groups are
    "s" or True."""
    df = with_x(plain(WHOLE["whole"]))
    df["p"] = column.values
    return df


@pytest.mark.parametrize("values, column", table({**TEXTS, **BOOLEANS}))
def test_groups_of_a_text_or_bool_protected_attribute(values, column):
    group, other = sorted({v for v in values if v is not None}, key=str)[:2]
    mapping = lambda df: MappingUtil.get_indirect_majority_minority_for_categorical_attr(
        df, "p", ["x", "c"], [group], [other])
    same_as_numpy(mapping, with_p, column, values)
    distribution = lambda df: IndirectBiasUtil.compute_correlated_attr_distribution(
        df, distribution_config("p", [{"feature": "c", "values": [
            {"feature_value": "u"}, {"feature_value": "w"}]}], group), INPUTS, "p", group)
    same_as_numpy(distribution, with_p, column, values, "df")


INPUTS = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}


def distribution_config(attribute, correlations, group):
    return {"parameters": {"features": [{"feature": attribute, "correlated_minority": [
        {"feature_value": group, "correlations": correlations}]}]}}


# The distribution's arguments after the frame: x as the co-related
# attribute (its ranges stored), and x as the protected attribute (a numeric
# group).
DISTRIBUTION_ARGUMENTS = {
    "ranges of x": (distribution_config("p", [{"feature": "x", "values": [
        {"feature_value": [1, 5]}, {"feature_value": [5.5, 12]}]}], "a"), INPUTS, "p", "a"),
    "group of x": (distribution_config("x", [{"feature": "c", "values": [
        {"feature_value": "u"}, {"feature_value": "w"}]}], [2, 9]), INPUTS, "x", [2, 9]),
}


@pytest.mark.parametrize("values, column", table({"labels": [1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1],
                                                  "labels with gaps": [1, 0, None, 1, 0, 0, 1,
                                                                       0, 1, None, 0, 1]}))
def test_distribution_label_column(values, column):
    def build(labels):
        df = with_x(plain(WHOLE["whole"]))
        df["y"] = labels.values
        return df
    same_as_numpy(lambda df: IndirectBiasUtil.compute_correlated_attr_distribution(
        df, *DISTRIBUTION_ARGUMENTS["ranges of x"]), build, column, values, "df")


def co_relation_frame(x):
    rng = np.random.RandomState(4)
    n = len(x)
    return pd.DataFrame({"x": x.values, "f": rng.randn(n), "g": rng.choice(["s", "t"], n),
                         "p": np.where(rng.rand(n) > 0.5, "a", "b").astype(object),
                         "t": rng.randint(0, 2, n)})


LONG = {"whole": list(np.random.RandomState(1).randint(0, 40, 60)),
        "fractions": list(np.random.RandomState(2).randint(0, 400, 60) / 8.0)}
LONG_GAPS = {k + " with gaps": [None if i in (5, 17) else v for i, v in enumerate(vals)]
             for k, vals in LONG.items()}


LONG_TEXTS = {"texts": list(np.random.RandomState(3).choice(["s", "t", "u"], 60)),
              "texts with gaps": [None if i in (5, 17) else v for i, v in enumerate(
                  np.random.RandomState(3).choice(["s", "t", "u"], 60))]}


@pytest.mark.parametrize("form", ["object", "category"])
def test_co_relation_finder_tells_numbers_it_codes(form):
    """Held numbers are coded by their categories as the finder codes every
    object and category column (kept), and told with the cast."""
    x = plain(LONG["whole"])
    df = co_relation_frame(x.astype(object) if form == "object" else x.astype("category"))
    (_, result), told = outcome(lambda: CoRelationsUtil.pre_processing_df(df, "p", "t"))
    final, headers, coded = result
    assert "x" in coded and list(final["x"]) == list(df["x"].astype("category").cat.codes)
    assert [t for t in told if "'x'" in t] == [
        "dataset column 'x' ({}) holds numbers, which the co-relation model takes by their "
        "category codes, as it takes every object and category column; to take them as "
        "numbers, cast it first: dataset['x'] = dataset['x'].astype(\"float64\")".format(
            df["x"].dtype)]


# ---------------------------------------------------------------------------
# Unsigned numbers from 2**63
# ---------------------------------------------------------------------------

BIG = [2 ** 63 + k * 2 ** 11 for k in (0, 5, 1, 9, 3, 7, 2, 8)]


@pytest.mark.parametrize("column", [
    pd.Series(BIG, dtype="uint64"), pd.Series(BIG, dtype="uint64").astype("UInt64"),
    pd.Series(BIG, dtype="uint64").astype("category"),
    pytest.param(arrow(BIG, pa.uint64())),
], ids=["uint64", "UInt64", "category", "arrow"])
def test_unsigned_numbers_past_int64_are_binned_as_floats(column):
    """int64 would wrap them round to -9223372036854775808 and on: they are
    binned as the float64 column of the same values, and a warning's cast
    names float64."""
    df = pd.DataFrame({"x": column, "c": list("uvwuvwuv")})
    floats = pd.DataFrame({"x": column.astype("float64"), "c": df.c})
    bins = MappingUtil.get_bins_mapping(df, "x")
    assert bins == MappingUtil.get_bins_mapping(floats, "x") and bins
    assert all(b["feature_value"][0] >= 2 ** 63 for b in bins)
    (_, mapping), told = outcome(lambda: MappingUtil.get_mapping_for_co_related_attributes(
        df, ["x"]))
    assert told and all('astype("float64")' in t and "int64" not in t.split("cast it first")[1]
                        for t in told)


# Distinct whole numbers that float64 reads as one value (2**63 + 1 .. 8).
MERGED = [2 ** 63 + k for k in (1, 5, 2, 8, 3, 7, 4, 6)]


@pytest.mark.parametrize("column", [
    pd.Series(MERGED, dtype="uint64"), pd.Series(MERGED, dtype="UInt64"),
    pd.Series(MERGED, dtype=object), pd.Series(MERGED, dtype="uint64").astype("category"),
    arrow(MERGED, pa.uint64()),
], ids=["uint64", "UInt64", "objects", "category", "arrow"])
def test_whole_numbers_that_float64_would_merge_are_refused_with_a_cast(column):
    """Binned as float64, eight distinct values would be one bin: refused
    naming the column, and the cast it gives (taking them rounded) is
    taken."""
    df = pd.DataFrame({"x": column, "c": list("uvwuvwuv")})
    for _ in range(2):
        with pytest.raises(ValueError) as refused:
            MappingUtil.get_bins_mapping(df, "x")
        message = str(refused.value)
        assert "column 'x' ({})".format(column.dtype) in message
        assert "its 8 distinct values would become 1" in message
    assert len(df) == 8 and df["x"].tolist() == column.tolist()  # left as it was
    cast = re.search(r"cast it first: (df\[[^;]+);", message).group(1)
    exec(cast, {"df": df, "pandas": pd})
    assert MappingUtil.get_bins_mapping(df, "x") == [
        {"feature_value": [9.223372036854776e18] * 2, "relative_weight": 1.0}]


# Whole numbers from 2**53, which float64 (where natural breaks are found)
# cannot all keep apart: 2**53 + 1 is read as 2**53.
FROM_2_53 = [2 ** 53, 2 ** 53 + 1, 5, 2 ** 53 + 2, 2 ** 53 + 1, 9, 2 ** 53, 3]


@pytest.mark.parametrize("column", [
    pd.Series(FROM_2_53, dtype="int64"), pd.Series(FROM_2_53, dtype="uint64"),
    pd.Series(FROM_2_53, dtype=object), arrow(FROM_2_53, pa.int64()),
    pd.Series(FROM_2_53, dtype="Int64"),
    pd.Series([Decimal(v) for v in FROM_2_53], dtype=object),
], ids=["int64", "uint64", "objects", "arrow", "Int64", "Decimal"])
def test_whole_numbers_from_2_53_get_one_answer_in_every_dtype(column):
    """Binned, 2**53 and 2**53 + 1 would share the bin [2**53, 2**53], which
    the rows of an int64 column, counted exactly, miss: in every dtype the
    column is refused naming it, and the cast it gives (the values rounded)
    bins every row."""
    df = pd.DataFrame({"x": column, "p": ["a"] * 8})
    for _ in range(2):
        error = refused(lambda: MappingUtil.get_bins_mapping(df, "x"), ValueError,
                        "column 'x' ({})".format(column.dtype),
                        "its 6 distinct values would become 5")
    assert df["x"].tolist() == column.tolist()  # left as it was
    exec(re.search(r"cast it first: (df\[[^;]+);", str(error)).group(1), {"df": df})
    bins = MappingUtil.get_bins_mapping(df, "x")
    assert sum(b["relative_weight"] for b in bins) == pytest.approx(1.0)
    if column.dtype == "int64":  # wherever an int64 column's breaks are found
        df = pd.DataFrame({"x": column, "p": ["a"] * 8})
        for call in (lambda: MappingUtil.get_mapping_for_co_related_attributes(df, ["x"]),
                     lambda: MappingUtil.get_numerical_bins(df, ["x"], 4),
                     lambda: IndirectBiasUtil.get_distinct_attribute_values(df, "x")):
            refused(call, ValueError, "column 'x' (int64)", "would become 5")


# ---------------------------------------------------------------------------
# A date attribute: mapped on one form, its rows met in another
# ---------------------------------------------------------------------------

MAPPED_DAYS = [dt.date(2024, 1, 2), dt.date(2024, 1, 3), dt.date(2024, 1, 2), dt.date(2024, 2, 29),
        dt.date(2024, 1, 3), dt.date(2024, 1, 2), dt.date(2023, 12, 31), dt.date(2024, 1, 2)]
MAPPED_STAMPS = pd.to_datetime(MAPPED_DAYS)


def json_values(date_format):
    """The days as pandas writes them to JSON and json reads them back."""
    written = pd.DataFrame({"d": MAPPED_STAMPS}).to_json(date_format=date_format)
    return pd.Series(list(json.loads(written)["d"].values()))


DAY_FORMS = {
    "date objects": lambda: pd.Series(MAPPED_DAYS, dtype=object),
    "datetime64": lambda: pd.Series(MAPPED_STAMPS),
    "date32[pyarrow]": lambda: arrow(MAPPED_DAYS, pa.date32()),
    "timestamp[pyarrow]": lambda: arrow(list(MAPPED_STAMPS), pa.timestamp("ns")),
    "category": lambda: pd.Series(MAPPED_STAMPS).astype("category"),
    "CSV texts": lambda: pd.read_csv(io.StringIO(pd.Series(MAPPED_DAYS, name="d").to_csv(
        index=False)))["d"],
    "ISO texts": lambda: json_values("iso"),
    "ISO texts ending in Z": lambda: json_values("iso").str.cat(["Z"] * len(MAPPED_DAYS)),
    "string[pyarrow] ISO texts": lambda: json_values("iso").astype("string[pyarrow]"),
    "epoch milliseconds": lambda: json_values("epoch"),
}
# Dates written otherwise than as dates or ISO texts are not guessed.
TOLD_WITH_A_CAST = {"epoch milliseconds"}


def day_frame(form):
    return pd.DataFrame({"d": DAY_FORMS[form]().values, "p": list("aabaabaa"),
                         "y": [1, 0, 1, 1, 0, 1, 1, 0]})


def day_mapping(form):
    return MappingUtil.get_indirect_majority_minority_for_categorical_attr(
        day_frame(form), "p", ["d"], ["a"], ["b"])


@pytest.mark.parametrize("checked_on", list(DAY_FORMS))
@pytest.mark.parametrize("learned_on", ["date objects", "datetime64", "date32[pyarrow]",
                                        "CSV texts"])
def test_a_date_attribute_mapped_on_one_form_meets_its_rows_in_another(learned_on, checked_on):
    """The mapping of a date attribute holds the ISO texts of its dates,
    the same from every form, and JSON writes and reads it back unchanged;
    the distribution of a group meets them in every form the same rows come
    back in, or, for dates written as epoch numbers (not guessed), tells
    the cast after which it does. A second call answers as the first."""
    sides = day_mapping(learned_on)
    assert sides == day_mapping("date objects")
    assert json.loads(json.dumps(sides)) == list(sides)
    assert [v["feature_value"] for v in sides[0][0]["correlations"][0]["values"]] == [
        "2024-01-02", "2024-01-03", "2023-12-31", "2024-02-29"]
    want = distribution(day_frame("date objects"), "p", "a", *sides)
    assert [(r["correlated_feature_value"], r["count"], r["label"]) for r in want["d"]] == [
        ("2024-01-02", 1, 1), ("2024-01-02", 1, 0), ("2024-01-03", 2, 0),
        ("2023-12-31", 1, 1), ("2024-02-29", 1, 1)]
    frame = day_frame(checked_on)
    got, told = outcome(lambda: distribution(frame, "p", "a", *sides))
    assert outcome(lambda: distribution(frame, "p", "a", *sides)) == (got, told)
    if checked_on in TOLD_WITH_A_CAST:
        assert got == ("result", {"d": []})
        (cast,) = [m.group(1) for text in told for m in CAST.finditer(text)]
        assert "column 'd' (int64) meets none of the values" in told[0]
        exec(cast, {"data": frame, "pandas": pd})
        got, told = outcome(lambda: distribution(frame, "p", "a", *sides))
    assert (got, told) == (("result", want), [])


# ---------------------------------------------------------------------------
# Explainers
# ---------------------------------------------------------------------------

def regression_frame(x):
    n = len(x)
    rng = np.random.RandomState(6)
    return pd.DataFrame({"x": x.values, "w": rng.randn(n)})


def test_positive_coefficients_regressor_targets_and_weights_in_every_form():
    X = regression_frame(plain(WHOLE["whole"]))
    want = PositiveCoefficientsRegressor()
    y = plain(WHOLE["whole"]).astype(float)
    want.fit(X, y, y)
    for name, column, _ in forms(WHOLE["whole"])[:-1]:
        r = PositiveCoefficientsRegressor()
        r.fit(X, column, column)
        np.testing.assert_allclose(r.coef_, want.coef_, atol=1e-6, err_msg=name)
    texts = pd.Series(list("abcdefghijkl"), dtype="string")
    r = PositiveCoefficientsRegressor()
    with pytest.raises(TypeError, match=r"^X column 'x' \(string\) holds texts, which the fit "
                                        r"cannot read as numbers: cast it first: X\['x'\] = "):
        r.fit(regression_frame(texts), y)
    assert (r.coef_, r.intercept_) == ([], None)


LIME_FEATURES = ["age", "income", "color"]


def lime_rows(age):
    n = len(age)
    return pd.DataFrame({"age": age.values, "income": np.linspace(1, 2, n),
                         "color": (["red", "blue", None] * n)[:n], "prediction": [1] * n,
                         "probability": [[0.2, 0.8]] * n})


@pytest.mark.parametrize("values, column", table(NUMBERS))
def test_lime_rows(values, column):
    """LIME's rows: a missing age becomes the training maximum, in every form."""
    stats = TrainingStats(3, categorical_counts={2: {"red": 5, "blue": 2}},
                          maxs={0: 99.0, 1: 7.5}, cat_cols_encoding_map={2: ["blue", "red"]})
    cfg = ExplainConfig(LIME_FEATURES, ["color"], training_stats=stats)

    def prepared(frame):
        out = LimeTabularExplainer(cfg)._LimeTabularExplainer__prepare_data(data_rows=frame)
        return out[LIME_FEATURES].to_numpy(dtype=float).tolist()

    same_as_numpy(prepared, lime_rows, column, values, "data_rows")


@pytest.fixture(scope="module")
def contrastive():
    rng = np.random.RandomState(3)
    n = 200
    df = pd.DataFrame({"age": rng.randint(18, 70, n), "income": rng.uniform(10, 90, n).round(2),
                       "city": rng.choice(["north", "south", "east"], n)})
    df["label"] = np.where(df.age + (df.city == "south") * 25 + df.income * 0.2 > 60, "yes", "no")
    codes = {"east": 0, "north": 1, "south": 2}
    return df, city_model(df, ["age", "income", "city"], codes)


@pytest.mark.parametrize("form", [pytest.param(name, marks=marks)
                                  for name, _, marks in forms(list(range(18, 70)))])
def test_contrastive_explainer_with_training_statistics(contrastive, form):
    """The training statistics and the explanations of rows whose age comes
    in each form are those of the numpy column."""
    df, score = contrastive
    features = ["age", "income", "city"]

    def explained(frame):
        stats = TrainingStats.from_frame(frame, features, ["city"], label_column="label")
        rows = frame.iloc[:3][features].copy()
        s = score(rows.astype({"age": float}))
        rows["prediction"] = s["prediction"]
        rows["probability"] = [list(p) for p in s["probability"]]
        cfg = ExplainConfig(features, ["city"], training_stats=stats)
        return (stats.base_values, stats.mins, stats.maxs, stats.stds,
                ContrastiveTabularExplainer(cfg).explain(rows, score))

    (column,) = [c for name, c, _ in forms(list(df.age)) if name == form]
    want = explained(df)
    got = explained(df.assign(age=column.values))
    assert got == want


# Values that are no numbers, in the forms pandas and Python give them:
# where numbers are binned or explained, refused naming the column with a
# cast that, run as written, makes a column the call takes.
NO_NUMBERS = {
    "time objects": lambda n: pd.Series([dt.time(h % 24, 0) for h in range(n)], dtype=object),
    "complex objects": lambda n: pd.Series([complex(h, 1) for h in range(n)], dtype=object),
    "Interval": lambda n: pd.Series(pd.cut(np.arange(n), 4)),
    "Period": lambda n: pd.Series(pd.period_range("2024-01", periods=n, freq="M")),
    "date objects": lambda n: pd.Series([dt.date(2024, 1, 1 + h % 28) for h in range(n)],
                                        dtype=object),
    "arrow date32": lambda n: pd.Series([dt.date(2024, 1, 1 + h % 28) for h in range(n)],
                                        dtype=pd.ArrowDtype(pa.date32())),
}
NO_NUMBER_ENTRIES = {
    "bins": ("dataset", lambda column: MappingUtil.get_bins_mapping(with_x(column), "x")),
}


@pytest.mark.parametrize("name, entry", [
    pytest.param(name, entry, id="{}-{}".format(name, entry))
    for name in NO_NUMBERS for entry in NO_NUMBER_ENTRIES])
def test_values_that_are_no_numbers_are_refused_with_a_cast_that_works(name, entry):
    frame_name, call = NO_NUMBER_ENTRIES[entry]
    column = NO_NUMBERS[name](12)
    with pytest.raises((TypeError, ValueError)) as refused:
        call(column)
    message = str(refused.value)
    assert "'x'" in message and "cast it first: " in message, message
    casts = [m.group(1) for m in CAST.finditer(message)]
    frame = with_x(column)
    for cast in casts:
        exec(cast, {frame_name: frame, "pandas": pd, "numpy": np})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ZerinHalvoWarning)
        MappingUtil.get_bins_mapping(frame, "x")  # taken


def explained_rows(explainer, df, score, rows):
    features = ["age", "income", "city"]
    stats = TrainingStats.from_frame(df, features, ["city"], label_column="label")
    s = score(df.iloc[:len(rows)][features])
    rows = rows.assign(prediction=s["prediction"], probability=[list(p) for p in s["probability"]])
    cfg = ExplainConfig(features, ["city"], training_stats=stats, perturbations_count=50)
    return explainer(cfg).explain(rows, score)


def errors_of(records):
    return [(r.get("error") or {}).get("message", "") for r in records]


def no_number_ages(ages):
    cut = pd.cut(pd.Series(ages, dtype=float), bins=[0, 30, 50, 100])
    days = [dt.date(2000 + a % 20, 1, 2) for a in ages]
    return {
        "dates": ("dates", pd.Series(days, dtype=object)),
        "date32": ("dates", pd.Series(days, dtype=pd.ArrowDtype(pa.date32()))),
        "intervals": ("intervals", cut),
    }


@pytest.mark.parametrize("explainer", [LimeTabularExplainer, ContrastiveTabularExplainer])
@pytest.mark.parametrize("form", ["dates", "date32", "intervals"])
def test_explainers_name_a_numeric_feature_that_holds_no_numbers(contrastive, explainer, form):
    """Each row's error record names the column, what it holds and a cast
    the next call takes."""
    df, score = contrastive
    rows = df.iloc[:3][["age", "income", "city"]]
    held, column = no_number_ages(list(rows.age))[form]
    given = rows.assign(age=column.values)
    for _ in range(2):
        errors = errors_of(explained_rows(explainer, df, score, given))
        assert len(errors) == 3 and len(set(errors)) == 1, errors
        assert "data_rows column 'age' ({}) holds {}, but it is a numeric feature, read as " \
               "numbers: cast it first: data_rows['age'] = ".format(column.dtype, held) \
               in errors[0], errors[0]
    scope = {"data_rows": given.copy(), "pandas": pd}
    exec(errors[0].split("cast it first: ", 1)[1], scope)
    assert scope["data_rows"]["age"].dtype.kind in "if"
    # read as numbers: the rows fare as those of the plain column (LIME's rows
    # fail alike on this scoring function, which is no upload of scores)
    want = errors_of(explained_rows(explainer, df, score, rows))
    assert errors_of(explained_rows(explainer, df, score, scope["data_rows"])) == want


def test_contrastive_rows_of_decimal_numbers_are_explained_as_their_floats(contrastive):
    """A numeric feature of Decimal numbers (a Spark decimal column's
    toPandas()) explains as the float64 column of the same numbers."""
    df, score = contrastive
    rows = df.iloc[:3][["age", "income", "city"]]
    decimals = rows.assign(income=[Decimal(str(v)) for v in rows.income])
    want = explained_rows(ContrastiveTabularExplainer, df, score, rows)
    got = explained_rows(ContrastiveTabularExplainer, df, score, decimals)
    assert errors_of(got) == ["", "", ""] and got == want


# ---------------------------------------------------------------------------
# The drift detection model and the drift trainer
# ---------------------------------------------------------------------------

def model_forms(series, missing=(3, 11)):
    """The forms the drift model's own dtype table leaves out (held numbers,
    unsigned, pyarrow-backed), with and without missing values, each with
    the numpy column of the same values."""
    holes = series.astype(object)
    holes[list(missing)] = None
    floats = holes.astype(float)
    whole = series.astype("int64")
    yield "category", series.astype("category"), series
    yield "objects", series.astype(object), series
    yield "category with gaps", holes.astype("category"), floats
    yield "objects with gaps", holes, floats
    yield "UInt64 with gaps", holes.astype("UInt64"), floats
    yield "uint64", whole.astype("uint64"), whole
    yield "arrow with gaps", arrow(holes.tolist(), pa.int64()), floats


def model_cases():
    from test_calvesta import dtype_frame
    df = dtype_frame()
    for name, got, ref in model_forms(df.n):
        yield "feature " + name, df.assign(n=got), df.assign(n=ref), [0, 1]
    # unlabelled rows are left out of training: the frame without them is
    # the reference (its labels int64, as the values are whole)
    kept = df.drop(index=[3, 11])
    for name, got, ref in model_forms(df.y):
        if name == "uint64":
            continue  # a numpy column: its classes are its own uint64 values
        reference = kept if "gaps" in name else df
        yield "label " + name, df.assign(y=got), reference, [0, 1]


def marked(cases):
    return [pytest.param(*case, id=case[0])
            for case in cases]


@pytest.mark.parametrize("name, frame, reference, classes", marked(model_cases()))
def test_drift_detection_model(name, frame, reference, classes):
    """Trained and predicting as on the numpy column of the same values."""
    from test_calvesta import trained_on
    rows = reference.index[:40]
    assert trained_on(frame, ["colour"], classes, rows) == trained_on(reference, ["colour"],
                                                                      classes, rows)


TEXT_LABELS = {
    "arrow string": lambda y: arrow(y, pa.string()),
    "arrow large_string": lambda y: arrow(y, pa.large_string()),
    "arrow dictionary": lambda y: pd.Series(pd.arrays.ArrowExtensionArray(
        pa.array(list(y), pa.string()).dictionary_encode())),
    "sparse": lambda y: pd.Series(y, dtype=object).astype(pd.SparseDtype(object)),
}
BIG_LABELS = [2 ** 63 + 1, 2 ** 63 + 2]
BIG_FORMS = {
    "UInt64": lambda y: pd.Series(y, dtype="UInt64"),
    "objects": lambda y: pd.Series(y, dtype=object),
    "uint64": lambda y: pd.Series(y, dtype="uint64"),
    "arrow uint64": lambda y: arrow(y, pa.uint64()),
}


def label_cases():
    """Text labels in pyarrow's forms, and whole-number labels past 2**63
    (which float64 would merge into one class), each with the object column
    of the same labels."""
    from test_calvesta import dtype_frame
    df = dtype_frame()
    texts = df.y.map({0: "no", 1: "yes"}).astype(object)
    for name, form in TEXT_LABELS.items():
        yield "texts " + name, df.assign(y=form(texts.tolist()).values), df.assign(y=texts), [
            "no", "yes"]
    big = df.y.map(dict(enumerate(BIG_LABELS))).astype(object)
    for name, form in BIG_FORMS.items():
        yield "past 2**63 " + name, df.assign(y=form(big.tolist()).values), df.assign(y=big), \
            BIG_LABELS


@pytest.mark.parametrize("name, frame, reference, classes", marked(label_cases()))
def test_drift_detection_model_labels(name, frame, reference, classes):
    from test_calvesta import trained_on
    rows = reference.index[:40]
    got = trained_on(frame, ["colour"], classes, rows)
    assert got == trained_on(reference, ["colour"], classes, rows)
    assert got["training_labels"][0] == classes


def test_drift_trainer_text_labels_in_pyarrow_forms_and_a_sparse_feature(tmp_path):
    from test_nettlebry import training_frame, trained_trainer
    df = training_frame(n=300)
    texts = df.y.map({0: "no", 1: "yes"}).astype(object)
    reference = df.assign(y=texts)
    (tmp_path / "ref").mkdir()
    want = trained_trainer(reference, ["no", "yes"], [], tmp_path / "ref")
    for name, form in TEXT_LABELS.items():
        got_path = tmp_path / name
        got_path.mkdir()
        frame = reference.assign(y=form(texts.tolist()).values,
                                 x2=sparse(df.x2), x1=df.x1.astype(pd.SparseDtype(float)))
        assert trained_trainer(frame, ["no", "yes"], [], got_path) == want, name


def trainer_cases():
    from test_nettlebry import training_frame
    df = training_frame(n=300)
    forms_of = dict((n, (g, r)) for n, g, r in model_forms(df.x2, missing=(4, 9)))
    for name in ("category with gaps", "objects", "arrow with gaps"):
        got, ref = forms_of[name]
        yield "feature " + name, df.assign(x2=got), df.assign(x2=ref), [0, 1]
    got, _ = dict((n, (g, r)) for n, g, r in model_forms(df.y, missing=(4, 9)))[
        "category with gaps"]
    yield "label category with gaps", df.assign(y=got), df.drop(index=[4, 9]), [0, 1]


@pytest.mark.parametrize("name, frame, reference, classes", marked(trainer_cases()))
def test_drift_trainer(tmp_path, name, frame, reference, classes):
    """Constraints, drift model and archive as on the numpy column."""
    from test_nettlebry import trained_trainer
    (tmp_path / "got").mkdir()
    (tmp_path / "ref").mkdir()
    assert (trained_trainer(frame, classes, [], tmp_path / "got") ==
            trained_trainer(reference, classes, [], tmp_path / "ref"))


# ---------------------------------------------------------------------------
# The drift detection model's categorical features: learned on one form of a
# column's values, predicting on another form of the same values
# ---------------------------------------------------------------------------

ROWS = 120
_RNG = np.random.RandomState(17)
FLAGS = [None if i in (3, 40) else bool(v) for i, v in enumerate(_RNG.rand(ROWS) > 0.5)]
DAYS = [None if i in (5, 60) else dt.date(2024, 1, 1) + dt.timedelta(days=int(v))
        for i, v in enumerate(_RNG.randint(0, 4, ROWS))]
STAMPS = [None if d is None else pd.Timestamp(d) for d in DAYS]
BOOLEAN_FORMS = {
    "objects": lambda v: pd.Series(v, dtype=object),
    "boolean": lambda v: pd.Series(v, dtype="boolean"),
    "bool[pyarrow]": lambda v: arrow(v, pa.bool_()),
    # pandas.read_json's reading of a true/false column with a null
    "read_json floats": lambda v: pd.Series([np.nan if x is None else float(x) for x in v]),
}
CATEGORY_FORMS = {
    "booleans": (FLAGS, BOOLEAN_FORMS),
    "booleans, a numeric feature": (FLAGS, BOOLEAN_FORMS),
    "dates": (DAYS, {
        "date objects": lambda v: pd.Series(v, dtype=object),
        "datetime64": lambda v: pd.Series(pd.to_datetime(v)),
        "date32[pyarrow]": lambda v: arrow(v, pa.date32()),
        "timestamp[ns][pyarrow]": lambda v: arrow(STAMPS, pa.timestamp("ns")),
        "ISO texts": lambda v: pd.Series([None if x is None else x.isoformat() for x in v],
                                         dtype=object),
        # to_json(date_format="iso") read back without parse_dates
        "ISO times": lambda v: pd.Series(
            [None if x is None else x.isoformat() + "T00:00:00.000" for x in v], dtype=object),
    }),
    # instants, in any zone
    "zoned times": (STAMPS, {
        "Europe/Berlin": lambda v: pd.Series(pd.to_datetime(v)).dt.tz_localize("Europe/Berlin"),
        "UTC": lambda v: pd.Series(pd.to_datetime(v)).dt.tz_localize("Europe/Berlin").dt.tz_convert(
            "UTC"),
    }),
}


def category_frame(column):
    from test_calvesta import dtype_frame
    return dtype_frame(ROWS).assign(f=column.set_axis(range(ROWS)))


def category_learn(df, categorical=True):
    from test_calvesta import dtype_score
    model = DriftDetectionModel("y", ["a", "colour", "f"], ["colour", "f"] if categorical else ["colour"])
    np.random.seed(5)  # the balancing draws from numpy's global generator
    quietly(model.generate, dtype_score([0, 1]), df, False, None, False)
    return model


def category_rows(df):
    from test_calvesta import dtype_score
    rows = df.drop(columns="y").copy()
    rows["probs"] = list(dtype_score([0, 1])(rows)[0])
    return rows


def category_apply(rows, model):
    out = model._predict(rows, "probs")
    return list(out.prediction), list(out.prediction_confidence)


_CATEGORY_MODELS = {}


def category_model(kind, form):
    if (kind, form) not in _CATEGORY_MODELS:
        values, forms = CATEGORY_FORMS[kind]
        _CATEGORY_MODELS[kind, form] = category_learn(category_frame(forms[form](values)),
                                                      "numeric" not in kind)
    return _CATEGORY_MODELS[kind, form]


def category_answer(kind, learned_on, applied_to):
    values, forms = CATEGORY_FORMS[kind]
    rows = category_rows(category_frame(forms[applied_to](values)))
    before = rows.copy()
    answer = category_apply(rows, category_model(kind, learned_on))
    pd.testing.assert_frame_equal(rows, before)
    return answer


@pytest.mark.parametrize("kind, learned_on, applied_to", [
    (kind, learned_on, applied_to) for kind, (_, forms) in CATEGORY_FORMS.items()
    for learned_on in forms for applied_to in forms])
def test_drift_categorical_learned_on_one_form_predicts_on_another(kind, learned_on, applied_to):
    """A feature of booleans (categorical or not) or dates, learned on any
    form the same values take (pandas', pyarrow's, objects, as read_json and
    CSV texts give them back) predicts on any other form as on its own."""
    first = next(iter(CATEGORY_FORMS[kind][1]))
    want = category_answer(kind, first, first)
    assert len(want[0]) == ROWS - 2
    assert category_answer(kind, learned_on, applied_to) == want


def refused_with_cast(model, rows, words):
    """The refusal of `rows`, naming the column and a cast that, run as
    written on the rows, gives the answer of the same values."""
    with pytest.raises(ValueError) as err:
        model._predict(rows, "probs")
    message = str(err.value)
    assert message.startswith("y contains previously unseen labels: ")
    for word in words:
        assert word in message
    cast = message.split("cast it first: ")[1]
    exec(cast, {"pandas": pd, "input_df": rows})
    return category_apply(rows, model)


EPOCH_UNITS = {"D": 86400 * 10 ** 9, "s": 10 ** 9, "ms": 10 ** 6}


@pytest.mark.parametrize("learned_on", ["date objects", "datetime64", "ISO texts"])
@pytest.mark.parametrize("unit", list(EPOCH_UNITS))
def test_drift_date_feature_refuses_epoch_numbers_with_a_cast_that_works(learned_on, unit):
    want = category_answer("dates", learned_on, "datetime64")
    rows = category_rows(category_frame(CATEGORY_FORMS["dates"][1]["datetime64"](DAYS)))
    rows["f"] = rows.f.astype("int64").where(rows.f.notna()) // EPOCH_UNITS[unit]
    got = refused_with_cast(category_model("dates", learned_on), rows, [
        "(column 'f'): the drift detection model coded dates for this column, and it holds "
        "numbers; cast it first: input_df['f'] = pandas.to_datetime(input_df['f'], unit=\"{}\")"
        .format(unit)])
    assert got == want


# (what the model learned, what the rows hold instead: not the same values)
OTHER_VALUES = {
    "texts of numbers, numbers": (lambda n: n.astype(str), lambda n: n, "astype(str)"),
    "numbers, their texts": (lambda n: n, lambda n: n.astype(str), "pandas.to_numeric"),
    "dates, their US texts": (lambda n: pd.Series(pd.to_datetime("2024-01-01") + pd.to_timedelta(n, "D")),
                              lambda n: (pd.to_datetime("2024-01-01") + pd.to_timedelta(n, "D")
                                         ).dt.strftime("%m/%d/%Y").astype(object),
                              "pandas.to_datetime(input_df['f'])"),
}


@pytest.mark.parametrize("case", list(OTHER_VALUES))
def test_drift_categorical_refuses_other_values_naming_a_cast_that_works(case):
    from test_calvesta import dtype_frame
    learned, given, cast = OTHER_VALUES[case]
    df = dtype_frame(ROWS)
    model = category_learn(df.assign(f=learned(df.n).values))
    want = category_apply(category_rows(df.assign(f=learned(df.n).values)), model)
    rows = category_rows(df.assign(f=given(df.n).values))
    assert refused_with_cast(model, rows, ["(column 'f'): the drift detection model coded ", cast]) == want


def unseen_forms():
    """(name, the learned column, the rows' column with one value it lacks)."""
    texts = ["red", "green", "blue"] * 8
    other = texts[:-1] + ["gamma"]
    for name, form in [("objects", lambda v: pd.Series(v, dtype=object)),
                       ("string", lambda v: pd.Series(v, dtype="string")),
                       ("category", lambda v: pd.Series(v, dtype="category")),
                       ("string[pyarrow]", lambda v: arrow(v, pa.string())),
                       ("large_string[pyarrow]", lambda v: arrow(v, pa.large_string()))]:
        yield "texts " + name, pd.Series(texts), form(other), "'gamma'"
    numbers = [1, 2, 3] * 8
    for name, form in [("int64", lambda v: pd.Series(v)), ("Int64", lambda v: pd.Series(v, dtype="Int64")),
                       ("float64", lambda v: pd.Series(v, dtype=float)),
                       ("int64[pyarrow]", lambda v: arrow(v, pa.int64()))]:
        yield "numbers " + name, pd.Series(numbers), form(numbers[:-1] + [7]), "7"
    yield "booleans, a number", pd.Series([True, False] * 12), pd.Series([1.0, 0.0] * 11 + [1.0, 2.0]), "2.0"
    days = pd.Series(pd.to_datetime(["2024-01-01", "2024-01-02"] * 12))
    yield "dates", days, days.where(days.index < 23, pd.Timestamp("2025-05-05")), "2025"


@pytest.mark.parametrize("name, learned, given, value", [
    pytest.param(*case, id=case[0]) for case in unseen_forms()])
def test_drift_categorical_value_it_never_saw_is_refused_naming_the_column(name, learned, given, value):
    """On every road (texts, numbers, booleans, dates, in pandas', pyarrow's
    and numpy's forms) the encoder's refusal comes with the column."""
    from test_calvesta import dtype_score
    n = len(learned)
    df = pd.DataFrame({"a": np.linspace(-2, 2, n), "f": learned.values, "y": [0, 1, 1, 0] * (n // 4)})
    model = category_learn(df.assign(colour="c"))
    rows = category_rows(df.assign(colour="c", f=given.values))
    with pytest.raises(ValueError) as err:
        model._predict(rows, "probs")
    message = str(err.value)
    assert message.startswith("y contains previously unseen labels: ") and value in message
    assert "(column 'f')" in message


# ---------------------------------------------------------------------------
# The drift detection model and the stand-in training statistics agree
# ---------------------------------------------------------------------------

class Scored(Exception):
    """The door let the frame through: scoring was reached."""


def refuse_scoring(rows):
    raise Scored()


N = 20
DATES = pd.Series(pd.date_range("2024-01-01", periods=N, freq="D"))
COUNT = pd.Series(range(1, N + 1))


def gap(series, at, value):
    series = series.astype(object)
    series[at] = value
    return series


DOOR_CASES = {
    "int64": COUNT,
    "UInt64 with a gap": gap(COUNT, 3, None).astype("UInt64"),
    "category of ints": COUNT.astype("category"),
    "objects with inf": gap(COUNT, 2, float("inf")),
    "Float64 with -inf": gap(COUNT, 2, -np.inf).astype("Float64"),
    "category with inf": gap(COUNT.astype(float), 2, np.inf).astype(float).astype("category"),
    "dates": DATES,
    "zoned dates": DATES.dt.tz_localize("UTC"),
    "durations": DATES - DATES[0],
    "date objects": DATES.dt.date.astype(object),
    "category of dates": DATES.astype("category"),
    "numbers and texts": gap(COUNT, 1, "b"),
    "arrow": arrow(COUNT, pa.int64()),
    "arrow dates": arrow(DATES, pa.timestamp("ns")),
}


def door(check):
    """"taken" when the check reached scoring, else the refusal's type and
    what it says the column holds."""
    try:
        check()
    except Scored:
        return "taken"
    except (TypeError, ValueError) as exc:
        held = re.search(r"column 'x' \(([^)]*)\) (holds [^,]+)", str(exc))
        return type(exc), held.groups() if held else str(exc)
    return "taken"


@pytest.mark.parametrize("categorical", [False, True], ids=["numeric", "categorical"])
@pytest.mark.parametrize("case", list(DOOR_CASES))
def test_stand_in_statistics_refuse_what_the_drift_model_refuses(case, categorical):
    """The stand-in's copy of the training refusals reads a column's dtype
    as the library does: the same columns taken, the same refused, with the
    same words for what they hold."""
    frame = pd.DataFrame({"x": DOOR_CASES[case], "a": np.arange(float(N)), "y": [0, 1] * (N // 2)})
    cats = ["x"] if categorical else []
    model = door(lambda: DriftDetectionModel("y", ["a", "x"], cats).generate(
        refuse_scoring, frame, optimise=False, progress_bar=False))
    stats = door(lambda: TrainingStats.from_frame(frame, ["a", "x"], cats, "y") and
                 refuse_scoring(None))
    assert stats == model


# ---------------------------------------------------------------------------
# Floats of another width: learned on one width, applied to the other
# ---------------------------------------------------------------------------

# Values float32 does not hold exactly: each is read as the number it
# writes (float32's 0.1 as 0.1), so what is learned from either width meets
# the other.
WRITTEN = [0.1, 0.35, 2.675, 0.1, 1.7, 0.35, 3.3, 2.675, 0.1, 1.7, 4.2, 0.35]
WIDTHS = {
    "float64": lambda values: pd.Series(values, dtype="float64"),
    "float32": lambda values: pd.Series(values, dtype="float32"),
    "Float32": lambda values: pd.Series(values, dtype="Float32"),
    "arrow float": lambda values: arrow(list(values), pa.float32()),
    # the float64 values as a category: read by the dtype rule that reads
    # floats of another width as keys where float64 ones are binned
    "category": lambda values: pd.Series(values, dtype="float64").astype("category"),
}


def written_frame(width):
    n = len(WRITTEN)
    return pd.DataFrame({"x": WIDTHS[width](WRITTEN).values, "c": (["u", "v", "w"] * n)[:n],
                         "p": (["a", "b"] * n)[:n], "y": ([1, 0, 1, 1] * n)[:n]})


def protected_config(attribute, majority, minority=()):
    return {"parameters": {"features": [{"feature": attribute, "correlated_majority": majority,
                                         "correlated_minority": list(minority)}]}}


def distribution(df, attribute, group, majority, minority=()):
    return IndirectBiasUtil.compute_correlated_attr_distribution(
        df, protected_config(attribute, majority, minority), INPUTS, attribute, group,
        is_majority=True)


def group_of(correlations, group="a"):
    return [{"feature_value": group, "correlations": correlations}]


def learn_stats(df):
    return TrainingStats.from_frame(df, EXPLAINED, ["city", "grade"], label_column="label")


def stats_record(stats):
    return (stats.base_values, stats.mins, stats.maxs, stats.stds, stats.categorical_counts,
            stats.cat_cols_encoding_map, stats.lime_stats)


def explained_by(explainer):
    def apply(df, stats):
        reference = explained_frame("float64")  # the scored rows' own answers
        rows = df.iloc[:4][EXPLAINED].copy()
        s = explained_frame.score(reference.iloc[:4][EXPLAINED])
        rows["prediction"] = s["prediction"]
        rows["probability"] = [list(p) for p in s["probability"]]
        cfg = ExplainConfig(EXPLAINED, ["city", "grade"], training_stats=stats,
                            perturbations_count=50)
        return explainer(cfg).explain(rows, explained_frame.score)
    return apply


EXPLAINED = ["age", "income", "city", "grade"]


def explained_frame(width):
    rng = np.random.RandomState(11)
    n = 120
    df = pd.DataFrame({"age": rng.randint(18, 70, n),
                       "income": rng.choice([0.1, 0.35, 2.675, 1.7, 33.3, 40.7, 65.35, 88.1], n),
                       "city": rng.choice(["north", "south", "east"], n),
                       "grade": rng.choice([0.1, 0.35, 2.675], n)})
    df["label"] = np.where(df.age + (df.city == "south") * 25 + df.income * 0.2 > 60,
                           "yes", "no")
    if not hasattr(explained_frame, "score"):
        explained_frame.score = city_model(df, EXPLAINED, {"east": 0, "north": 1, "south": 2})
    for name in ("income", "grade"):
        df[name] = WIDTHS[width](df[name]).values
    return df


def drift_frame(width):
    from test_calvesta import dtype_frame
    df = dtype_frame(120)
    steps = np.array([0.1, 0.35, 2.675, 1.7, 3.3])
    df["n"] = WIDTHS[width](steps[df.n.to_numpy()]).values  # a categorical feature
    df["m"] = WIDTHS[width](steps[(df.n.index % 5).to_numpy()]).values  # a numeric one
    return df


def drift_learn(df):
    from test_calvesta import dtype_score
    model = DriftDetectionModel("y", ["a", "n", "m", "colour"], ["colour", "n"])
    np.random.seed(5)  # the balancing draws from numpy's global generator
    model.generate(dtype_score([0, 1]), df, optimise=False, progress_bar=False)
    return model


def drift_apply(df, model):
    from test_calvesta import dtype_score
    rows = df.drop(columns="y").copy()
    rows["probs"] = list(dtype_score([0, 1])(rows)[0])
    out = model._predict(rows, "probs")
    return list(out.prediction), list(out.prediction_confidence)


# entry: (frame of a width, what is learned from a frame, how the learned
# record is applied to a frame, the width of float64 values read by the
# same dtype rule as a float32 column there)
WIDTH_ENTRIES = {
    "natural-breaks bins": (
        written_frame, lambda df: MappingUtil.get_bins_mapping(df, "x"),
        lambda df, bins: distribution(df, "p", "a", group_of([{"feature": "x", "values": bins}])),
        "float64"),
    "co-related attribute mapping": (
        written_frame,
        lambda df: MappingUtil.get_indirect_majority_minority_for_categorical_attr(
            df, "p", ["x", "c"], ["a"], ["b"]),
        lambda df, sides: distribution(df, "p", "a", *sides), "category"),
    "range groups of a protected attribute": (
        written_frame,
        lambda df: MappingUtil.get_indirect_majority_minority_for_numerical_attr(
            df, "x", ["c"], [[0.35, 2.675]], [[0.1, 0.1]]),
        lambda df, sides: (distribution(df, "x", [0.35, 2.675], *sides),
                           distribution(df, "x", [0.1, 0.1], sides[1]),
                           distribution(df, "x", [0.35, 2.675], [], sides[0])),
        "float64"),
    "one-value group and distinct values": (
        written_frame, lambda df: None,
        lambda df, _: (distribution(df, "x", 0.1, group_of([{"feature": "c", "values": [
            {"feature_value": "u"}, {"feature_value": "w"}]}], 0.1)),
            distribution(df, "p", "a", group_of([{"feature": "x", "values": []}])),
            IndirectBiasUtil.get_distinct_attribute_values(df.iloc[:4], "x")),
        "category"),
    "LIME": (explained_frame, learn_stats, explained_by(LimeTabularExplainer), "float64"),
    "contrastive": (explained_frame, learn_stats, explained_by(ContrastiveTabularExplainer),
                    "float64"),
    "drift detection model": (drift_frame, drift_learn, drift_apply, "float64"),
}
LEARNED_RECORDS = {"natural-breaks bins": lambda bins: bins,
                   "co-related attribute mapping": lambda sides: sides,
                   "range groups of a protected attribute": lambda sides: sides,
                   "LIME": stats_record, "contrastive": stats_record,
                   "drift detection model": lambda model: {
                       k: list(v) for k, v in model.categorical_map.items()}}


def quietly(call, *args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call(*args)


_WIDTH_ANSWERS = {}


def width_answer(entry, learned_on, applied_to):
    """(the learned record, the answer) of learning on one width and
    applying to another, each computed once."""
    key = (entry, learned_on, applied_to)
    if key not in _WIDTH_ANSWERS:
        build, learn, apply, _ = WIDTH_ENTRIES[entry]
        learned = quietly(learn, build(learned_on))
        record = LEARNED_RECORDS.get(entry, lambda _: None)(learned)
        try:
            answer = quietly(apply, build(applied_to), learned)
        except (TypeError, ValueError) as exc:  # a single group of a float64 column
            answer = ("refused", type(exc))
        _WIDTH_ANSWERS[key] = record, answer
    return _WIDTH_ANSWERS[key]


@pytest.mark.parametrize("learned_on, applied_to", [
    ("float32", "float64"), ("float64", "float32"), ("float32", "float32"),
    ("Float32", "float64"), ("float64", "arrow float")])
@pytest.mark.parametrize("entry", list(WIDTH_ENTRIES))
def test_learned_on_one_float_width_and_applied_to_another(entry, learned_on, applied_to):
    """Bins, mappings, group counts, training statistics, explanations and
    drift predictions learned from the float32 form of a column of values
    float32 holds inexactly meet the float64 form of the same printed
    values, and the reverse: each cell is the answer of float64 values read
    by the same dtype rule, learned and applied alike."""
    like = WIDTH_ENTRIES[entry][3]
    like_of = lambda width: like if width != "float64" else "float64"
    want_record, _ = width_answer(entry, like_of(learned_on), like_of(learned_on))
    _, want = width_answer(entry, like, like)
    if like != "float64":  # float64 columns themselves take the other reading
        want = width_answer(entry, like_of(learned_on), like_of(applied_to))[1]
    record, got = width_answer(entry, learned_on, applied_to)
    assert record == want_record
    assert got == want
