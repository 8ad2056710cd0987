"""The one reading of pandas dtypes (common/values/dtypes.hpp): what each
column holds and how pandas keeps it, the 64-bit numbers read from numbers of
any dtype, dates as stored keys meet them, and the cast a refusal gives."""
import datetime as dt
import decimal

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest


@pytest.fixture(scope="module")
def dtypes(native):
    return native.dtypes


STAMPS = pd.Series(pd.to_datetime(["2024-01-02", "2024-01-02 10:30", None]))


def arrow(values, arrow_type):
    """A pyarrow-backed column (pandas 1.5 builds one from Python values)."""
    return pd.Series([None if pd.isna(v) else v for v in values], dtype=pd.ArrowDtype(arrow_type))

COLUMNS = [
    (pd.Series([1, 2]), "int64", "numpy"),
    (pd.Series([1.5, None]), "float64", "numpy"),
    (pd.Series([1, 2], dtype="int32"), "other numbers", "numpy"),
    (pd.Series([1, 2], dtype="uint64"), "other numbers", "numpy"),
    (pd.Series([1.5], dtype="float32"), "other numbers", "numpy"),
    (pd.Series([1, None], dtype="Int64"), "other numbers", "extension"),
    (pd.Series([1.5, None], dtype="Float64"), "other numbers", "extension"),
    (pd.Series([1.5, None]).astype("category"), "held numbers", "category"),
    (pd.Series([1, 2]).astype("category"), "held numbers", "category"),
    (pd.Series([1, 2.5, None, pd.NA], dtype=object), "held numbers", "objects"),
    (pd.Series([decimal.Decimal("1.5")], dtype=object), "held numbers", "objects"),
    (pd.Series([True, False]), "bool", "numpy"),
    (pd.Series([True, None], dtype="boolean"), "bool", "extension"),
    (pd.Series([True, False], dtype=object), "bool", "objects"),
    (pd.Series(["a", None], dtype=object), "text", "objects"),
    (pd.Series(["a", None], dtype="string"), "text", "extension"),
    (pd.Series(["a", "b"]).astype("category"), "text", "category"),
    (STAMPS, "dates", "numpy"),
    (STAMPS.dt.tz_localize("UTC"), "zoned dates", "extension"),
    (pd.Series([dt.date(2024, 1, 2), None], dtype=object), "dates", "objects"),
    (STAMPS - STAMPS[0], "durations", "numpy"),
    (pd.Series([1, "a"], dtype=object), "mixed", "objects"),
    (pd.Series([1.5, "a", None], dtype=object), "mixed", "objects"),
    (pd.Series([None, None], dtype=object), "empty", "objects"),
    (pd.Series([1 + 2j]), "other", "numpy"),
    ([1, 2], "other", "objects"),  # no dtype at all
    # pyarrow-backed: classed as their plain form, held by an extension dtype
    (pd.Series([1, 2], dtype=pd.ArrowDtype(pa.int64())), "other numbers", "extension"),
    (pd.Series([1, None], dtype=pd.ArrowDtype(pa.uint8())), "other numbers", "extension"),
    (pd.Series([1.5, None], dtype=pd.ArrowDtype(pa.float64())), "other numbers", "extension"),
    (pd.Series([True, None], dtype=pd.ArrowDtype(pa.bool_())), "bool", "extension"),
    (pd.Series(["a", None], dtype=pd.ArrowDtype(pa.string())), "text", "extension"),
    (pd.Series(["a", None], dtype="string[pyarrow]"), "text", "extension"),
    (pd.Series([dt.date(2024, 1, 2), None], dtype=pd.ArrowDtype(pa.date32())), "dates",
     "extension"),
    (arrow(STAMPS, pa.timestamp("ns")), "dates", "extension"),
    (arrow(STAMPS.dt.tz_localize("UTC"), pa.timestamp("ns", tz="UTC")), "zoned dates",
     "extension"),
    (pd.Series([1, None], dtype=pd.ArrowDtype(pa.duration("s"))), "durations", "extension"),
]


@pytest.mark.parametrize("column, held, holder", COLUMNS)
def test_what_a_column_holds_and_how_pandas_keeps_it(dtypes, column, held, holder):
    assert dtypes.column_dtype(column) == (held, holder)


@pytest.mark.parametrize("column, keep, dtype, values", [
    (pd.Series([3, 1], dtype="int32"), True, "int64", [3, 1]),
    (pd.Series([3, 1], dtype="int32"), False, "float64", [3.0, 1.0]),
    (pd.Series([3, None], dtype="Int64"), True, "float64", [3.0, None]),
    (pd.Series([3, 1]).astype("category"), True, "int64", [3, 1]),
    (pd.Series([3, 1, 3]).astype("category"), False, "float64", [3.0, 1.0, 3.0]),
    (pd.Series([3, 1], dtype=object), True, "int64", [3, 1]),
    (pd.Series([3, 2 ** 70], dtype=object), True, "float64", [3.0, 2.0 ** 70]),
    (pd.Series([3, pd.NA, 1.5, None], dtype=object), True, "float64", [3.0, None, 1.5, None]),
    (pd.Series([0.5, 2.5], dtype="float32"), True, "float64", [0.5, 2.5]),
    (pd.Series([3, 1], dtype=pd.ArrowDtype(pa.int64())), True, "int64", [3, 1]),
    (pd.Series([3, None], dtype=pd.ArrowDtype(pa.int64())), True, "float64", [3.0, None]),
    (pd.Series([2 ** 63 + 1, 1], dtype=pd.ArrowDtype(pa.uint64())), False, "float64",
     [2.0 ** 63, 1.0]),
    (pd.Series([2 ** 63 + 1, 1], dtype=pd.ArrowDtype(pa.uint64())), True, "float64",
     [2.0 ** 63, 1.0]),
    (pd.Series([0.5, None], dtype=pd.ArrowDtype(pa.float32())), True, "float64", [0.5, None]),
    (pd.Series([3, 2 ** 63 - 1], dtype="uint64"), True, "int64", [3, 2 ** 63 - 1]),
    # from 2**63 on int64 would wrap them round to negative numbers
    (pd.Series([3, 2 ** 63], dtype="uint64"), True, "float64", [3.0, 2.0 ** 63]),
    (pd.Series([3, 2 ** 64 - 1], dtype="uint64").astype("UInt64"), True, "float64",
     [3.0, 2.0 ** 64]),
    (pd.Series([3, 2 ** 63], dtype="uint64").astype("category"), True, "float64",
     [3.0, 2.0 ** 63]),
])
def test_numbers_of_any_dtype_as_the_64_bit_column_of_the_same_values(dtypes, column, keep,
                                                                      dtype, values):
    column.index = range(10, 10 + len(column))
    column.name = "x"
    before = column.copy()
    out = dtypes.as_numbers(column, keep)
    assert str(out.dtype) == dtype and out.name == "x" and list(out.index) == list(column.index)
    assert [None if pd.isna(v) else v for v in out] == values
    pd.testing.assert_series_equal(column, before)  # the caller's column is left as it is


@pytest.mark.parametrize("column", [pd.Series([1, 2]), pd.Series(["a"]), STAMPS])
def test_other_columns_are_handed_back_as_they_stand(dtypes, column):
    assert dtypes.as_numbers(column, True) is column


def test_dates_are_read_as_keys_meet_them(dtypes):
    for stamps in (STAMPS, STAMPS.dt.tz_localize("Europe/Paris")):
        keyed = dtypes.as_keyed_values(stamps.set_axis([5, 6, 7]).rename("d"))
        assert keyed.dtype == object and keyed.name == "d" and list(keyed.index) == [5, 6, 7]
        assert keyed[5] == dt.date(2024, 1, 2) and type(keyed[5]) is dt.date
        assert str(keyed[6]).startswith("2024-01-02 10:30:00") and pd.isna(keyed[7])
    texts = pd.Series(["2024-01-02"])
    assert dtypes.as_keyed_values(texts) is texts


@pytest.mark.parametrize("column", [
    STAMPS.astype(object),
    pd.Series([dt.datetime(2024, 1, 2), dt.datetime(2024, 1, 2, 10, 30), None], dtype=object),
    STAMPS.astype("category"),
    arrow(STAMPS, pa.timestamp("ns")),
    arrow(STAMPS.dt.tz_localize("UTC"), pa.timestamp("ns", tz="UTC")),
], ids=["timestamp-objects", "datetime-objects", "category", "arrow", "arrow-utc"])
def test_dates_in_every_form_are_read_as_keys_meet_them(dtypes, column):
    column = column.set_axis([5, 6, 7]).rename("d")
    before = column.copy()
    for _ in range(3):  # the same reading each time, the caller's column unchanged
        keyed = dtypes.as_keyed_values(column)
        assert keyed.name == "d" and list(keyed.index) == [5, 6, 7]
        assert keyed[5] == dt.date(2024, 1, 2) and type(keyed[5]) is dt.date
        assert str(keyed[6]).startswith("2024-01-02 10:30:00") and pd.isna(keyed[7])
        pd.testing.assert_series_equal(column, before)
    arrow_days = pd.Series([dt.date(2024, 1, 2), None], dtype=pd.ArrowDtype(pa.date32()))
    assert list(dtypes.as_keyed_values(arrow_days)) == [dt.date(2024, 1, 2), None]
    mixed = pd.Series(["2024-01-02", 3, None], dtype=object)
    assert dtypes.as_keyed_values(mixed) is mixed  # nothing to read as a date


@pytest.mark.parametrize("key, date, alias", [
    ("2024-01-02", dt.date(2024, 1, 2), ""),
    ("2024-01-02 00:00:00", dt.date(2024, 1, 2), "2024-01-02"),
    ("2024-01-02T00:00:00", dt.date(2024, 1, 2), "2024-01-02"),
    ("2024-01-02 10:30:00", dt.datetime(2024, 1, 2, 10, 30), ""),
    # to the nanosecond: the Timestamp, not the datetime of its microsecond
    ("2024-01-02 10:30:00.123456789", pd.Timestamp("2024-01-02 10:30:00.123456789"), ""),
    # a time written otherwise than a column of times writes it: that text too
    ("2024-01-02 10:30:00.123456000", dt.datetime(2024, 1, 2, 10, 30, 0, 123456),
     "2024-01-02 10:30:00.123456"),
    ("9999-01-02 10:30:00.123456789", dt.datetime(9999, 1, 2, 10, 30, 0, 123456),
     "9999-01-02 10:30:00.123456"),
    ("2024-01-02T10:30:00", dt.datetime(2024, 1, 2, 10, 30), "2024-01-02 10:30:00"),
    # ISO 8601's zones: the wall time written
    ("2024-01-02T10:30:00Z", dt.datetime(2024, 1, 2, 10, 30), "2024-01-02 10:30:00"),
    ("2024-01-02T00:00:00.000+01:00", dt.date(2024, 1, 2), "2024-01-02"),
    ("2024-01-02 10:30:00+05:30", dt.datetime(2024, 1, 2, 10, 30), "2024-01-02 10:30:00"),
    # ISO 8601's basic form and week dates: the one list every keyed check reads
    ("20240102", dt.date(2024, 1, 2), "2024-01-02"),
    ("2024-W01-2", dt.date(2024, 1, 2), "2024-01-02"),
    ("2024W012", dt.date(2024, 1, 2), "2024-01-02"),
    ("20240102T103000", dt.datetime(2024, 1, 2, 10, 30), "2024-01-02 10:30:00"),
    ("2024-1-2", None, ""),
    ("2024-13-02", None, ""),
    ("12345678", None, ""),
    ("2024", None, ""),
    ("income", None, ""),
])
def test_the_date_a_text_key_spells(dtypes, key, date, alias):
    assert dtypes.spelled_date(key) == date
    assert dtypes.date_key_alias(key) == alias


UTC_MIDNIGHT_BERLIN = "2023-12-31 23:00:00+00:00"


@pytest.mark.parametrize("value, instant", [
    ("2024-01-01 00:00:00+01:00", UTC_MIDNIGHT_BERLIN),
    ("2023-12-31T23:00:00Z", UTC_MIDNIGHT_BERLIN),
    ("2023-12-31T18:00:00.000-05:00", UTC_MIDNIGHT_BERLIN),
    (pd.Timestamp("2024-01-01", tz="Europe/Berlin"), UTC_MIDNIGHT_BERLIN),
    (dt.datetime(2024, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=1))), UTC_MIDNIGHT_BERLIN),
    # to the nanosecond, as a Timestamp keeps it
    ("2024-01-01 00:00:00.000000001+01:00", "2023-12-31 23:00:00.000000001+00:00"),
    # no zone, no instant
    ("2024-01-01 00:00:00", None), (pd.Timestamp("2024-01-01"), None), (dt.date(2024, 1, 1), None),
    ("income", None), (3, None),
])
def test_a_time_with_a_zone_is_its_instant(dtypes, value, instant):
    got = dtypes.keyed_instant(value)
    assert (got is None) if instant is None else str(got) == instant
    alias = dtypes.instant_key_alias(value) if isinstance(value, str) else None
    if alias is not None:
        assert alias == ("" if instant is None or instant == value else instant)


def test_zoned_times_read_as_instants_meet_in_any_zone(dtypes):
    berlin = pd.Series(pd.to_datetime(["2024-01-01", "2024-07-01 10:30", None])).dt.tz_localize(
        "Europe/Berlin")
    readings = [dtypes.as_instant_values(berlin.dt.tz_convert(zone)) for zone in
                ("Europe/Berlin", "UTC", "America/New_York")]
    readings.append(dtypes.as_instant_values(berlin.astype(object)))
    for read in readings:
        assert [None if pd.isna(v) else str(v) for v in read] == [
            UTC_MIDNIGHT_BERLIN, "2024-07-01 08:30:00+00:00", None]
    # without a zone, as before: the wall time (a midnight as its date)
    naive = pd.Series(pd.to_datetime(["2024-01-01", None]))
    assert list(dtypes.as_instant_values(naive)) == [dt.date(2024, 1, 1), None]


@pytest.mark.parametrize("value, keyed", [
    (pd.Timestamp("2024-01-02"), dt.date(2024, 1, 2)),
    (dt.datetime(2024, 1, 2), dt.date(2024, 1, 2)),
    (pd.Timestamp("2024-01-02 00:00:00.000001"), pd.Timestamp("2024-01-02 00:00:00.000001")),
    (dt.date(2024, 1, 2), dt.date(2024, 1, 2)),
    ("2024-01-02", "2024-01-02"),
    (pd.NaT, pd.NaT),
])
def test_a_stored_midnight_is_its_date(dtypes, value, keyed):
    got = dtypes.keyed_date(value)
    assert (got is pd.NaT) if keyed is pd.NaT else (got == keyed and type(got) is type(keyed))


@pytest.mark.parametrize("column, to, hint", [
    (pd.Series([1, 2], dtype="int32"), "integers", "df['x'] = df['x'].astype(\"int64\")"),
    (pd.Series([1, None], dtype="Int64"), "integers", "df['x'] = df['x'].astype(\"float64\")"),
    (pd.Series([1, 2 ** 63 - 1], dtype="uint64"), "integers",
     "df['x'] = df['x'].astype(\"int64\")"),
    (pd.Series([1, 2 ** 63], dtype="uint64"), "integers", "df['x'] = df['x'].astype(\"float64\")"),
    (pd.Series([1, 2 ** 63], dtype="uint64").astype("UInt64"), "integers", "df['x'] = df['x'].astype(\"float64\")"),
    (pd.Series([1, 2 ** 63], dtype="uint64").astype("category"), "integers",
     "df['x'] = df['x'].astype(\"float64\")"),
    (pd.Series([1, 2], dtype="int32"), "numbers", "df['x'] = df['x'].astype(\"float64\")"),
    (pd.Series([1, "a"], dtype=object), "numbers",
     "df['x'] = pandas.to_numeric(df['x'], errors=\"coerce\")"),
    (pd.Series([1, "a"], dtype=object), "text", "df['x'] = df['x'].astype(str)"),
    # the numbers of the same instants, a missing one kept missing
    (STAMPS, "numbers", "df['x'] = (pandas.to_datetime(df['x'], utc=True) - pandas.Timestamp(0, tz=\"UTC\")) / pandas.Timedelta(1, \"ns\")"),
    # what is no number: the cast to numbers the next call takes, not to text
    (pd.Series([1 + 2j]), "numbers", "df['x'] = pandas.to_numeric(df['x'].astype(object).map("
     "lambda v: None if pandas.isna(v) else v.real), errors=\"coerce\")"),
    (pd.Series([1 + 2j]), "text", "df['x'] = df['x'].astype(str)"),
    # no cast where to_numeric would leave no value; bytes through their text
    (pd.Series([{1}, {2}]), "numbers", ""),
    (pd.Series([b"a", b"b"]), "numbers", ""),
    (pd.Series([b"1", b"b"]), "numbers", "df['x'] = pandas.to_numeric(df['x'].astype(object).map("
     "lambda v: v.decode(\"utf-8\") if isinstance(v, bytes) else v), errors=\"coerce\")"),
    (pd.Series([{1}, {2}]), "text", "df['x'] = df['x'].astype(str)"),
    # an int past Python's digit limit, which str() refuses: through its Decimal
    (pd.Series([10 ** 5000, "a", True], dtype=object), "text",
     "df['x'] = df['x'].map(lambda v: str(decimal.Decimal(v)) if type(v) is int else str(v))"),
])
def test_the_cast_a_message_gives(dtypes, column, to, hint):
    assert dtypes.cast_hint(column, to) == hint


@pytest.mark.parametrize("column, error", [
    (pd.Series([1, 2], dtype="int32"), None),
    (pd.Series([1.5]).astype("category"), None),
    (pd.Series([True, False]), None),
    (pd.Series([None, None], dtype=object), None),
    (pd.Series(["a", "b"]), "df column 'x' (object) holds texts, but a range selects numbers: "
                            "cast it first: df['x'] = pandas.to_numeric(df['x'], errors=\"coerce\")"),
    (pd.Series(["a", 7, "b"], dtype=object),
     "df column 'x' (object) holds numbers and texts mixed ('a' at position 0 and 7 at position "
     "1), but a range selects numbers"),
    (STAMPS.dt.tz_localize("UTC"), "df column 'x' (datetime64[ns, UTC]) holds dates with a time "
                                   "zone, but a range selects numbers: cast it first: df['x'] = "
                                   "(pandas.to_datetime(df['x'], utc=True) - pandas.Timestamp(0, tz=\"UTC\")) / pandas.Timedelta(1, \"ns\")"),
])
def test_what_is_no_numbers_is_refused_naming_the_column_and_the_cast(dtypes, column, error):
    if error is None:
        assert dtypes.require_numbers(column)
        return
    with pytest.raises(TypeError) as info:
        dtypes.require_numbers(column)
    assert str(info.value).startswith(error)
