"""Numbers and booleans held by pyarrow read as their plain pandas column,
in one pass of pyarrow's: every integer width and sign, booleans, with and
without missing values, in one chunk or several, empty."""
import contextlib

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

INTEGERS = [pa.int8(), pa.int16(), pa.int32(), pa.int64(), pa.uint8(), pa.uint16(), pa.uint32(),
            pa.uint64()]


def held(chunks, arrow_type):
    """A pyarrow-backed Series of the chunks, with labels and a name of its own."""
    array = pd.arrays.ArrowExtensionArray(pa.chunked_array(chunks, type=arrow_type))
    return pd.Series(array, index=pd.RangeIndex(len(array)) * 2 + 7, name="n")


def expected(values, arrow_type):
    """What the plain form holds: the column pandas makes of the same Python
    values. Numbers and booleans in numpy's dtype of their width; with a
    missing value integers as float64 with NaN where float64 holds each
    exactly, as the Python ints otherwise, booleans as objects."""
    numpy_dtype = np.dtype(arrow_type.to_pandas_dtype())
    kind = numpy_dtype.kind
    present = [v for v in values if v is not None]
    if len(present) == len(values):
        return np.array(values, dtype=numpy_dtype)
    if kind != "b" and all(abs(v) < 2 ** 53 for v in present):
        return np.array([np.nan if v is None else v for v in values], dtype="float64")
    return np.array(values, dtype=object)


CASES = []
for arrow_type in INTEGERS:
    top = 2 ** (arrow_type.bit_width - (0 if pa.types.is_unsigned_integer(arrow_type) else 1)) - 1
    CASES += [(arrow_type, [[0, top], [3]]), (arrow_type, [[top, None], [None, 1]])]
CASES += [(pa.bool_(), [[True, False], [True]]), (pa.bool_(), [[True, None], [False]]),
          (pa.int64(), []), (pa.bool_(), [[], []])]


@pytest.mark.parametrize("arrow_type, chunks", CASES,
                         ids=["{}-{}".format(t, i) for i, (t, _) in enumerate(CASES)])
def test_pyarrow_numbers_read_as_their_plain_column(native, arrow_type, chunks):
    dtypes = native.dtypes
    column = held(chunks, arrow_type)
    values = [v for chunk in chunks for v in chunk]
    for _ in range(2):  # the column itself is not changed by a reading
        plain = dtypes.as_keyed_values(column)
        pd.testing.assert_series_equal(
            plain, pd.Series(expected(values, arrow_type), index=column.index, name="n"))
    assert column.dtype == pd.ArrowDtype(arrow_type)


# ---------------------------------------------------------------------------
# Floats with missing values read from pyarrow's buffers; texts
# ---------------------------------------------------------------------------

def sliced(chunks, arrow_type):
    """The chunks as one pyarrow-backed Series, each chunk a slice of a larger
    array (an offset into its buffers, as a filtered table holds them)."""
    parts = [pa.array([chunk[0] if chunk else None] * 3 + chunk + [None], type=arrow_type)
             .slice(3, len(chunk)) for chunk in chunks]
    array = pd.arrays.ArrowExtensionArray(pa.chunked_array(parts, type=arrow_type))
    return pd.Series(array, index=pd.RangeIndex(len(array)) * 2 + 7, name="n")


TEXTS = [["a", None, "é€", ""], ["a", "a" * 40], [None]]
FORMS = [(pa.float64(), [[1.5, None, -0.0], [float("nan"), 2.0]]),
         (pa.float32(), [[1.5, None], [3.25]]),
         (pa.string(), TEXTS), (pa.large_string(), TEXTS), (pa.string(), [[None, None]])]


@pytest.mark.parametrize("arrow_type, chunks", FORMS, ids=[str(t) for t, _ in FORMS])
def test_floats_and_texts_read_as_pyarrow_converts_them(arrow_type, chunks):
    from zerin_halvo_utils import column_forms
    column = sliced(chunks, arrow_type)
    want = pa.chunked_array([pa.array(c, type=arrow_type) for c in chunks], type=arrow_type)
    for _ in range(2):
        got = column_forms.plain_form(column)
        pd.testing.assert_series_equal(
            got, pd.Series(want.to_pandas().to_numpy(), index=column.index, name="n"))
    assert column.dtype == pd.ArrowDtype(arrow_type)


# ---------------------------------------------------------------------------
# Integers with missing values, where a check compares numbers
# ---------------------------------------------------------------------------

BIG = 2 ** 53 + 1  # float64 would make it 2**53


def int_forms(values):
    return {"Int64": pd.Series(values, dtype="Int64"),
            "int64[pyarrow]": pd.Series(values, dtype=pd.ArrowDtype(pa.int64())),
            "uint64[pyarrow]": pd.Series(values, dtype=pd.ArrowDtype(pa.uint64())),
            "int16[pyarrow]": pd.Series([v if v is None or v < 2 ** 15 else None for v in values],
                                        dtype=pd.ArrowDtype(pa.int16()))}


@pytest.mark.parametrize("values", [[3, None, 2 ** 53 - 1, 0], [None, None], [BIG, None, 3]],
                         ids=["exact", "all-missing", "beyond-2**53"])
def test_integers_with_missing_values_are_read_as_exact_numbers(values):
    """Read as float64 with NaN where float64 holds every value exactly, as
    their exact Python ints otherwise: no value read changes."""
    from zerin_halvo_utils import column_forms
    for name, column in int_forms(values).items():
        got = column_forms.plain_form(column)
        held = column.to_numpy(dtype=object, na_value=None)
        assert got.index.equals(column.index) and got.name == column.name
        if max((abs(v) for v in held if v is not None), default=0) < 2 ** 53:
            assert got.dtype == np.float64, name
            assert [None if np.isnan(v) else v for v in got] == list(held), name
        else:
            assert got.dtype == object, name
            assert [None if pd.isna(v) else v for v in got] == list(held), name


EDGES = {"int64": [0, 1, -1, 2 ** 51 - 1, -2 ** 51, 2 ** 51, -2 ** 51 - 1, 2 ** 53 - 1, 2 ** 53 + 1,
                   2 ** 63 - 1, -2 ** 63],
         "uint64": [0, 1, 2 ** 51, 2 ** 52 - 1, 2 ** 52, 2 ** 53 - 1, 2 ** 53 + 1, 2 ** 64 - 1],
         "int32": [0, -1, 2 ** 31 - 1, -2 ** 31], "float64": [0.5, -0.0, np.inf, -1e300, np.nan],
         "float32": [0.5, -0.0, np.inf, np.nan]}


@pytest.mark.parametrize("type_name", list(EDGES))
def test_numbers_with_missing_values_read_from_any_offset(type_name):
    """Seeded cases: values at the edges of what float64 holds exactly, about
    a third missing, whatever the data buffer holds under a missing value
    (pyarrow keeps masked numbers), slices starting at every bit of a
    bitmap byte and chunks of any length, read twice: each value as Python
    reads it, NaN where missing, as Python ints when one is not exact."""
    from zerin_halvo_utils import column_forms
    rng = np.random.default_rng(53)
    numpy_type = np.dtype(type_name)
    pool = np.array(EDGES[type_name] + [3, 7, 100], dtype=numpy_type)
    for _ in range(60):
        chunks, held = [], []
        for _ in range(rng.integers(1, 4)):
            start, length = int(rng.integers(0, 9)), int(rng.integers(0, 40))
            data = rng.choice(pool, start + length)
            mask = rng.random(start + length) < 0.3
            chunks.append(pa.array(data, mask=mask).slice(start, length))
            held += [None if m else v.item() for v, m in zip(data[start:], mask[start:])]
        column = pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(chunks, type=chunks[0].type)))
        present = [v for v in held if v is not None]
        exact = numpy_type.kind == "f" or all(abs(v) < 2 ** 53 for v in present)
        for _ in range(2):
            got = column_forms.plain_form(column)
            if len(present) == len(held):
                want = np.array(held, dtype=numpy_type)
            elif exact:
                want = np.array([np.nan if v is None else v for v in held],
                                dtype=numpy_type if numpy_type.kind == "f" else np.float64)
            else:
                want = np.array(held, dtype=object)
            np.testing.assert_array_equal(got.to_numpy(), want)
            assert got.dtype == want.dtype
            if want.dtype.kind == "f":
                assert (np.signbit(got.to_numpy()) == np.signbit(want)).all()


def in_place_checks():
    """The online range (two ranges) and distribution checks of column x,
    with the stand-in's outside rules."""
    from service.core.constraints.rostabel import NumericRangeConstraint
    from service.core.constraints.tivernon import NumericDistributionConstraint
    from service.core.constraints.util import is_distribution_outlier, is_min_max_outlier
    ranges = [{"min": -5, "max": 10.5}, {"min": 20, "max": 2 ** 52}]
    distribution = {"name": "norm", "parameters": [0.0, 1.0], "p_value": 0.5, "lower": -2.5,
                    "upper": 2 ** 53}
    range_check = NumericRangeConstraint()
    range_check.from_json({"id": "c", "kind": "single_column", "columns": ["x"],
                           "content": {"ranges": ranges}})
    distribution_check = NumericDistributionConstraint()
    distribution_check.from_json({"id": "c", "kind": "single_column", "columns": ["x"],
                                  "content": {"distribution": distribution}})
    return [(range_check, lambda v: all(is_min_max_outlier(v, col_min=r["min"], col_max=r["max"])
                                        for r in ranges)),
            (distribution_check, lambda v: bool(is_distribution_outlier(v, distribution)))]


@pytest.mark.parametrize("type_name", ["int64", "uint64", "int32", "float64", "float32"])
def test_checks_read_pyarrow_numbers_with_missing_values_in_place(type_name):
    """The online range and distribution checks leave out the rows a
    pyarrow-backed column misses, whatever its buffer holds in their slots
    (here numbers both checks flag), in a slice of one chunk or in several
    chunks, over stretches of whole numbers within 2**51 of zero and
    stretches past it: each other row flagged exactly when the outside test
    finds it outside, the column unchanged, twice in a row."""
    rng = np.random.default_rng(7)
    numpy_type = np.dtype(type_name)
    big = 2 ** 60 if type_name in ("int64", "uint64") else 1e6
    pool = np.array([0, 3, 11, 15, 25, 2 ** 20, big], dtype=numpy_type)
    if numpy_type.kind in "if":
        pool = np.append(pool, np.array([-3, -7], dtype=numpy_type))
    n = 9000 + 13
    data = rng.choice(pool[:-1], n + 5)
    data[5 + 4096 * 1 + 17] = big  # one stretch holding a number past 2**51
    mask = rng.random(n + 5) < 0.1
    data[mask] = pool[-1]  # what a missing slot holds is flagged when read
    sliced = pa.array(data, mask=mask).slice(5, n)
    forms = {"one chunk": pa.chunked_array([sliced]),
             "chunks": pa.chunked_array([sliced.slice(0, 100), sliced.slice(100)])}
    held = [None if m else v.item() for v, m in zip(data[5:], mask[5:])]
    for form, arrow in forms.items():
        payload = pd.DataFrame({"x": pd.arrays.ArrowExtensionArray(arrow), "scoring_id": range(n)})
        before = payload["x"].copy()
        for check, outside in in_place_checks():
            want = [v is not None and outside(v) for v in held]
            for _ in range(2):
                result = pd.DataFrame({"scoring_id": range(n), "c": 0})
                check.check_violations(payload, result)
                assert list(result["c"] == 1) == want, (form, type(check).__name__)
        pd.testing.assert_series_equal(payload["x"], before)


def test_the_online_range_flags_a_whole_number_past_2_53_by_its_exact_value():
    from service.core.constraints.rostabel import NumericRangeConstraint
    c = NumericRangeConstraint()
    c.from_json({"id": "c", "kind": "single_column", "columns": ["x"],
                 "content": {"ranges": [{"min": 0, "max": 2 ** 53}]}})
    for name, column in int_forms([1, None, BIG, 2 ** 53]).items():
        if name == "int16[pyarrow]":
            continue
        payload = pd.DataFrame({"x": column, "scoring_id": range(4)})
        result = pd.DataFrame({"scoring_id": range(4), "c": 0})
        for _ in range(2):
            c.check_violations(payload, result)
            assert result["c"].tolist() == [0, 0, 1, 0], name


# ---------------------------------------------------------------------------
# Missing values of pyarrow-backed columns told by their validity bitmaps
# ---------------------------------------------------------------------------

NULL_FORMS = [(pa.int64(), [[1, None, 5], [None], [2, 1, None]]),
              (pa.float64(), [[1.0, None, float("nan")], [5.0, None]]),
              (pa.string(), [["1", None, "x"], [None, "2"]]),
              (pa.null(), [[None, None], [None]]),
              (pa.int64(), [[1, 2], [5]])]


@pytest.mark.parametrize("arrow_type, chunks", NULL_FORMS,
                         ids=["{}-{}".format(t, i) for i, (t, _) in enumerate(NULL_FORMS)])
def test_batch_checks_leave_out_the_rows_pyarrow_marks_missing(arrow_type, chunks):
    from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
    from zerin_halvo_utils.warnings import ZerinHalvoWarning
    c = CategoricalDistributionConstraint()
    c.from_json({"id": "c", "kind": "single_column", "columns": ["n"],
                 "content": {"frequency_distribution": {"1": 3, "2": 4, "1.0": 2}}})
    column = sliced(chunks, arrow_type)
    plain = pd.Series(column.array.to_numpy(dtype=object), index=column.index, name="n")
    plain = plain.where(~column.isna().to_numpy(), None)  # NaN of pyarrow is a value, not missing
    flags = []
    for payload in (column, plain, column):  # the column read twice, unchanged
        result = pd.DataFrame(0, index=column.index, columns=["c"])
        with (pytest.warns(ZerinHalvoWarning, match="holds no value") if arrow_type == pa.null()
              else contextlib.nullcontext()):
            c.check_violations(payload.to_frame(), result)
        flags.append(list(result["c"]))
    assert flags[0] == flags[1] == flags[2]
    assert column.dtype == pd.ArrowDtype(arrow_type)


# ---------------------------------------------------------------------------
# Columns in several chunks, as a parquet file is read, checked as one
# ---------------------------------------------------------------------------

def chunk_forms(values, mask, arrow_type, size=0):
    """The rows 3..len-8 of pyarrow's array of `values` (None where `mask`),
    in one chunk and cut into chunks of `size` + 1 to 9 rows starting at each
    of the eight bits of a bitmap byte: every chunk a slice of the array at
    its own offset, so that chunk boundaries fall at every position mod 8."""
    whole = pa.array(values, mask=mask, type=arrow_type)
    n = len(whole) - 11
    forms = {"one chunk": pa.chunked_array([whole.slice(3, n)])}
    for shift in range(8):
        start, pieces = 3, []
        lengths = [size + k for k in (shift + 1, 8, 9, 1, 7, 16, 2, 3, 5)]
        while start < 3 + n:
            length = min(lengths[len(pieces) % len(lengths)], 3 + n - start)
            pieces.append(whole.slice(start, length))
            start += length
        forms["chunks from bit {}".format(shift)] = pa.chunked_array(pieces, type=arrow_type)
    return forms


def keyed_checks():
    """(name, constraint, is online, target column) of the online range,
    distribution and categorical-numeric distribution, and the batch
    categorical distribution and categorical-numeric range, over source s
    (texts) and target x."""
    from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
    from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
    from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
    (range_check, _), (distribution_check, _) = in_place_checks()
    bounds = {"name": "norm", "parameters": [0.0, 1.0], "p_value": 0.5}
    pair = {"source_column": "s", "target_column": "x"}

    def stored(kind, columns, content):
        c = kind()
        c.from_json({"id": "c", "kind": ["single_column", "two_column"][len(columns) - 1],
                     "columns": columns, "content": content})
        return c

    catnum = stored(CategoricalNumericDistributionConstraint, ["s", "x"],
                    dict(pair, distribution={"a": dict(bounds, lower=-3, upper=11),
                                             "b": dict(bounds, lower=0, upper=2 ** 40)}))
    distribution = stored(CategoricalDistributionConstraint, ["x"],
                          {"frequency_distribution": {"3": 2, "11": 4, "-7": 1}})
    ranges = stored(CategoricalNumericRangeConstraint, ["s", "x"],
                    dict(pair, ranges={"a": [{"min": -3, "max": 12, "count": 2}],
                                       "b": [{"min": 0, "max": 20, "count": 2}]}))
    return [("online range", range_check, True), ("online distribution", distribution_check, True),
            ("online categorical-numeric", catnum, True),
            ("batch categorical distribution", distribution, False),
            ("batch categorical-numeric range", ranges, False)]


def flags_of(check, online, payload, ids):
    """The check's flags of `payload`, run twice into fresh result frames
    (whose scoring ids are `ids`): the same both times."""
    runs = []
    for _ in range(2):
        if online:
            result = pd.DataFrame({"scoring_id": ids, "c": np.zeros(len(payload), dtype=np.int64)})
        else:
            result = pd.DataFrame(0, index=payload.index, columns=["c"])
        check.check_violations(payload, result)
        runs.append(result["c"].tolist())
    assert runs[0] == runs[1]
    return runs[0]


@pytest.mark.parametrize("type_name, nans", [("int64", False), ("int32", False), ("float64", False),
                                             ("float32", False), ("float64", True), ("float32", True)])
def test_chunked_columns_get_the_flags_of_one_chunk(type_name, nans):
    """Every keyed check of a payload whose columns (the checked numbers, a
    source of texts, the scoring ids of the payload and of the result frame)
    come in chunks starting at every bit of a bitmap byte, with nulls in
    each, NaN values held as values, and numbers every check flags in the
    slots of missing rows, gives the flags of the same column in one chunk;
    without a NaN value, the flags of the plain numpy column too. The
    columns are left as they were."""
    rng = np.random.default_rng(59)
    numpy_type = np.dtype(type_name)
    n = 150
    pool = np.array([3, 11, -7, 0, 15, 25, 10 ** 6], dtype=numpy_type)
    data = rng.choice(pool, n)
    mask = rng.random(n) < 0.15
    data[mask] = 10 ** 6  # what a missing slot holds is flagged if read
    texts = np.array(rng.choice(["a", "b", "c"], n), dtype=object)
    text_mask = rng.random(n) < 0.1
    if nans:
        data[(rng.random(n) < 0.1) & ~mask] = np.nan
    numbers = chunk_forms(data, mask, pa.from_numpy_dtype(numpy_type))
    sources = chunk_forms(texts, text_mask, pa.string())
    ids = chunk_forms(np.arange(n, dtype=np.int64) * 3, None, pa.int64())
    kept = slice(3, n - 8)
    plain = pd.DataFrame({"x": np.where(mask, np.nan, data)[kept],
                          "s": np.where(text_mask, None, texts)[kept],
                          "scoring_id": np.arange(n)[kept] * 3})
    for name, check, online in keyed_checks():
        frames = {form: pd.DataFrame({"x": pd.arrays.ArrowExtensionArray(numbers[form]),
                                      "s": pd.arrays.ArrowExtensionArray(sources[form]),
                                      "scoring_id": pd.arrays.ArrowExtensionArray(ids[form])})
                  for form in numbers}
        before = {form: frame.copy() for form, frame in frames.items()}
        want = flags_of(check, online, frames["one chunk"], frames["one chunk"]["scoring_id"].array)
        assert sum(want) > 0, name
        if not nans:
            assert flags_of(check, online, plain, plain["scoring_id"].to_numpy()) == want, name
        for form, frame in frames.items():
            assert flags_of(check, online, frame, frame["scoring_id"].array) == want, (name, form)
            pd.testing.assert_frame_equal(frame, before[form])


@pytest.mark.parametrize("order", ["consecutive", "stepped", "shuffled", "repeated", "few"])
def test_chunked_scoring_ids_flag_the_rows_of_numpy_ids(order):
    """Scoring ids in pyarrow chunks (the payload's, the result frame's, or
    both, chunk boundaries at every bit of a bitmap byte, the result frame's
    rows in another order than the payload's) flag the result rows that the
    same ids held by numpy flag, run after run: ids one apart, in steps, in
    no order, repeated, and results holding a few ids only."""
    (check, _), _ = in_place_checks()
    rng = np.random.default_rng(11)
    n = 300
    ids = {"consecutive": np.arange(n) + 2 ** 40, "stepped": np.arange(n) * 7 - 50,
           "shuffled": rng.permutation(n) * 5, "repeated": rng.integers(0, 40, n),
           "few": np.arange(n)}[order].astype(np.int64)
    x = rng.choice(np.array([0, 3, 11, 15, 25]), n)
    result_ids = ids[rng.permutation(n)] if order != "few" else ids[:9]
    payload_forms = chunk_forms(np.concatenate([[0] * 3, ids, [0] * 8]), None, pa.int64())
    result_forms = chunk_forms(np.concatenate([[0] * 3, result_ids, [0] * 8]), None, pa.int64())

    def flags(payload_ids, ids_of_result):
        payload = pd.DataFrame({"x": x[:n], "scoring_id": payload_ids})
        result = pd.DataFrame({"scoring_id": ids_of_result, "c": 0})
        check.check_violations(payload, result)
        return result["c"].tolist()

    want = flags(ids, result_ids)
    assert 0 < sum(want) < len(result_ids) or order == "few"
    for form in payload_forms:
        payload_ids = pd.arrays.ArrowExtensionArray(payload_forms[form])
        ids_of_result = pd.arrays.ArrowExtensionArray(result_forms[form])
        for _ in range(2):
            assert flags(payload_ids, result_ids) == want, form
            assert flags(ids, ids_of_result) == want, form
            assert flags(payload_ids, ids_of_result) == want, form


@pytest.mark.parametrize("type_name, nans", [("int64", False), ("uint32", False), ("float64", False),
                                             ("float32", True)])
def test_large_chunks_read_one_by_one_get_the_flags_of_one_chunk(type_name, nans):
    """The online range and distribution read a column in chunks of many rows
    (as a parquet file's row groups) chunk by chunk where they lie: with
    nulls, NaN values held as values, and numbers both checks flag in the
    slots of missing rows, the flags of the column in one chunk, and of the
    plain column when no NaN value is held, twice in a row."""
    rng = np.random.default_rng(5)
    numpy_type = np.dtype(type_name)
    n = 3 * 16400 + 11
    pool = np.array([0, 3, 11, 15, 25, 2 ** 20], dtype=numpy_type)
    if numpy_type.kind != "u":
        pool = np.append(pool, np.array([-3, -7], dtype=numpy_type))
    data = rng.choice(pool, n)
    mask = rng.random(n) < 0.05
    data[mask] = 10 ** 6 if numpy_type.kind != "f" else np.nan
    data[-9000:][mask[-9000:]] = 12  # flagged by the range if read
    if nans:
        data[(rng.random(n) < 0.05) & ~mask] = np.nan
    forms = chunk_forms(data, mask, pa.from_numpy_dtype(numpy_type), size=16384)
    assert all(forms[f].num_chunks >= 3 for f in forms if f != "one chunk")
    plain = pd.DataFrame({"x": np.where(mask, np.nan, data)[3:n - 8], "scoring_id": range(n - 11)})
    held = [bytes(c.buffers()[1]) for c in forms["chunks from bit 3"].chunks]
    for check, _ in in_place_checks():
        frames = {form: pd.DataFrame({"x": pd.arrays.ArrowExtensionArray(arrow),
                                      "scoring_id": range(n - 11)}) for form, arrow in forms.items()}
        want = flags_of(check, True, frames["one chunk"], np.arange(n - 11))
        assert sum(want) > 0 or numpy_type.kind == "u"  # no unsigned number lies below -2.5
        if not nans:
            assert flags_of(check, True, plain, np.arange(n - 11)) == want
        for form, frame in frames.items():
            assert flags_of(check, True, frame, np.arange(n - 11)) == want, form
    # pyarrow's buffers, read where they lie, are not written (missing slots included).
    assert [bytes(c.buffers()[1]) for c in forms["chunks from bit 3"].chunks] == held


@pytest.mark.parametrize("type_name, nans", [("int64", False), ("float64", False), ("float64", True),
                                             ("float32", True)])
def test_large_chunks_of_a_categorical_numeric_target_get_the_flags_of_one_chunk(type_name, nans):
    """The online categorical-numeric check reads a target in chunks of many
    rows where they lie, each key's rows running over the chunk boundaries:
    chunks of uneven sizes, nulls in some chunks only (numbers the check
    flags in their slots), NaN held as values; keys holding most rows (one
    pass over the chunks) and a key of a rare value alone (its rows read on
    their own): the flags of the target in one chunk, and of the plain
    column when no NaN is held, twice in a row, pyarrow's buffers left as
    they were."""
    from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
    rng = np.random.default_rng(23)
    numpy_type = np.dtype(type_name)
    sizes = [20000, 9001, 31000, 16384, 12001]
    n, ends = sum(sizes), np.cumsum(sizes)
    data = rng.choice(np.array([0, 3, 11, 15, 25, -7, 2 ** 20], dtype=numpy_type), n)
    mask = np.zeros(n, dtype=bool)
    for chunk in (1, 3):  # nulls in the second and fourth chunks only
        mask[ends[chunk - 1]:ends[chunk]] = rng.random(sizes[chunk]) < 0.1
    data[mask] = 10 ** 6  # flagged by every key if read
    if nans:
        data[(rng.random(n) < 0.05) & ~mask] = np.nan
    source = rng.choice(np.array(["a", "b", "rare"], dtype=object), n, p=[0.6, 0.39, 0.01])
    whole = pa.array(data, mask=mask)
    forms = {"one chunk": pa.chunked_array([whole]),
             "chunks": pa.chunked_array([whole.slice(end - size, size) for end, size in zip(ends, sizes)])}
    held = [bytes(c.buffers()[1]) for c in forms["chunks"].chunks]
    plain = pd.DataFrame({"s": source, "x": np.where(mask, np.nan, data), "scoring_id": range(n)})

    def check(keys):
        bounds = {"a": (-3, 11), "b": (0, 20), "rare": (0, 5)}
        c = CategoricalNumericDistributionConstraint()
        c.from_json({"id": "c", "kind": "two_column", "columns": ["s", "x"],
                     "content": {"source_column": "s", "target_column": "x",
                                 "distribution": {k: {"name": "norm", "parameters": [0.0, 1.0],
                                                      "p_value": 0.5, "lower": bounds[k][0],
                                                      "upper": bounds[k][1]} for k in keys}}})
        return c

    for keys in (["a", "b"], ["rare"]):
        frames = {form: pd.DataFrame({"s": source, "x": pd.arrays.ArrowExtensionArray(arrow),
                                      "scoring_id": range(n)}) for form, arrow in forms.items()}
        want = flags_of(check(keys), True, frames["one chunk"], np.arange(n))
        assert sum(want) > 0
        if not nans:
            assert flags_of(check(keys), True, plain, np.arange(n)) == want, keys
        assert flags_of(check(keys), True, frames["chunks"], np.arange(n)) == want, keys
    assert [bytes(c.buffers()[1]) for c in forms["chunks"].chunks] == held


@pytest.mark.parametrize("arrow_type", [pa.int64(), pa.uint8(), pa.int16(), pa.float32(), pa.float64()])
def test_batch_checks_of_kept_pyarrow_rows_flag_as_the_rows_alone(arrow_type):
    """The batch keyed checks read the rows the null filter keeps of a
    pyarrow column of numbers (in chunks of every offset, nulls in it and in
    the other column, NaN held as a value) as the same rows handed without
    the dropped ones (pyarrow's own filter): the same flags, twice in a row,
    the payload left as it was."""
    rng = np.random.default_rng(17)
    n = 160
    values = rng.choice(np.array([3, 11, 7, 0, 15, 2], dtype=arrow_type.to_pandas_dtype()), n)
    mask = rng.random(n) < 0.2
    values[mask] = 11  # a key the checks meet, were a missing slot read
    if pa.types.is_floating(arrow_type):
        values[(rng.random(n) < 0.15) & ~mask] = np.nan
    texts = np.array(rng.choice(["a", "b"], n), dtype=object)
    text_mask = rng.random(n) < 0.1
    numbers = chunk_forms(values, mask, arrow_type)
    sources = chunk_forms(texts, text_mask, pa.string())
    for name, check, online in keyed_checks():
        if online:
            continue
        for form in numbers:
            frame = pd.DataFrame({"x": pd.arrays.ArrowExtensionArray(numbers[form]),
                                  "s": pd.arrays.ArrowExtensionArray(sources[form])})
            before = frame.copy()
            columns = list(check.columns)
            alone = frame[columns].dropna().reset_index(drop=True)
            want = flags_of(check, False, alone, None)
            got = flags_of(check, False, frame, None)
            kept = frame[columns].notna().all(axis=1).to_numpy()
            assert [f for f, k in zip(got, kept) if k] == want, (name, form)
            assert sum(want) > 0, (name, form)
            pd.testing.assert_frame_equal(frame, before)
