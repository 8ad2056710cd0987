"""Texts held by pyarrow (string, large_string, a dictionary of either, pandas'
string[pyarrow]) meet stored keys in every keyed check exactly as the object
column of the same texts does, read from pyarrow's buffers: chunks, slices,
missing values, empty and non-ASCII texts, texts that spell numbers or dates."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint

CHUNKS = [["a", None, "é€", "", "1", "1.0"],
          ["2024-01-02", "None", "nan", "<NA>", "東京" * 3, "a" * 40],
          [None, "a", "b", "1"]]
KEYS = ["a", "é€", "", "1", "2024-01-02 00:00:00", "None", "nan", "<NA>", "東京" * 3, "zz"]


def sliced_chunks(chunks, arrow_type):
    """Each chunk a slice of a larger array: an offset into its buffers."""
    return [pa.array(["pad"] * 3 + chunk + ["tail"], type=arrow_type).slice(3, len(chunk))
            for chunk in chunks]


def dictionary_chunks(chunks, index_type, value_type, missing_entry=False):
    """Each chunk a slice of a dictionary array of its own dictionary (unused
    entries among them), indices of `index_type`; with `missing_entry`, a
    missing value is a row pointing at a missing entry of the dictionary."""
    out = []
    for chunk in chunks:
        entries = ["unused", None if missing_entry else "unused too"] + sorted(
            {v for v in chunk if v is not None})
        indices = [(1 if missing_entry else None) if v is None else entries.index(v) for v in chunk]
        whole = pa.DictionaryArray.from_arrays(pa.array([0] + indices + [1], type=index_type),
                                               pa.array(entries, type=value_type))
        out.append(whole.slice(1, len(chunk)))
    return out


def arrow_series(arrays, arrow_type):
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(arrays, type=arrow_type)))


def string_series(arrays):
    return pd.Series(pd.arrays.ArrowStringArray(pa.chunked_array(arrays, type=pa.string())))


# (form, column of CHUNKS' texts, the object that column's plain reading holds
# where a value is missing: pyarrow's conversion gives None for its texts and
# a category, NaN, for a dictionary; pandas' string dtype its NA)
FORMS = [
    ("string", arrow_series(sliced_chunks(CHUNKS, pa.string()), pa.string()), None),
    ("large_string", arrow_series(sliced_chunks(CHUNKS, pa.large_string()), pa.large_string()),
     None),
    ("dictionary<int8, string>",
     arrow_series(dictionary_chunks(CHUNKS, pa.int8(), pa.string()),
                  pa.dictionary(pa.int8(), pa.string())), np.nan),
    ("dictionary<uint32, large_string>",
     arrow_series(dictionary_chunks(CHUNKS, pa.uint32(), pa.large_string()),
                  pa.dictionary(pa.uint32(), pa.large_string())), np.nan),
    ("string[pyarrow]", string_series(sliced_chunks(CHUNKS, pa.string())), pd.NA),
]
# pyarrow's own conversion refuses a dictionary with a missing entry in
# several chunks ("Cannot yet unify dictionaries with nulls"): such a row is
# a missing value, as a row that names no entry is.
MISSING_ENTRY = ("dictionary with a missing entry",
                 arrow_series(dictionary_chunks(CHUNKS, pa.int16(), pa.string(), True),
                              pa.dictionary(pa.int16(), pa.string())), np.nan)


def plain(missing):
    texts = [missing if v is None else v for chunk in CHUNKS for v in chunk]
    return pd.Series(texts, dtype=object)


def payload_of(source, target):
    n = len(source)
    return pd.DataFrame({"s": source, "t": target, "scoring_id": np.arange(n)})


def distribution(payload, direct):
    c = CategoricalDistributionConstraint()
    c.from_json({"id": "d", "kind": "single_column", "columns": ["s"],
                 "content": {"frequency_distribution": {k: 3 for k in KEYS}}})
    result = pd.DataFrame({"d": False}, index=payload.index)
    (c._check_violations if direct else c.check_violations)(payload, result)
    return list(result["d"])


def ranges(payload, direct):
    c = CategoricalNumericRangeConstraint()
    c.from_json({"id": "r", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t",
                             "ranges": {k: [{"min": 0, "max": 1, "count": 1}] for k in KEYS}}})
    payload = payload.assign(t=np.arange(len(payload)) % 3 * 1.0)  # 2 is outside every range
    result = pd.DataFrame({"r": False}, index=payload.index)
    (c._check_violations if direct else c.check_violations)(payload, result)
    return list(result["r"])


def pairs(payload, direct):
    c = CatCatDistributionConstraint()
    c.from_json({"id": "p", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t", "rare_combinations": [
                     {"source_value": k, "target_values": KEYS[::-1] + [1, True]}
                     for k in KEYS + [1, True]]}})
    result = pd.DataFrame({"p": False}, index=payload.index)
    (c._check_violations if direct else c.check_violations)(payload, result)
    return list(result["p"])


def online(payload, direct):
    c = CategoricalNumericDistributionConstraint()
    c.from_json({"id": "o", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t", "distribution": {
                     k: {"name": "uniform", "parameters": [0, 1], "p_value": 1.0, "lower": 0,
                         "upper": 1} for k in KEYS + [1, True]}}})
    payload = payload.assign(t=np.arange(len(payload)) % 3 * 1.0)  # 2 is an outlier
    result = pd.DataFrame({"scoring_id": np.arange(len(payload)), "o": 0})
    (c._check_violations if direct else c.check_violations)(payload, result)
    return list(result["o"])


KINDS = {"distribution": distribution, "range": ranges, "pair": pairs, "online": online}


@pytest.mark.parametrize("form, column, missing", FORMS + [MISSING_ENTRY],
                         ids=[f[0] for f in FORMS + [MISSING_ENTRY]])
@pytest.mark.parametrize("kind", list(KINDS))
def test_pyarrow_texts_meet_keys_as_their_object_column(form, column, missing, kind):
    check = KINDS[kind]
    before = column.copy()
    object_column = plain(missing)
    # The pair check reads its target as keys too: the same form on both sides.
    target = column if kind == "pair" else 0.0
    object_target = object_column if kind == "pair" else 0.0
    # The null filter's road, and every row to the check. pandas' null test of
    # a pyarrow column looks at the rows' validity only: a row naming a
    # missing entry of its dictionary is kept there, and read as missing.
    roads = (True,) if form == MISSING_ENTRY[0] else (False, True)
    for direct in roads:
        want = check(payload_of(object_column, object_target), direct)
        for _ in range(2):  # nothing kept from one check changes the next
            assert check(payload_of(column, target), direct) == want, (form, direct)
    assert any(want) and not all(want)
    pd.testing.assert_series_equal(column, before)


def test_a_texts_column_of_one_chunk_of_many_rows_meets_keys_as_objects():
    rng = np.random.default_rng(5)
    texts = np.array(["k{}".format(i) for i in range(300)], dtype=object)[rng.integers(0, 300, 20000)]
    texts[::97] = None
    forms = [arrow_series([pa.array(texts, type=pa.string())], pa.string()),
             arrow_series([pa.array(texts).dictionary_encode()], pa.dictionary(pa.int32(), pa.string()))]
    for column, missing in zip(forms, (None, np.nan)):
        object_column = pd.Series([missing if v is None else v for v in texts], dtype=object)
        for check in KINDS.values():
            for direct in (False, True):
                assert check(payload_of(column, 0.0), direct) == \
                    check(payload_of(object_column, 0.0), direct)


def broken_offsets():
    """A string array whose first text ends past its data buffer (the offsets
    pyarrow checks when it builds the array, the first and the last, are
    right)."""
    offsets = pa.py_buffer(np.array([0, 50, 1, 2], dtype=np.int32).tobytes())
    return pa.Array.from_buffers(pa.string(), 3, [None, offsets, pa.py_buffer(b"ab")])


def broken_indices():
    """A dictionary array whose index names no entry of its dictionary."""
    return pa.DictionaryArray.from_arrays(pa.array([0, 7], type=pa.int32()), pa.array(["a"]),
                                          safe=False)


@pytest.mark.parametrize("array, words", [(broken_offsets(), "offsets lie outside its data"),
                                          (broken_indices(), "index lies outside its dictionary")])
@pytest.mark.parametrize("kind", list(KINDS))
def test_buffers_that_point_outside_their_data_are_refused(array, words, kind):
    column = pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array([array])))
    with pytest.raises(ValueError, match=words):
        KINDS[kind](payload_of(column, column if kind == "pair" else 0.0), True)


def test_a_column_changed_in_place_is_read_again():
    column = arrow_series(sliced_chunks(CHUNKS, pa.string()), pa.string())
    payload = payload_of(column, 0.0)
    first = distribution(payload, True)
    assert not first[0] and first[5]  # "a" is a key, "1.0" is none
    payload.loc[0, "s"] = "1.0"
    payload.loc[5, "s"] = "a"
    again = distribution(payload, True)
    assert again[0] and not again[5]
    assert again[1:5] + again[6:] == first[1:5] + first[6:]


def test_the_texts_kept_between_checks_go_with_their_column():
    import gc
    before = pa.total_allocated_bytes()
    texts = pa.array(["text {}".format(i % 5000) for i in range(200000)], type=pa.string())
    payload = payload_of(arrow_series([texts], pa.string()), 0.0)
    del texts
    held = pa.total_allocated_bytes()
    assert held > before + 1_000_000
    for check in KINDS.values():
        check(payload, True)
        check(payload, False)
    del payload
    gc.collect()
    assert pa.total_allocated_bytes() <= before + 100_000
