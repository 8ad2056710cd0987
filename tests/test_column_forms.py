"""The library's reading of a column, as code outside the library calls it
(the stand-ins do): one rule, so a form the library learns to read is read
alike by every caller."""
import datetime as dt

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from zerin_halvo_utils import column_forms


def arrow(values, kind):
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(values, type=kind)))


FAR = [dt.datetime(2300, 1, 2), None, dt.datetime(2300, 1, 2, 10, 30)]

# (id, column, held, whole numbers, plain dtype)
READINGS = [
    ("int64", pd.Series([1, 2]), "int64", True, "int64"),
    ("UInt8", pd.Series([1, 2], dtype="UInt8"), "other numbers", True, "uint8"),
    ("float64", pd.Series([1.5, 2.0]), "float64", False, "float64"),
    ("sparse int64", pd.Series([0, 0, 3]).astype(pd.SparseDtype("int64", 0)), "other numbers",
     True, "int64"),
    ("sparse texts", pd.Series(["a", None, "b"], dtype=object).astype(pd.SparseDtype(object)),
     "texts", False, "object"),
    ("arrow int64", arrow([1, 2], pa.int64()), "other numbers", True, "int64"),
    ("arrow large_string", arrow(["a", None], pa.large_string()), "texts", False, "object"),
    ("arrow dictionary", pd.Series(pd.arrays.ArrowExtensionArray(
        pa.array(["a", "b", "a"]).dictionary_encode())), "texts", False, "category"),
    ("arrow timestamp[us] past 2262", arrow(FAR, pa.timestamp("us")), "dates", False, "object"),
    ("held numbers", pd.Series([1, 2.5], dtype=object), "held numbers", False, "object"),
    ("mixed", pd.Series([1, "a"], dtype=object), "mixed", False, "object"),
    ("numbers and lists", pd.Series([1, [2]], dtype=object), "mixed", False, "object"),
    # values of one kind that pandas calls "mixed" are no mix
    ("lists", pd.Series([[1], [2, 3], None], dtype=object), "other", False, "object"),
    ("dicts", pd.Series([{"a": 1}, {"b": 2}], dtype=object), "other", False, "object"),
    ("category of ints", pd.Series([1, 2]).astype("category"), "held numbers", True, "category"),
    ("durations", pd.Series(pd.to_timedelta([1, 2], unit="s")), "durations", False,
     "timedelta64[ns]"),
]


@pytest.mark.parametrize("column, held, whole, plain",
                         [pytest.param(*r[1:], id=r[0]) for r in READINGS])
def test_the_reading_of_a_column(column, held, whole, plain):
    before = column.copy()
    assert column_forms.held(column) == held
    assert column_forms.whole_numbers(column) is whole
    got = column_forms.plain_form(column)
    assert str(got.dtype) == plain
    assert got.tolist() == column.tolist() or plain == "object"
    pd.testing.assert_series_equal(column, before)  # read, not changed


BIG = 2 ** 53 + 1  # float64 would make it 2**53
PAST = 2 ** 63 + 1  # past int64


def arrow_of(kind):
    return lambda values: arrow(values, kind)


def typed(dtype):
    return lambda values: pd.Series(values, dtype=dtype)


# (id, make, values, plain dtype): the form every reader after the door sees,
# that of the plain column of the same Python values (integers without a gap
# in numpy's dtype of their width); integers past 2**53 with a gap stay the
# exact Python ints (pandas' own column would round them)
CANONICAL = [
    ("Int8", typed("Int8"), [1, -2], "int8"),
    # (pandas 1.5 rounds a list's ints past int64 into UInt64: made from numpy's)
    ("UInt64 past int64", lambda v: pd.Series(np.array(v, dtype="uint64"), dtype="UInt64"),
     [1, PAST], "uint64"),
    ("Int32 with a gap", typed("Int32"), [1, None, -3], "float64"),
    ("Int64 with a gap past 2**53", typed("Int64"), [BIG, None, BIG + 1], "object"),
    ("UInt64 with a gap past int64", typed("UInt64"), [PAST, None, PAST + 1], "object"),
    ("Float64 with a gap", typed("Float64"), [0.1, None], "float64"),
    ("Float32 with a gap", typed("Float32"), [0.5, None], "float32"),
    ("boolean", typed("boolean"), [True, False], "bool"),
    ("boolean with a gap", typed("boolean"), [True, None, False], "object"),
    ("int8[pyarrow]", arrow_of(pa.int8()), [1, -2], "int8"),
    ("uint64[pyarrow] past int64", arrow_of(pa.uint64()), [1, PAST], "uint64"),
    ("int64[pyarrow] with a gap", arrow_of(pa.int64()), [1, None], "float64"),
    ("int64[pyarrow] with a gap past 2**53", arrow_of(pa.int64()), [BIG, None, BIG + 1], "object"),
    ("bool[pyarrow] with a gap", arrow_of(pa.bool_()), [True, None], "object"),
    ("float[pyarrow] with a gap", arrow_of(pa.float32()), [0.5, None], "float32"),
]


@pytest.mark.parametrize("make, values, plain",
                         [pytest.param(*r[1:], id=r[0]) for r in CANONICAL])
def test_nullable_and_pyarrow_numbers_read_in_one_canonical_form(make, values, plain):
    column = make(values).rename("n")
    column.index = column.index * 3 + 5
    before = column.copy()
    for _ in range(2):
        got = column_forms.plain_form(column)
        assert str(got.dtype) == plain
        assert got.index.equals(column.index) and got.name == "n"
        read = [None if v is None or v != v else v for v in got.tolist()]
        assert read == values  # the same values: none rounded, distinct ones kept apart
        if plain == "object":  # Python's own ints and bools
            assert [type(v) for v in read] == [type(v) for v in values]
    pd.testing.assert_series_equal(column, before)


def test_a_nullable_column_is_read_as_its_plain_column_of_the_same_values():
    """Held, whole numbers and the values alike: an Int64 column with a gap
    is the float64 column pandas makes of the same Python values."""
    for nullable, values in ((pd.Series([3, None, 5], dtype="Int64"), [3, None, 5]),
                             (pd.Series([True, None], dtype="boolean"), [True, None])):
        got, numpy_form = column_forms.plain_form(nullable), pd.Series(values)
        assert got.dtype == numpy_form.dtype
        assert column_forms.held(got) == column_forms.held(numpy_form)
        assert column_forms.whole_numbers(nullable) is column_forms.whole_numbers(numpy_form)


def test_timestamps_past_2262_keep_their_values_and_zone():
    zoned = [None if v is None else v.replace(tzinfo=dt.timezone.utc) for v in FAR]
    for values, kind in ((FAR, pa.timestamp("us")), (zoned, pa.timestamp("us", "UTC"))):
        got = column_forms.plain_form(arrow(values, kind))
        assert got.dtype == object
        assert [None if pd.isna(v) else v for v in got] == values


@pytest.mark.parametrize("column, held", [
    (pd.Series(pd.to_datetime(["2024-01-02", None])), "dates"),
    (pd.Series(pd.to_datetime(["2024-01-02", None])).dt.tz_localize("UTC"),
     "dates with a time zone"),
    (pd.Series(pd.to_timedelta(["1s", None])), "durations"),
    (pd.Series(pd.period_range("2024-01", periods=2, freq="M")), "periods"),
    (arrow([dt.date(2024, 1, 2), None], pa.date32()), "dates"),
])
def test_time_values_and_their_cast(column, held):
    """The cast the rule gives, run as written, makes numbers with the
    missing value kept."""
    assert column_forms.time_values(column) == held
    statement = column_forms.time_cast_hint("payload", "t", column)
    payload = pd.DataFrame({"t": column})
    exec(statement, {"payload": payload, "pandas": pd})
    assert payload["t"].dtype.kind in "if"
    assert payload["t"].isna().tolist() == column.isna().tolist()


def test_numbers_and_texts_have_no_time_values():
    for column in (pd.Series([1, 2]), pd.Series(["2024-01-02"], dtype=object)):
        assert column_forms.time_values(column) is None
