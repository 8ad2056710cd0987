"""Categorical distribution constraint: learning from value counts, the check by
text form (null rows, row labels, column types), JSON round trip."""
import contextlib
import json
import warnings

import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
from zerin_halvo_utils.drift.batch.util.constants import ColumnType, ConstraintKind, ConstraintName
from zerin_halvo_utils.drift.batch.util.constraint_utils import get_constraint_id
from zerin_halvo_utils.warnings import ZerinHalvoWarning

from helpers import same_number_key


def column(name, value_counts):
    c = DataColumn(name, ColumnType.CATEGORICAL)
    c.value_counts = value_counts
    return c


def learned(keys, name="c"):
    c = CategoricalDistributionConstraint()
    c.learn_constraints(column(name, pd.Series(np.ones(len(keys), dtype=np.int64),
                                               index=pd.Index(keys, dtype=object))), None)
    return c


def check(c, payload, result=None):
    if result is None:
        result = pd.DataFrame({c.id: False}, index=payload.index)
    c.check_violations(payload, result)
    return list(result[c.id])


def is_null(value):
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):
        return False


def reference(keys, values):
    """The steps of the check, plainly: null rows and rows that meet no key's
    str() (a text by its text, a number by the number the key spells) violate."""
    texts = [str(k) for k in keys]
    return [0 if not is_null(v) and any(same_number_key(t, v, "distribution") for t in texts) else 1
            for v in values]


def elements(series):
    """The payload's values as Python sees them: numpy scalars for numpy's number types."""
    if series.dtype.kind in "biuf":
        return list(series.to_numpy())
    return list(series.astype(object))


def test_learning_from_spark_value_counts(spark):
    df = spark.createDataFrame([("blue",)] * 7 + [("red",)] * 5 + [(None,)], "colour string")
    col = DataColumn("colour", ColumnType.CATEGORICAL)
    col.compute_stats(df, 13, 30)
    c = CategoricalDistributionConstraint()
    assert (c.name, c.kind, c.id, c.columns, c.content, c.constraint_learned) == (
        ConstraintName.SALLOWMERE, ConstraintKind.SINGLE_COLUMN, None, [], {}, False)
    c.learn_constraints(col, df)
    assert c.columns == ["colour"] and c.constraint_learned is True
    assert c.id == get_constraint_id(constraint_name=ConstraintName.SALLOWMERE, columns=["colour"])
    fd = c.content["frequency_distribution"]
    assert list(fd.items()) == [("blue", 7), ("red", 5)]
    again = CategoricalDistributionConstraint()
    again.learn_constraints(training_data=None, column=col)  # training data is not read
    assert again.to_json() == c.to_json()


def test_learning_details_and_failures():
    # Same processed key twice: the later count wins, the first position stays.
    c = CategoricalDistributionConstraint()
    c.content["other"] = 1
    c.learn_constraints(column("c", pd.Series([1, 2, 5], index=pd.Index(["a", 3, "3"], dtype=object))), None)
    assert list(c.content["frequency_distribution"].items()) == [("a", 1), ("3", 5)]
    assert c.content["other"] == 1  # other content keys are left alone
    empty = learned([])
    assert empty.content == {"frequency_distribution": {}}
    assert check(empty, pd.DataFrame({"c": ["x", None]})) == [1, 1]

    bare = CategoricalDistributionConstraint()
    with pytest.raises(AttributeError):
        bare.learn_constraints(DataColumn("n", ColumnType.NUMERIC_CONTINUOUS), None)
    assert bare.columns == ["n"] and bare.id and bare.constraint_learned is True
    assert bare.content == {}
    with pytest.raises(TypeError):
        bare.learn_constraints(column("c", pd.Series(dtype=int)))


@pytest.mark.parametrize("keys, values, expected", [
    # whole-text, case-sensitive equality
    (["blue", "red"], ["red", "Red", "red ", "green", "blue"], [0, 1, 1, 1, 0]),
    # numbers meet the keys that spell them, texts only their own text
    ([3, "4"], [3, "3", 3.0, 4, "4.0", 3.5], [0, 0, 0, 0, 1, 1]),
    # floats in Python's shortest form, booleans by their names
    ([3.0, 1e16, 0.1, True], [3.0, "3.0", 1e16, "1e+16", 0.1, True, False, 1], [0, 0, 0, 0, 0, 0, 1, 1]),
    # big ints beyond int64 and other objects through str()
    ([2 ** 70, "(1, 2)"], [2 ** 70, (1, 2), 2 ** 70 + 1], [0, 0, 1]),
])
def test_text_forms_on_object_payloads(keys, values, expected):
    c = learned(keys)
    payload = pd.DataFrame({"c": pd.Series(values, dtype=object)})
    assert check(c, payload) == expected == reference(keys, values)


def test_texts_of_every_length_on_rows_holding_their_own_objects():
    # Keys of 0 to 40 characters; near misses that share a key's length and
    # both ends, differ in one middle character, or are not ASCII. Past the
    # first 65,536 rows each row holds its own str object, the way parsed
    # data does, so both ways of reading a text column are exercised.
    keys = ["k" * 0] + ["{:x<{}}".format(i % 10, n) for n in range(1, 41) for i in range(2)]
    keys += ["a" * 8 + "\x00" + "b" * 8, "é" * 5, "key with spaces and more than sixteen"]
    near = ["a" * 8 + "m" + "b" * 8, "a" * 8 + "\x01" + "b" * 8, "é" * 4 + "e",
            "key with spaces and MORE than sixteen", "x", "0" * 41, "1" + "x" * 15 + "y"]
    rng = np.random.default_rng(3)
    pool = keys + near
    picks = rng.integers(0, len(pool), 80_000)
    values = np.array(["".join(list(pool[k])) for k in picks], dtype=object)  # fresh objects
    c = learned(keys)
    expected = [int(pool[k] not in keys) for k in picks]
    assert check(c, pd.DataFrame({"c": values})) == expected
    assert sum(expected) > 0 and sum(expected) < len(expected)


@pytest.mark.parametrize("series", [
    pd.Series([3, 4, 10 ** 16, -1, 7], dtype=np.int64),
    pd.Series([3, 4, 7, 250, 1], dtype=np.uint8),
    pd.Series([3.0, 0.1, 1e16, -0.0, 0.0, 2.5, 1e-05], dtype=np.float64),
    pd.Series([0.1, 3.0, 0.2], dtype=np.float32),  # numpy's own text: "0.1"
    pd.Series([True, False]),
    pd.Series([3, None, 4], dtype="Int64"),
    pd.Series(["3", "x", None], dtype="category"),
    pd.Series(pd.to_datetime(["2020-01-01", None])),
])
def test_typed_columns_meet_their_numbers_and_texts(series):
    keys = ["3", "4", "1e+16", "0.1", "0.0", "-0.0", "1e-05", "True", "x", "2020-01-01 00:00:00", "250"]
    c = learned(keys)
    payload = pd.DataFrame({"c": series})
    assert check(c, payload) == reference(keys, elements(series))


NULL_KEYS = ["a", "3", "None", "nan", "NaN", "NaT", "<NA>", "2020-01-01"]


@pytest.mark.parametrize("series", [
    pd.Series(["a", None, "b", np.nan, "a", pd.NA, "None"], dtype=object),
    pd.Series([3.0, np.nan, 4.0, np.nan]),
    pd.Series(["a", None, "nan", "b"], dtype="category"),
    pd.Series([3, None, 4], dtype="category"),
    pd.Series(pd.to_datetime(["2020-01-01", None, "2021-05-06"])),
    pd.Series([3, None, 4], dtype="Int64"),
    pd.Series(["a", None, "b"], dtype="string[pyarrow]"),
    pd.Series([3, None, 4], dtype="int64[pyarrow]"),
], ids=["objects", "float", "category", "int-category", "datetime64", "Int64", "pyarrow-text", "pyarrow-int"])
def test_null_rows_are_flagged_even_where_their_text_is_a_key(series):
    # A missing value's own text ("None", "nan", "NaT", "<NA>") may be a key:
    # the null filter still drops its row, which is flagged, on every dtype,
    # however the column is read; the kept rows are matched as the check of
    # the filtered frame matches them.
    c = learned(NULL_KEYS)
    payload = pd.DataFrame({"wide": np.arange(len(series) * 1.0), "c": series})
    before = payload.copy()
    flags = check(c, payload)
    expected = pd.DataFrame({c.id: False}, index=payload.index)
    c._check_violations(payload.dropna(subset=["c"]), expected)
    assert flags == list(expected[c.id].astype("int64"))
    assert flags == [1 if is_null(v) else f for v, f in zip(elements(series), flags)]
    assert any(is_null(v) for v in elements(series))
    pd.testing.assert_frame_equal(payload, before)
    # str(None) is "None": the kind's own test of rows holding None matches that key.
    direct = pd.DataFrame({c.id: False}, index=[0, 1])
    c._check_violations(pd.DataFrame({"c": pd.Series([None, "x"], dtype=object)}), direct)
    assert list(direct[c.id]) == [0, 1]


def test_the_float_warning_reads_the_kept_rows_only():
    # The missing values lead the column and "nan" is a key: the warning is
    # decided by the kept rows (the float of 2**53 + 1 misses its key), not by
    # the dropped ones.
    c = learned([2 ** 53 + 1, 30, "nan"], name="age")
    payload = pd.DataFrame({"age": [np.nan] * 70 + [float(2 ** 53 + 1), 30.0]})
    with collected() as messages:
        assert check(c, payload) == [1] * 71 + [0]
    assert len(messages) == 1 and "9007199254740992.0 matches none of its keys" in messages[0]


def test_null_rows_and_row_labels():
    c = learned(["blue", "red"])
    # Null rows are dropped by the base and then marked as violations.
    payload = pd.DataFrame({"c": ["red", "green", None, np.nan], "other": [None, 1, 2, 3]},
                           index=[0, 1, 2, 3])
    assert check(c, payload) == [0, 1, 1, 1]
    # Labels out of order, result rows without a payload row, extra payload rows.
    payload = pd.DataFrame({"c": ["red", "x", "blue"]}, index=[30, 10, 20])
    result = pd.DataFrame({c.id: [False] * 4}, index=[20, 99, 30, 10])
    with pytest.warns(ZerinHalvoWarning, match="1 of its 4 rows has no payload row, and 0 of the "
                                               "3 payload rows have no result_df row") as told:
        c.check_violations(payload, result)
    assert len(told) == 1
    assert list(result[c.id]) == [0, 1, 0, 1]
    result = pd.DataFrame({c.id: [True, True]}, index=["b", "a"])
    with pytest.warns(ZerinHalvoWarning, match="0 of its 2 rows have no payload row, and 1 of the "
                                               "3 payload rows has no result_df row"):
        c.check_violations(pd.DataFrame({"c": ["red", "blue", "x"]}, index=["a", "b", "z"]), result)
    assert list(result[c.id]) == [0, 0]
    # The column is created when the caller did not.
    result = pd.DataFrame(index=[0, 1])
    c.check_violations(pd.DataFrame({"c": ["red", "x"]}), result)
    assert list(result[c.id]) == [0, 1]
    # Every row null: the check does not run and the caller's values stay,
    # as int64 0/1.
    for caller in ([True, False], [1.0, 0.0]):
        result = pd.DataFrame({c.id: caller})
        with pytest.warns(ZerinHalvoWarning, match="payload column 'c' holds no value in any of its 2 rows"):
            c.check_violations(pd.DataFrame({"c": [None, np.nan]}), result)
        assert list(result[c.id]) == [1, 0] and result[c.id].dtype == np.int64


def test_unlearned_check_fails_without_touching_result():
    c = CategoricalDistributionConstraint()
    c.columns, c.id = ["c"], "cid"
    result = pd.DataFrame({"cid": [True]})
    with pytest.raises(KeyError, match="frequency_distribution"):
        c._check_violations(pd.DataFrame({"c": ["a"]}), result)
    assert list(result["cid"]) == [True]


def test_json_round_trip_flags_the_same_rows():
    for keys in (["blue", "red"], [3, 4]):
        c = learned(keys)
        j = c.to_json()
        assert list(j) == ["name", "id", "kind", "columns", "content"]
        assert j["name"] == ConstraintName.SALLOWMERE.value and j["kind"] == "single_column"
        assert j["columns"] is c.columns and j["content"] is c.content
        back = CategoricalDistributionConstraint()
        back.from_json(json.loads(json.dumps(j)))
        assert back.constraint_learned and back.name is ConstraintName.SALLOWMERE
        payload = pd.DataFrame({"c": pd.Series(["red", 3, "3", 4.0, "blue", 5], dtype=object)})
        assert check(back, payload) == check(c, payload)
    fresh = CategoricalDistributionConstraint().to_json()
    assert (fresh["id"], fresh["columns"], fresh["content"]) == (None, [], {})


# Stored counts that the check could not use (text, a list of pairs, ...) are
# refused when they are read, naming the constraint and the key; what to_json
# writes, also for a constraint never learned, is read back.
@pytest.mark.parametrize("content, words", [
    ({"frequency_distribution": "blue,red"}, "'frequency_distribution' must be a dictionary.*str"),
    ({"frequency_distribution": [["blue", 3], ["red", 4]]}, "must be a dictionary.*list"),
    ({"frequency_distribution": None}, "must be a dictionary.*NoneType"),
    (None, "its content must be a dictionary"),
    ({"frequency_distribution": {"blue": 7, "red": None}},
     "content 'frequency_distribution' of 'red' must be a number, not NoneType"),
    ({"frequency_distribution": {"blue": "7"}}, "'frequency_distribution' of 'blue' must be a number, not str"),
    ({"frequency_distribution": {None: 7}}, "'frequency_distribution' key None must be a category value"),
    ({"frequency_distribution": {frozenset("ab"): 7}}, "key frozenset.* must be a category value"),
])
def test_unusable_content_is_refused(content, words):
    c = CategoricalDistributionConstraint()
    with pytest.raises(TypeError, match="constraint 'cid'.*" + words):
        c.from_json({"id": "cid", "kind": "single_column", "columns": ["c"], "content": content})
    assert c.constraint_learned is False


# Counts of every number type and keys that are texts or numbers are read;
# the column a check reads is a text.
def test_stored_forms_and_column_names():
    c = CategoricalDistributionConstraint()
    c.from_json({"id": "cid", "kind": "single_column", "columns": ["c"],
                 "content": {"frequency_distribution": {"blue": np.int64(7), 3: 2.0, 4.5: np.uint8(1)}}})
    assert check(c, pd.DataFrame({"c": pd.Series(["blue", 3, "4.5", "red"], dtype=object)})) == [0, 0, 0, 1]
    for columns, error, words in [([], IndexError, "'columns' has no item 0"),
                                  ([None], TypeError, "'columns' item 0 must be a text"),
                                  ({"c": 1}, TypeError, "'columns' must be a list of column names")]:
        with pytest.raises(error, match="constraint 'cid': " + words):
            CategoricalDistributionConstraint().from_json(
                {"id": "cid", "kind": "single_column", "columns": columns,
                 "content": {"frequency_distribution": {"blue": 7}}})
    fresh = CategoricalDistributionConstraint()
    fresh.from_json(CategoricalDistributionConstraint().to_json())
    with pytest.raises(KeyError, match="cannot be checked.*'frequency_distribution'"):
        fresh._check_violations(pd.DataFrame({"c": ["a"]}), pd.DataFrame({None: [0]}))


def test_mapping_payloads():
    c = learned(["blue", "red"])
    result = pd.DataFrame({c.id: [False, False]}, index=[4, 5])
    c._check_violations({"c": pd.Series(["red", "x"], index=[4, 5])}, result)
    assert list(result[c.id]) == [0, 1]
    with pytest.raises(TypeError, match="payload must be a pandas DataFrame, not dict"):
        c.check_violations({"c": ["red"]}, pd.DataFrame({c.id: [False]}))


@contextlib.contextmanager
def collected():
    """The texts of the ZerinHalvoWarnings given inside, every one of them."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        texts = []
        yield texts
    texts.extend(str(w.message) for w in caught if w.category is ZerinHalvoWarning)


def test_float_payload_of_categories_learned_from_integers():
    # pandas makes an integer column with a missing value float: 30.0 meets "30"
    c = learned([30, 40], name="age")
    payload = pd.DataFrame({"age": [30, 40, None, 50]})
    assert payload["age"].dtype == np.float64
    with collected() as quiet:
        assert check(c, payload) == [0, 0, 1, 1]
        assert check(c, payload.astype("Int64")) == [0, 0, 1, 1]
    assert quiet == []
    # Ids past 2**53 lose their last digits as floats: told once per check.
    ids = learned([2 ** 53 + 1, 2 ** 53 + 3], name="id")
    made_float = pd.DataFrame({"id": pd.Series([2 ** 53 + 1, None, 2 ** 53 + 3]).astype(float)})
    with collected() as messages:
        for _ in range(2):
            assert check(ids, made_float) == [1, 1, 1]
        assert check(ids, pd.DataFrame({"id": [2 ** 53 + 1, 2 ** 53 + 3]})) == [0, 0]
        # no key that large, or no whole number missed: nothing to tell
        for keys, values in [([30, 40], [30.0, 41.0]), ([2 ** 53 + 1], [0.5, 41.0]), (["a"], [1.0])]:
            check(learned(keys, name="id"), pd.DataFrame({"id": values}))
    # (numbers against text keys alone are told as a column that meets none of its keys)
    unmet = [m for m in messages if "meets none of the keys" in m]
    assert len(unmet) == 1 and "its values are numbers (1.0 first), its keys texts ('a' first)" in unmet[0]
    messages = [m for m in messages if m not in unmet]
    assert len(messages) == 2 and messages[0] == messages[1]
    assert messages[0] == (
        "payload column 'id' holds floats (float64), which hold whole numbers exactly only up to "
        "2**53, while constraint {!r} was learned from whole numbers as large: 9007199254740992.0 "
        "matches none of its keys, so such rows are flagged as unseen categories. pandas makes an "
        "integer column float when it holds a missing value; keep such numbers whole as pandas' "
        "Int64 where the column is read or built (read_csv(..., dtype={{'id': \"Int64\"}}))".format(ids.id))
    with collected() as messages:
        narrow = pd.DataFrame({"id": np.array([2 ** 24 + 1, 30], np.float32)})
        assert check(learned([2 ** 24 + 1, 30], name="id"), narrow) == [1, 0]
    (message,) = messages
    assert message.startswith("payload column 'id' holds floats (float32), which hold whole numbers "
                              "exactly only up to 2**24")
