"""Stored keys that spell numbers meet the same number in any form, in every
keyed check: the batch categorical distribution, the categorical-numeric
range source, the categorical-categorical pair and the online
categorical-numeric source. Texts keep matching by text; booleans are no
numbers here."""
import json
from decimal import Decimal

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
from zerin_halvo_utils.drift.batch.util.constants import ColumnType

from helpers import same_number_key


# --- the four kinds, each asked which payload rows meet its keys ------------------

def met_distribution(keys, source):
    c = CategoricalDistributionConstraint()
    col = DataColumn("s", ColumnType.CATEGORICAL)
    col.value_counts = pd.Series(np.ones(len(keys), dtype=np.int64), index=pd.Index(keys, dtype=object))
    c.learn_constraints(col, None)
    payload = pd.DataFrame({"s": source})
    result = pd.DataFrame({c.id: False}, index=payload.index)
    c.check_violations(payload, result)
    return [1 - f for f in result[c.id]]  # unseen categories are flagged


def met_range(keys, source):
    c = CategoricalNumericRangeConstraint()
    c.from_json({"id": "cn", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t",
                             "ranges": {k: [{"min": 0, "max": 1, "count": 1}] for k in keys}}})
    payload = pd.DataFrame({"s": source, "t": 50.0})  # outside every range
    result = pd.DataFrame({"cn": False}, index=payload.index)
    c.check_violations(payload, result)
    return list(result["cn"])


def met_pair(keys, source):
    c = CatCatDistributionConstraint()
    c.from_json({"id": "cc", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t", "rare_combinations": [
                     {"source_value": k, "target_values": ["rare"]} for k in keys]}})
    payload = pd.DataFrame({"s": source, "t": "rare"})
    result = pd.DataFrame({"cc": False}, index=payload.index)
    c.check_violations(payload, result)
    return list(result["cc"])


def uniform(lower, upper):
    return {"name": "uniform", "parameters": [lower, upper - lower], "p_value": 1.0,
            "lower": lower, "upper": upper}


def met_online(keys, source):
    c = CategoricalNumericDistributionConstraint()
    c.from_json({"id": "p1", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t",
                             "distribution": {k: uniform(0, 1) for k in keys}}})
    n = len(source)
    payload = pd.DataFrame({"s": source, "t": 50.0, "scoring_id": np.arange(n)})  # outliers
    result = pd.DataFrame({"scoring_id": np.arange(n), "p1": 0})
    c._check_violations(payload, result)
    return list(result["p1"])


TEXT_KINDS = {"distribution": met_distribution, "range": met_range, "online": met_online}
ALL_KINDS = dict(TEXT_KINDS, pair=met_pair)


def float32_objects(values):
    return pd.Series([np.float32(v) for v in values], dtype=object)


SPARK_DECIMAL_KEYS = ["0.10", "0.20", "0.50", "1.25"]

# (keys, payload column, kinds): each kind meets exactly the rows whose value
# is the same number as a key's (or the same text), as same_number_key says.
CASES = [
    # prices learned from a Spark DecimalType(18,2) column, scored as float64
    (SPARK_DECIMAL_KEYS, pd.Series([0.1, 0.2, 0.5, 1.25, 0.3, 1.2]), TEXT_KINDS),
    # keys learned from floats, scored as Spark's toPandas() and pyarrow give decimals
    (["0.1", "0.2"], pd.Series([Decimal("0.10"), Decimal("0.20"), Decimal("0.30"), Decimal("0.1")]),
     TEXT_KINDS),
    (["0.1", "0.2"], pd.Series([Decimal("0.10"), Decimal("0.20"), Decimal("0.30")],
                               dtype=pd.ArrowDtype(pa.decimal128(18, 2))), TEXT_KINDS),
    # float32 held as objects, as a category, as pandas' Float32 (with a gap) and as itself
    (["0.1"], float32_objects([0.1, 0.3, 0.10000000149011612]), TEXT_KINDS),
    # a category is read as its categories' dtype holds them: pandas 1.x
    # holds a category of float32 values as float64 categories, widened
    (["0.1", "0.10000000149011612"], pd.Series(np.array([0.1, 0.3], np.float32)).astype("category"),
     TEXT_KINDS),
    (["0.1"], pd.Series([0.1, None, 0.3], dtype="Float32"), TEXT_KINDS),
    (["0.1", "0.5"], pd.Series([0.1, 0.5, 0.3], dtype=np.float16), TEXT_KINDS),
    # ints and floats mixed as objects meet integer keys as the float64 column does
    (["1", "2"], pd.Series([1, 1.0, 2.0, 3, np.int64(2), np.float64(1.0)], dtype=object), TEXT_KINDS),
    (["1", "2"], pd.Series([1.0, 1.0, 2.0, 3.0]), TEXT_KINDS),
    # any spelling of the number; infinities; zero of either sign
    (["1.0", "2e0", "+3", ".5", "inf", "-0"], pd.Series([1, 2, 3, 4]), TEXT_KINDS),
    (["1.0", "2e0", "+3", ".5", "inf", "-0"],
     pd.Series([1.0, 2.0, 0.5, np.inf, -np.inf, -0.0, 0.0]), TEXT_KINDS),
    # the same number, not a near one
    (["0.10000000149011612", "0.3000000001"], pd.Series(np.array([0.1, 0.3], np.float32)), TEXT_KINDS),
    (["0.10000000149011612"], pd.Series([np.float32(0.1).item(), 0.1]), TEXT_KINDS),
    # a float32 or float16 is also the double it widens to, as Spark and
    # astype(float) hand it on: it meets the key that double spells
    (["0.10000000149011612", "0.5"], float32_objects([0.1, 0.5, 0.3, 0.1]), TEXT_KINDS),
    (["0.10000000149011612", "0.699999988079071"],
     pd.Series([0.1, None, 0.7, 0.3], dtype="Float32"), TEXT_KINDS),
    (["0.10000000149011612", "0.5"], pd.Series([0.1, 0.5, None, 0.3], dtype=pd.ArrowDtype(pa.float32())),
     TEXT_KINDS),
    (["0.0999755859375", "0.3"], pd.Series([0.1, 0.3, 0.5], dtype=np.float16), TEXT_KINDS),
    ([float(np.float32(0.1)), 0.5], pd.Series(np.array([0.1, 0.5, 0.3], np.float32)), {"pair": met_pair}),
    ([float(np.float32(0.1))], float32_objects([0.1, 0.3]), {"pair": met_pair}),
    # whole numbers past int64 and past the floats' exact whole numbers
    (["9223372036854775808", "18446744073709551615"],
     pd.Series([2 ** 63, 2 ** 64 - 1, 2 ** 63 + 1], dtype=np.uint64), TEXT_KINDS),
    (["9007199254740993"], pd.Series([9007199254740993, 9007199254740992]), TEXT_KINDS),
    # texts keep matching by text; booleans are no numbers
    (["0.10", "1"], pd.Series(["0.10", "0.1", "1", "1.0"]), TEXT_KINDS),
    (["1", "True"], pd.Series([True, False]), {"distribution": met_distribution, "range": met_range}),
    (["1", "2"], pd.Series([1, 2, 3], dtype="Int64").astype("category"), TEXT_KINDS),
    # stored numbers of the pair check: of any kind, when they are the same number
    ([Decimal("0.10"), 0.2, np.float32(0.5), 3], pd.Series([0.1, 0.2, 0.5, 3.0, 0.3]), {"pair": met_pair}),
    ([0.1, 2], pd.Series([Decimal("0.10"), Decimal("2.00"), np.float32(0.1), "0.1", 2]), {"pair": met_pair}),
    ([0.1], pd.Series(np.array([0.1, 0.2], np.float32)), {"pair": met_pair}),
    ([0.1], pd.Series([0.1, 0.2], dtype="Float32").astype("category"), {"pair": met_pair}),
]


def elements(series):
    """The payload's values in their own precision: numpy scalars of numpy's
    number types, a category's values as its categories' dtype holds them,
    pandas' Float32 values as their floats."""
    dtype = series.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        categories = dtype.categories.to_numpy()
        return [categories[c] if c >= 0 else None for c in series.cat.codes]
    if str(dtype) == "Float32" or str(dtype) == "float[pyarrow]":
        return [None if pd.isna(v) else np.float32(v) for v in series]
    if dtype.kind in "biuf" and isinstance(dtype, np.dtype):
        return list(series.to_numpy())
    return list(series.astype(object))


@pytest.mark.parametrize("keys, source, kinds", CASES)
def test_keys_meet_the_same_number_in_any_form(keys, source, kinds):
    values = elements(source)
    for name, met in kinds.items():
        expected = [int(any(same_number_key(k, v, name) for k in keys)) for v in values]
        assert met(keys, source) == expected, name


def test_keys_of_a_spark_decimal_column_meet_a_float_payload(spark):
    from zerin_halvo_utils.drift.batch.constraints import learner as L
    rng = np.random.default_rng(11)
    prices = rng.choice([Decimal("0.10"), Decimal("0.20"), Decimal("0.50"), Decimal("1.25")], 600)
    amounts = rng.normal(10, 1, 600) + np.array([float(p) for p in prices]) * 20
    frame = spark.createDataFrame([(p, float(a)) for p, a in zip(prices, amounts)],
                                  "price decimal(18,2), amount double")
    learned = L.DataConstraintLearner(frame, ["price", "amount"], ["price"], lambda *a, **k: None) \
        .learn_constraints_v2(True, 0.5, 100, 10.0, 0.01)
    kinds = {type(c).__name__: c for c in learned.constraints.values()}
    distribution = kinds["CategoricalDistributionConstraint"]
    assert sorted(distribution.content["frequency_distribution"]) == SPARK_DECIMAL_KEYS
    ranges = kinds["CategoricalNumericRangeConstraint"]
    # The same prices as a JSON request or a CSV gives them: float64.
    payload = pd.DataFrame({"price": [float(p) for p in prices[:200]], "amount": amounts[:200]})
    payload.loc[:9, "amount"] = 1000.0  # ten rows far outside their price's ranges
    for c in (distribution, ranges):
        back = type(c)()
        back.from_json(json.loads(json.dumps(c.to_json())))
        for each in (c, back):
            result = pd.DataFrame({each.id: False}, index=payload.index)
            each.check_violations(payload, result)
            flagged = list(result[each.id])
            if c is distribution:
                assert sum(flagged) == 0  # every price is a learned one
            else:
                assert flagged[:10] == [1] * 10 and sum(flagged[10:]) <= 5


def test_timestamp_keys_meet_the_text_a_csv_writes():
    stamps = pd.to_datetime(["2024-01-02", "2024-01-03"] * 50)
    data = pd.DataFrame({"day": stamps, "amount": np.r_[np.linspace(0, 1, 50), np.linspace(5, 6, 50)]})
    from service.core.constraints.column import DataColumn as OnlineColumn
    from service.core.constraints.constants import ColumnType as OnlineType
    source, target = OnlineColumn("day", OnlineType.CATEGORICAL), OnlineColumn("amount", OnlineType.NUMERIC_CONTINUOUS)
    source.compute_stats(data["day"])
    target.compute_stats(data["amount"])
    c = CategoricalNumericDistributionConstraint()
    c.id = "p1"
    c.learn_constraints(source, target, data)
    assert sorted(c.content["distribution"]) == ["2024-01-02 00:00:00", "2024-01-03 00:00:00"]
    # Timestamp keys a constraint holds from elsewhere meet the same rows.
    held = CategoricalNumericDistributionConstraint()
    held.from_json({"id": "p1", "kind": "two_column", "columns": ["day", "amount"],
                    "content": {"source_column": "day", "target_column": "amount", "distribution": {
                        pd.Timestamp(k): v for k, v in c.content["distribution"].items()}}})
    # to_csv writes a column holding any time of day with its time; shifted targets
    shifted = data.assign(amount=data["amount"] + 100, scoring_id=np.arange(100))
    for day in (shifted["day"], shifted["day"].dt.strftime("%Y-%m-%d %H:%M:%S"),
                shifted["day"].dt.strftime("%Y-%m-%d"), shifted["day"].dt.date):
        for each in (c, held):
            result = pd.DataFrame({"scoring_id": np.arange(100), "p1": 0})
            each._check_violations(shifted.assign(day=day), result)
            assert result["p1"].sum() == 100
