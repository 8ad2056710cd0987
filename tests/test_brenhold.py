"""The one-pass learner: partition records, the four constraint-building
operations, pickling and a real Spark partition map."""
import copy
import json
import logging
import pickle
import warnings

import cloudpickle
import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.drift.batch.constraints.brenhold import UnifiedConstraintLearner
from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.util.constants import ColumnType, ConstraintName
from zerin_halvo_utils.drift.batch.util.constraint_utils import get_constraint_id
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from helpers import run_python

LOGGER = "zerin_halvo_utils.drift.batch.constraints.brenhold"
NAN = float("nan")
INF = float("inf")


def numeric(name):
    return DataColumn(name, ColumnType.NUMERIC_CONTINUOUS)


def learner(columns=("c", "d", "x", "y", "x_buckets", "y_buckets"),
            bucket_columns=("x_buckets", "y_buckets"),
            buckets=None, cats=("c", "d"), categories=None, targets=("x", "y"),
            pairs=(("c", "d"),)):
    return UnifiedConstraintLearner(
        columns=list(columns), bucket_columns=list(bucket_columns),
        buckets=buckets if buckets is not None else {"x": [(0, 1), (1, 2), (2, 3)],
                                                     "y": [(10, 11.5), (11.5, 13)]},
        categorical_columns=list(cats),
        categorical_categories=categories if categories is not None else {"c": ["a", "b"],
                                                                          "d": [1, 2]},
        numerical_range_columns=[numeric(t) for t in targets],
        catcat_distribution_columns=[tuple(p) for p in pairs])


# c: text category, d: int category with a null, x: float target, y: int
# target with a null; x's bucket 3.0 is the not-a-number bucket.
ROWS = [
    ("a", 1, 0.5, 10, 0.0, 0.0),
    ("b", None, 1.5, 12, 1.0, 1.0),
    ("a", 2, 2.5, None, 2.0, None),
    ("a", 1, NAN, 11, 3.0, 0.0),
    ("z", 1, 0.7, 12, 0.0, 1.0),
    (None, 2, 0.2, 12, 0.0, 1.0),
]


def records(kind, result):
    return [r[kind] for r in result if kind in r]


def rng(lo, hi, n):
    return {"min": lo, "max": hi, "count": n}


# --- construction and transport ----------------------------------------------

def test_constructor_stores_callers_objects_in_order():
    args = dict(columns=["a"], bucket_columns=[], buckets={}, categorical_columns=["a"],
                categorical_categories={}, numerical_range_columns=[], catcat_distribution_columns=[])
    obj = UnifiedConstraintLearner(**args)
    assert list(vars(obj)) == ["columns", "bucket_columns", "buckets", "cat_columns",
                               "categorical_categories", "num_range_columns",
                               "catcat_distribution_columns"]
    assert obj.columns is args["columns"] and obj.cat_columns is args["categorical_columns"]
    assert obj(iter([])) == []
    with pytest.raises(TypeError):
        UnifiedConstraintLearner(["a"], [], {}, [], {}, [])
    with pytest.raises(TypeError):
        obj()


def test_import_needs_neither_spark_nor_row_chunking():
    code = ("import sys, zerin_halvo_utils.drift.batch.constraints.brenhold; "
            "print(sorted(m for m in ('pyspark', 'more_itertools') if m in sys.modules))")
    out = run_python(code, 300, check=True)
    assert out.stdout.strip() == "[]"


@pytest.mark.parametrize("dumps", [pickle.dumps, cloudpickle.dumps])
def test_pickles_with_its_columns_and_computes_the_same(dumps):
    obj = learner()
    back = pickle.loads(dumps(obj))
    assert type(back) is UnifiedConstraintLearner
    assert [c.name for c in back.num_range_columns] == ["x", "y"]
    assert isinstance(back.num_range_columns[0], DataColumn)
    assert back(iter(ROWS)) == obj(iter(ROWS))


# --- partition records --------------------------------------------------------

def test_partition_records_of_one_chunk():
    result = learner()(iter(ROWS))
    assert [next(iter(r)) for r in result] == ["rostabel"] * 2 + ["lorvane"] * 4 + ["mirrowen"]
    assert all(len(r) == 1 for r in result)

    # Bucket counts as pandas writes them: float indexes, ascending; the
    # not-a-number bucket 3.0 is carried like any other index.
    assert records("rostabel", result) == [
        '[{"x_buckets":0.0,"counts":3},{"x_buckets":1.0,"counts":1},'
        '{"x_buckets":2.0,"counts":1},{"x_buckets":3.0,"counts":1}]',
        '[{"y_buckets":0.0,"counts":2},{"y_buckets":1.0,"counts":3}]']

    lorvane = records("lorvane", result)
    assert [list(r) for r in lorvane] == [["source_column", "ranges", "target_column", "is_integer"]] * 4
    assert [(r["source_column"], r["target_column"]) for r in lorvane] == [
        ("c", "x"), ("c", "y"), ("d", "x"), ("d", "y")]
    # "z" is not frequent; the row in the not-a-number bucket is not counted.
    assert lorvane[0]["ranges"] == {"a": [rng(0, 1, 1), rng(2, 3, 1)], "b": [rng(1, 2, 1)]}
    assert lorvane[1]["ranges"] == {"a": [rng(10, 11.5, 2)], "b": [rng(11.5, 13, 1)]}
    # The int category keeps its int text although the column has a null.
    assert lorvane[2]["ranges"] == {"1": [rng(0, 1, 2)], "2": [rng(0, 1, 1), rng(2, 3, 1)]}
    assert list(lorvane[2]["ranges"]) == ["1", "2"]
    assert [r["is_integer"] for r in lorvane] == [False, True, False, True]

    (pair,) = records("mirrowen", result)
    assert list(pair) == ["source_column", "target_column", "src_unique_counts",
                          "trgt_unique_counts", "actual_joint_counts", "row_count"]
    assert pair["src_unique_counts"] == {"a": 3, "b": 1, "z": 1}
    assert list(pair["src_unique_counts"]) == ["a", "b", "z"]
    assert pair["trgt_unique_counts"] == {1: 3, 2: 2}
    assert all(type(k) is int for k in pair["trgt_unique_counts"])
    assert pair["actual_joint_counts"] == {"a": {1: 2, 2: 1}, "b": {}, "z": {1: 1}}
    assert list(pair["actual_joint_counts"]["a"]) == [1, 2]  # most frequent first
    assert pair["row_count"] == 6


def test_joint_counts_most_frequent_first_ties_in_order_of_appearance():
    rows = [("s", t) for t in ["q", "p", "r", "p", "q", "x"]]
    obj = learner(columns=("s", "t"), bucket_columns=(), buckets={}, cats=(), categories={},
                  targets=(), pairs=(("s", "t"),))
    (pair,) = records("mirrowen", obj(iter(rows)))
    assert list(pair["actual_joint_counts"]["s"].items()) == [("q", 2), ("p", 2), ("r", 1), ("x", 1)]
    assert list(pair["trgt_unique_counts"]) == ["p", "q", "r", "x"]


def test_chunks_of_10000_rows_and_keys_independent_of_chunking(caplog):
    # The int column's only null falls into the second chunk.
    rows = [("a", 3, 0.5, 1, 0.0, 0.0)] * 10000 + [("a", None, 0.5, None, 0.0, 0.0)]
    obj = learner(categories={"c": ["a"], "d": [3]})
    with caplog.at_level(logging.INFO, logger=LOGGER):
        result = obj(iter(rows))
    assert len(result) == 2 * 7
    first, second = result[:7], result[7:]
    assert records("rostabel", first)[0] == '[{"x_buckets":0.0,"counts":10000}]'
    assert records("rostabel", second)[0] == '[{"x_buckets":0.0,"counts":1}]'
    lorvane_1, lorvane_2 = records("lorvane", first), records("lorvane", second)
    assert list(lorvane_1[2]["ranges"]) == ["3"] and lorvane_1[2]["ranges"]["3"] == [rng(0, 1, 10000)]
    assert lorvane_2[2]["ranges"] == {}  # the null row has no category
    assert [r["is_integer"] for r in lorvane_1] == [False, True, False, True]
    assert [r["is_integer"] for r in lorvane_2] == [False, False, False, False]  # y only null
    assert records("mirrowen", second)[0]["row_count"] == 1
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0] == "We are in partition function"
    assert "10000" in messages and "1" in messages
    assert sum(m.startswith("Numeric Range Constraints: Start, ") for m in messages) == 2


def test_empty_partition_logs_two_lines(caplog):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        assert learner()(iter([])) == []
    assert [r.getMessage() for r in caplog.records] == [
        "We are in partition function",
        "Columns: ['c', 'd', 'x', 'y', 'x_buckets', 'y_buckets']"]


def test_partition_skips(caplog):
    # c has no entry, d an empty list: no categorical-numeric records at all.
    obj = learner(categories={"d": []})
    assert records("lorvane", obj(iter(ROWS))) == []
    # A target without bucket column: one debug line per source and chunk.
    obj = learner(columns=("c", "d", "x", "y", "x_buckets"), bucket_columns=("x_buckets",),
                  pairs=())
    rows = [r[:5] for r in ROWS]
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        result = obj(iter(rows))
    assert [(r["source_column"], r["target_column"]) for r in records("lorvane", result)] == [
        ("c", "x"), ("d", "x")]
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG][1:] == [
        "y_buckets not found in ['x_buckets']"] * 2
    # A chunk without any frequent category still gives the record, flag included.
    obj = learner(categories={"c": ["never"]}, pairs=())
    lorvane = records("lorvane", obj(iter(ROWS)))
    assert lorvane[0] == {"source_column": "c", "ranges": {}, "target_column": "x",
                          "is_integer": False}


def test_partition_failures():
    with pytest.raises(KeyError):  # a bucket column missing from the rows, and its column too
        learner(columns=("c", "d", "x", "other", "x_buckets", "more"))(iter(ROWS))
    with pytest.raises(ValueError):
        learner()(iter([ROWS[0][:3]]))
    with pytest.raises(KeyError):  # a frequent category occurs but "x" has no buckets
        learner(buckets={"y": [(10, 11.5), (11.5, 13)]})(iter(ROWS))
    with pytest.raises(TypeError):  # text and number categories cannot be ordered
        learner(categories={}, pairs=(("c", "c"),))(iter([("a",) + ROWS[0][1:],
                                                          (1,) + ROWS[0][1:]]))

def reused_row_list(rows):
    """Yields every row in one list object, cleared and refilled between rows,
    as some readers hand rows out."""
    row = []
    for r in rows:
        row.clear()
        row.extend(r)
        yield row


def test_rows_handed_out_in_one_reused_list():
    rows = [ROWS[i % len(ROWS)] for i in range(10005)]  # two chunks
    assert learner()(reused_row_list(rows)) == learner()(iter(rows))


MALFORMED_PARTITION_INPUT = [
    # (learner arguments, rows, error, text in the message)
    ({}, 5, TypeError, "data must be an iterable of rows"),
    ({}, iter([5]), TypeError, "sequences of column values"),
    ({"columns": ("c", "d", "x", "y", "x_buckets", "y\ud800_buckets"),
      "bucket_columns": ("x_buckets", "y\ud800_buckets")}, iter(ROWS), ValueError, "lone surrogate"),
    # a frequent-category list without a truth value
    ({"categories": {"c": np.array(["a", "b"])}}, iter(ROWS), ValueError, "truth value"),
]


@pytest.mark.parametrize("kwargs, rows, error, text", MALFORMED_PARTITION_INPUT)
def test_malformed_partition_input_is_refused(kwargs, rows, error, text):
    with pytest.raises(error, match=text):
        learner(**kwargs)(rows)


LORVANE = {"lorvane": {"source_column": "c", "target_column": "x", "is_integer": True,
                       "ranges": {"a": [{"min": 0, "max": 1, "count": 3}]}}}
MALFORMED_RECORDS = [
    # (operation, arguments, error, text in the message)
    ("get_lorvanes", (3,), TypeError, "result must be a list"),
    ("get_mirrowens", (None,), TypeError, "result must be a list"),
    ("get_rostabels", (3, {}), TypeError, "result must be a list"),
    ("combine_records", (3,), TypeError, "records must be a list"),
    ("get_lorvanes", ([5],), TypeError, "records \\(dicts\\), not int"),
    ("get_lorvanes", ([{"lorvane": 5}],), TypeError, "must hold a dict"),
    ("get_mirrowens", ([{"mirrowen": [1]}],), TypeError, "must hold a dict"),
    ("get_rostabels", ([], 5), TypeError, "buckets must be a dict"),
    ("get_lorvanes", ([{"lorvane": dict(LORVANE["lorvane"], ranges=[1])}],), TypeError,
     "ranges must be a dict"),
    ("get_lorvanes", ([{"lorvane": dict(LORVANE["lorvane"], ranges={"a": 4})}],), TypeError,
     "ranges must be a list"),
    # an integer flag without one truth value: the error of its truth test, nothing left set
    ("get_lorvanes", ([{"lorvane": dict(LORVANE["lorvane"], is_integer=np.array([1, 2]))}],),
     ValueError, "truth value"),
    # a flag given as text, which would be true however it reads
    ("get_lorvanes", ([{"lorvane": dict(LORVANE["lorvane"], is_integer="False")}],), TypeError,
     "^the \"is_integer\" of the \"lorvane\" records of columns 'c' and 'x' must be True or False; "
     "got str 'False'.*pass True or False$"),
    ("get_constraints_from_sets", ([], {}, [], "no"), TypeError,
     "^two_columns must be True or False; got str 'no'"),
    ("combine_records", ([{"lorvane": dict(LORVANE["lorvane"], source_column=[])}],), TypeError,
     "unhashable"),
    ("get_rostabels", ([{"rostabel": '[{"x_buckets": 1, "counts": 1e400}]'}], {"x": [(0, 1)]}),
     TypeError, "float"),
]


@pytest.mark.parametrize("operation, args, error, text", MALFORMED_RECORDS)
def test_malformed_records_are_refused(operation, args, error, text, caplog):
    with caplog.at_level(logging.INFO, logger=LOGGER), pytest.raises(error, match=text):
        getattr(learner(), operation)(*args)


# --- partial records combined where they are made ------------------------------

def constraints_of(obj, result):
    return ([(c.columns, c.content) for c in obj.get_rostabels(result, obj.buckets)],
            [(c.columns, c.content) for c in obj.get_lorvanes(result)],
            [(c.columns, c.content) for c in obj.get_mirrowens(result)])


def ordered(value):
    """A value with the order of every dictionary's keys made visible."""
    if isinstance(value, dict):
        return [(k, ordered(v)) for k, v in value.items()]
    if isinstance(value, (list, tuple)):
        return [ordered(v) for v in value]
    return value


def test_combined_records_read_as_the_records_they_combine():
    import random
    rnd = random.Random(5)
    rows = []
    for i in range(25000):
        c = rnd.choice(["a", "b", "z", None])
        d = rnd.choice([1, 2, 2.0, None]) if i > 12000 else rnd.choice([1, 2])
        x = rnd.random() * 3
        rows.append((c, d, x, rnd.choice([10, 12, None]), float(int(x)), rnd.choice([0.0, 1.0])))
    obj = learner()
    result = obj(iter(rows))
    combined = UnifiedConstraintLearner.combine_records(result)
    # one record per bucket column, per categorical-numeric pair and per categorical pair
    assert [next(iter(r)) for r in combined] == ["rostabel"] * 2 + ["lorvane"] * 4 + ["mirrowen"]
    want = ordered(constraints_of(obj, result))
    assert ordered(constraints_of(obj, combined)) == want
    # combined in any grouping of consecutive records, and combined again
    for cuts in ([1, 7, 30], [2], [13, 14, 15, 40]):
        parts = [result[a:b] for a, b in zip([0] + cuts, cuts + [len(result)])]
        sets = [UnifiedConstraintLearner.combine_records(p) for p in parts]
        assert ordered(constraints_of(obj, sum(sets, []))) == want
        again = UnifiedConstraintLearner.combine_records(sum(sets, []))
        assert ordered(constraints_of(obj, again)) == want


def test_combining_keeps_which_integer_flag_counts():
    def lorvane(ranges, **flag):
        return {"lorvane": dict({"source_column": "c", "ranges": ranges, "target_column": "x"},
                                **flag)}

    r = {"a": [rng(0, 10, 50), rng(12, 20, 50)]}
    # the first record holding ranges decides, not an earlier one without ranges
    cases = [[lorvane({}, is_integer=True), lorvane(r, is_integer=False), lorvane(r, is_integer=True)],
             [lorvane({}, is_integer=True), lorvane(r), lorvane(r, is_integer=False)],
             [lorvane({}, is_integer=False), lorvane(r)],
             [lorvane({"a": []}, is_integer=True), lorvane(r, is_integer=False)]]
    obj = learner()
    for records in cases:
        want = [c.content for c in obj.get_lorvanes(records)]
        for cut in range(1, len(records)):
            halves = (UnifiedConstraintLearner.combine_records(records[:cut]) +
                      UnifiedConstraintLearner.combine_records(records[cut:]))
            assert [c.content for c in obj.get_lorvanes(halves)] == want


def rare_reference(src, trgt, joint, n):
    """The rare combinations of one pair by the rule, in Python's own arithmetic."""
    out = []
    for s in joint:
        rare = [t for t in trgt
                if 2 < int(src[s] / n * (trgt[t] / n) * 0.1 * n) < int(0.02 * n)
                and joint[s].get(t, 0) < int(src[s] / n * (trgt[t] / n) * 0.1 * n)]
        if rare:
            out.append({"source_value": s, "target_values": sorted(rare)})
    return out


def test_counts_past_64_bits_add_exactly():
    big = 2 ** 63 - 1  # each record's count fits 64 bits, their sums do not
    src, trgt = {"a": big // 10, "b": big - big // 10}, {"u": big // 10, "v": big - big // 10}
    joint = {"a": {"v": big // 10}, "b": {"u": big // 10, "v": big - 2 * (big // 10)}}
    records = [{"rostabel": '[{"x_buckets":0,"counts":%d}]' % big},
               {"lorvane": {"source_column": "c", "target_column": "x", "is_integer": True,
                            "ranges": {"a": [rng(0, 1, big)]}}},
               mirrowen(src, trgt, joint, big)] * 3
    obj = learner()
    combined = UnifiedConstraintLearner.combine_records(records)
    assert combined[0] == {"rostabel": '[{"x_buckets":0.0,"counts":%d}]' % (3 * big)}
    assert combined[1]["lorvane"]["ranges"] == {"a": [rng(0, 1, 3 * big)]}
    assert combined[2]["mirrowen"]["row_count"] == 3 * big
    assert combined[2]["mirrowen"]["actual_joint_counts"]["b"]["v"] == 3 * (big - 2 * (big // 10))
    def scaled(k):
        return rare_reference({t: k * n for t, n in src.items()}, {t: k * n for t, n in trgt.items()},
                              {s: {t: k * n for t, n in m.items()} for s, m in joint.items()}, k * big)

    assert scaled(3) == scaled(6) == [{"source_value": "a", "target_values": ["u"]}]
    twice = UnifiedConstraintLearner.combine_records(combined * 2)
    for result, k in ((records, 3), (combined, 3), (twice, 6)):
        rostabel, = obj.get_rostabels(result, {"x": [(0, 1)]})
        lorvane, = obj.get_lorvanes(result)
        assert rostabel.content["ranges"] == {0: k * big}
        assert lorvane.content["ranges"] == {"a": [rng(0, 1, k * big)]}
        assert [c.content["rare_combinations"] for c in obj.get_mirrowens(result)] == [scaled(k)]
    # a count of no whole number is refused by name, whatever its size
    with pytest.raises(TypeError, match="row_count"):
        UnifiedConstraintLearner.combine_records([mirrowen(src, trgt, joint, 1.0 * big)])


# --- numeric range constraints ------------------------------------------------

def rostabel(column, *pairs, index_first=True):
    objs = []
    for index, n in pairs:
        members = [(column, index), ("counts", n)]
        objs.append(dict(members if index_first else members[::-1]))
    return {"rostabel": json.dumps(objs, separators=(",", ":"))}


def test_get_rostabels_adds_up_buckets_in_order_of_first_meeting(caplog):
    buckets = {"x": [(0, 1), (1, 2), (2, 3), (3, 4.5), (4.5, 6)],
               "y": [(-1.5, 0), (0, 1.5)]}
    result = [rostabel("x_buckets", (3.0, 5), (4.0, 1)),
              {"lorvane": {"source_column": "c"}}, {"rostabel": "[]"}, {"rostabel": ""},
              rostabel("y_buckets", (1.0, 4)),
              rostabel("x_buckets", (0, 2), (3, 7), index_first=False),
              {"rostabel": '[ {"x_buckets": 5.0, "counts": 9} ]'},  # the not-a-number bucket
              rostabel("y_buckets", (0.0, 1))]
    before = copy.deepcopy(result)
    with caplog.at_level(logging.INFO, logger=LOGGER):
        out = UnifiedConstraintLearner.get_rostabels(None, result=result, buckets=buckets)
    assert result == before
    assert [c.columns for c in out] == [["x"], ["y"]]
    x, y = out
    assert list(x.content["ranges"].items()) == [(3, 12), (4.5, 1), (0, 2)]
    assert list(y.content["ranges"].items()) == [(0, 4), (-1.5, 1)]
    assert x.name is ConstraintName.NUMERIC_RANGE_CONSTRAINT and x.constraint_learned is True
    assert x.id == get_constraint_id(constraint_name=x.name, columns=["x"])
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0].startswith("Processing results for numeric range constraints: Start, ")
    assert messages[1:3] == ["Processing constraint for column: x", "Processing constraint for column: y"]
    assert messages[3].startswith("Processing results for numeric range constraints: Complete, ")


def test_get_rostabels_edges():
    assert UnifiedConstraintLearner.get_rostabels(None, [], {}) == []
    with pytest.raises(KeyError, match="y_buckets"):
        UnifiedConstraintLearner.get_rostabels(None, [rostabel("x_buckets", (0, 1))],
                                               {"x": [(0, 1)], "y": [(0, 1)]})
    with pytest.raises(ValueError):  # an object without "counts"
        UnifiedConstraintLearner.get_rostabels(None, [{"rostabel": '[{"x_buckets":0}]'}], {})
    # text that is no JSON, and a count of more digits than Python reads from
    # text: said of the record, with the parser's words as the cause
    for text in ('[{"x_buckets":0,', '[{"x_buckets":0,"counts":%s}]' % ("9" * 5000)):
        with pytest.raises(ValueError, match='"rostabel" record is no JSON text') as err:
            UnifiedConstraintLearner.get_rostabels(None, [{"rostabel": text}], {"x": [(0, 1)]})
        assert isinstance(err.value.__cause__, ValueError)


def test_numeric_range_constraint_round_trip_and_check():
    (c,) = UnifiedConstraintLearner.get_rostabels(
        None, [rostabel("x_buckets", (0, 5), (1, 5))], {"x": [(0, 10), (10, 20), (20, 30)]})
    back = type(c)()
    back.from_json(json.loads(json.dumps(c.to_json())))
    payload = pd.DataFrame({"x": [5.0, 15.0, 25.0, -5.0]})
    out = pd.DataFrame({c.id: [False] * 4})
    back.check_violations(payload, out)
    assert list(out[c.id]) == [0, 0, 1, 1]
    # texts, numeric ones too, are refused by the library's rule, with a cast
    # that the next call takes; a result frame that shares no row label with
    # the payload is refused by name before a flag is written
    texts = pd.DataFrame({"x": ["5", "15", "25", "-5"]})
    out = pd.DataFrame({c.id: [False] * 4})
    with pytest.raises(TypeError, match=r"holds text \('5' at position 0\): cast it first: "
                                        r"payload\['x'\] = pandas.to_numeric") as err:
        back.check_violations(texts, out)
    assert not out[c.id].any()
    cast = str(err.value).split("cast it first: ", 1)[1]
    exec(cast, {"pandas": pd, "payload": texts})
    back.check_violations(texts, out)
    assert list(out[c.id]) == [0, 0, 1, 1]
    for payload, result, error, text in [
        (pd.DataFrame({"x": [5.0, "high", None]}), pd.DataFrame({c.id: [True] * 3}), TypeError,
         "compares payload column 'x' with numbers, but it holds text \('high' at position 1\): "
         "cast it first: payload\['x'\] = pandas.to_numeric\(payload\['x'\], "
         "errors=\"coerce\"\)"),
        (pd.DataFrame({"x": [5.0] * 200}), pd.DataFrame({c.id: [True] * 200}, index=range(1000, 1200)),
         KeyError, "result_df shares no row label with the payload \(payload: 0, 1, 2, ...; "
         "result_df: 1000, 1001, 1002, ...\).*build it on payload.index"),
    ]:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", ZerinHalvoWarning)
            with pytest.raises(error, match=text):
                back.check_violations(payload, result)
        # refused without a warning of the labels first
        told = [str(w.message) for w in caught if w.category is ZerinHalvoWarning]
        assert not told, told
        assert result[c.id].all() and result[c.id].dtype == bool
    # a result frame sharing some labels is taken as every kind takes it: told,
    # then each payload row's flag on the row of its label, the others kept
    payload = pd.DataFrame({"x": [5.0, -5.0, -5.0]}, index=[0, 1, 7])
    result = pd.DataFrame({c.id: [True, False, True]}, index=[0, 1, 2])
    with pytest.warns(ZerinHalvoWarning, match="1 of its 3 rows has no payload row, and 1 of "
                                                "the 3 payload rows has no result_df row"):
        back.check_violations(payload, result)
    assert list(result[c.id]) == [0, 1, 1] and list(result.index) == [0, 1, 2]
    # the set's JSON text instead of its tree
    from zerin_halvo_utils.drift.batch.constraints.entity import DataConstraintSet
    constraint_set = DataConstraintSet()
    constraint_set.add_ctr(back)
    for text in (json.dumps(constraint_set.to_json()), b"{}"):
        with pytest.raises(AttributeError, match="json_obj must be the constraint set's JSON as a "
                                                 "dictionary; got .* \(parse the text first: json.loads\)"):
            constraint_set.from_json(text)
    assert list(constraint_set.constraints) == [c.id]


# --- categorical distribution constraints -----------------------------------

class Col:
    def __init__(self, name, counts):
        self.name = name
        self.value_counts = pd.Series(counts, dtype="int64")


def test_get_sallowmere(caplog):
    columns = [Col("c", {"b": 3, "a": 5}), Col("d", {2: 1}), Col("e", {})]
    with caplog.at_level(logging.INFO, logger=LOGGER):
        out = learner().get_sallowmere(categorical_columns=columns)
    assert [c.columns for c in out] == [["c"], ["d"], ["e"]]
    assert list(out[0].content["frequency_distribution"].items()) == [("b", 3), ("a", 5)]
    assert out[1].content == {"frequency_distribution": {"2": 1}}
    assert out[2].content == {"frequency_distribution": {}} and out[2].constraint_learned
    assert out[0].id == get_constraint_id(constraint_name=ConstraintName.SALLOWMERE, columns=["c"])
    assert out[0].columns is not out[1].columns
    assert [r.getMessage() for r in caplog.records][1:4] == [
        "Processing constraint for column: {}".format(n) for n in "cde"]
    assert learner().get_sallowmere([]) == []
    with pytest.raises(AttributeError):
        learner().get_sallowmere([numeric("x")])


# --- categorical-numeric range constraints ----------------------------------

def lorvane(source, target, ranges, **flag):
    return {"lorvane": dict({"source_column": source, "ranges": ranges, "target_column": target},
                            **flag)}


@pytest.mark.parametrize("ranges, is_integer, expected", [
    # span 60, threshold 6.0: 0-10 and 10-20 merge, 50-60 stays apart
    ([rng(0, 10, 7), rng(10, 20, 3), rng(50, 60, 1)], False, [rng(0, 20, 10), rng(50, 60, 1)]),
    # a gap of exactly the threshold is close
    ([rng(16, 20, 1), rng(0, 10, 1), rng(50, 60, 10)], False, [rng(0, 20, 2), rng(50, 60, 10)]),
    # span 95: threshold 9.5 keeps them apart, 10 (integer flag) merges them
    ([rng(0, 10, 50), rng(20, 95, 50)], False, [rng(0, 10, 50), rng(20, 95, 50)]),
    ([rng(0, 10, 50), rng(20, 95, 50)], True, [rng(0, 95, 100)]),
    # keep rule: 5 of 1000 rows is dropped, 6 of 1001 kept
    ([rng(0, 1, 995), rng(500, 1000, 5)], False, [rng(0, 1, 995)]),
    ([rng(0, 1, 995), rng(500, 1000, 6)], False, [rng(0, 1, 995), rng(500, 1000, 6)]),
    ([rng(3, 4, 1)], False, [rng(3, 4, 1)]),
    # a wide range swallows later ones that start inside it
    ([rng(0, 100, 5), rng(10, 20, 5), rng(150, 160, 5)], False, [rng(0, 100, 10), rng(150, 160, 5)]),
])
def test_get_lorvanes_merging(ranges, is_integer, expected):
    (c,) = learner().get_lorvanes(result=[lorvane("c", "x", {"k": ranges}, is_integer=is_integer)])
    assert c.content["ranges"]["k"] == expected


def test_get_lorvanes_groups_and_sums(caplog):
    result = [
        lorvane("c", "x", {}),  # first record of the pair, without flag
        lorvane("c", "x", {"a": [rng(0, 10, 4)]}, is_integer=True),
        {"rostabel": "[]"}, {"lorvane": {}},
        lorvane("a", "bb", {"p": [rng(0, 1, 1)]}, is_integer=False),
        lorvane("c", "x", {"b": [rng(0, 10, 1)], "a": [rng(0, 10, 2), rng(14, 15, 1)]},
                is_integer=False),
        lorvane("ab", "b", {"q": [rng(0, 1, 1)]}, is_integer=False),
    ]
    before = copy.deepcopy(result)
    with caplog.at_level(logging.INFO, logger=LOGGER):
        out = learner().get_lorvanes(result=result)
    assert result == before
    assert [c.columns for c in out] == [["c", "x"], ["a", "bb"], ["ab", "b"]]
    c = out[0]
    # identical ranges add up; 0-10 and 14-15 stay apart (threshold 2)
    assert list(c.content) == ["source_column", "target_column", "ranges"]
    assert list(c.content["ranges"]) == ["a", "b"]
    assert c.content["ranges"]["a"] == [rng(0, 10, 6), rng(14, 15, 1)]
    assert (c.source_column, c.target_column, c.constraint_learned) == ("c", "x", True)
    assert c.id == get_constraint_id(constraint_name=c.name, columns=["c", "x"])
    assert learner().get_lorvanes(result)[0].content == c.content  # repeatable
    messages = [r.getMessage() for r in caplog.records]
    assert messages[1:4] == ["Processing constraint for columns: c, x",
                             "Processing constraint for columns: a, bb",
                             "Processing constraint for columns: ab, b"]
    assert learner().get_lorvanes([]) == []
    with pytest.raises(KeyError):
        learner().get_lorvanes([{"lorvane": {"source_column": "c", "ranges": {}}}])


def test_identical_ranges_add_up_wherever_the_category_keeps_them():
    """A category meets one of its pair's later ranges first (kept apart from
    its early ones), then many of the early ones: the later range met again
    still adds up into one, and a pair of many categories of one range each
    takes room for their own ranges only."""
    combine = UnifiedConstraintLearner.combine_records
    many = {"z": [rng(k, k + 1, 1) for k in range(200)]}
    records = [lorvane("c", "x", many, is_integer=False),
               lorvane("c", "x", {"a": [rng(199, 200, 2)]}),
               lorvane("c", "x", {"a": [rng(k, k + 1, 1) for k in range(150)]}),
               lorvane("c", "x", {"a": [rng(199, 200, 3)]})]
    (out,) = combine(records)
    assert out["lorvane"]["ranges"]["a"] == [rng(199, 200, 5)] + [rng(k, k + 1, 1) for k in range(150)]
    wide = lorvane("c", "x", {"k%d" % i: [rng(float(i), i + 0.5, 1)] for i in range(50000)}, is_integer=False)
    (c,) = learner().get_lorvanes([wide, wide])
    assert len(c.content["ranges"]) == 50000 and c.content["ranges"]["k49999"] == [rng(49999.0, 49999.5, 2)]


def test_integer_flag_from_first_record_with_ranges():
    span_95 = {"k": [rng(0, 10, 50), rng(20, 95, 50)]}
    out = learner().get_lorvanes([lorvane("c", "x", {}, is_integer=False),
                                  lorvane("c", "x", span_95, is_integer=True),
                                  lorvane("c", "x", span_95, is_integer=False)])
    assert out[0].content["ranges"]["k"] == [rng(0, 95, 200)]


# --- categorical-categorical constraints --------------------------------------

def mirrowen(src, trgt, joint, rows, source="s", target="t"):
    return {"mirrowen": {"source_column": source, "target_column": target,
                         "src_unique_counts": src, "trgt_unique_counts": trgt,
                         "actual_joint_counts": joint, "row_count": rows}}


@pytest.mark.parametrize("a_rows, x_rows, together, rare", [
    (2000, 200, 3, True),      # expected 4
    (2000, 200, 4, False),
    (2000, 200, None, True),   # never seen together
    (1000, 200, None, False),  # expected 2: must exceed 2
    (8000, 2500, 0, False),    # expected 200: must stay below 200
    (5000, 500, 24, True),     # 25.000000000000004 truncates to 25
    (5000, 500, 25, False),
])
def test_rare_combination_boundaries(a_rows, x_rows, together, rare):
    joint = {"A": {} if together is None else {"X": together}}
    out = learner().get_mirrowens(result=[mirrowen({"A": a_rows}, {"X": x_rows}, joint, 10000)])
    expected = [{"source_value": "A", "target_values": ["X"]}] if rare else []
    assert [c.content["rare_combinations"] for c in out] == ([expected] if rare else [])


def test_rare_thresholds_scale_with_rows():
    # N = 199: upper threshold 3, nothing can be rare.
    assert learner().get_mirrowens([mirrowen({"A": 199}, {"X": 199}, {"A": {}}, 199)]) == []
    # N = 1234: upper 24; A 1234, X 234 gives expected 23 (rare), 247 gives 24 (not).
    out = learner().get_mirrowens([mirrowen({"A": 1234}, {"X": 234, "Y": 247}, {"A": {}}, 1234)])
    assert out[0].content["rare_combinations"] == [{"source_value": "A", "target_values": ["X"]}]


def test_get_mirrowens_merges_records_without_changing_them(caplog):
    result = [
        mirrowen({"A": 1000, "B": 10}, {"X": 100, "Z": 5}, {"A": {"X": 1}, "B": {}}, 6000),
        {"lorvane": {}}, {"mirrowen": {}},
        mirrowen({"a": 2000}, {"x": 200}, {"a": {}}, 10000, source="a", target="bb"),
        mirrowen({"A": 1000, "C": 3000}, {"X": 100, "Y": 4000},
                 {"A": {"X": 2, "Y": 100}, "C": {"Y": 3000}}, 4000),
        mirrowen({"a": 2000}, {"x": 200}, {"a": {}}, 10000, source="ab", target="b"),
    ]
    before = copy.deepcopy(result)
    with caplog.at_level(logging.INFO, logger=LOGGER):
        out = learner().get_mirrowens(result=result)
    assert result == before
    assert [c.columns for c in out] == [["s", "t"], ["a", "bb"], ["ab", "b"]]
    # N = 10000: A 2000 rows and X 200 rows give expected 4, seen together 3
    # times; C 3000 and X 200 give 6, never seen; Y is seen often enough.
    c = out[0]
    assert c.content == {"source_column": "s", "target_column": "t",
                         "rare_combinations": [{"source_value": "A", "target_values": ["X"]},
                                               {"source_value": "C", "target_values": ["X"]}]}
    assert (c.source_column, c.target_column, c.constraint_learned) == ("s", "t", True)
    assert c.id == get_constraint_id(constraint_name=ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT,
                                     columns=["s", "t"])
    # a second call on the same records gives the same constraints
    assert [c.content for c in learner().get_mirrowens(result)] == [c.content for c in out]
    messages = [r.getMessage() for r in caplog.records]
    assert messages[1] == "Processing constraint for columns: s, t"
    assert messages[-1].startswith(
        "Processing results for categorical-categorical distribution constraints: Complete, ")


def test_get_mirrowens_sorted_targets_and_failures():
    src, trgt = {1: 2000}, {30: 200, 10: 200, 20: 10000}
    (c,) = learner().get_mirrowens([mirrowen(src, trgt, {1: {20: 5}}, 10000)])
    assert c.content["rare_combinations"] == [{"source_value": 1, "target_values": [10, 30]}]
    assert learner().get_mirrowens([]) == []
    with pytest.raises(KeyError):
        learner().get_mirrowens([{"mirrowen": {"source_column": "s", "target_column": "t"}}])
    with pytest.raises(TypeError):
        learner().get_mirrowens([mirrowen([("A", 1)], {}, {}, 10)])
    with pytest.raises(TypeError):  # rare targets of mixed kinds cannot be sorted
        learner().get_mirrowens([mirrowen({1: 2000}, {"x": 200, 2: 200}, {1: {}}, 10000)])


# --- the whole pass on Spark ----------------------------------------------------

def test_map_partitions_on_spark_matches_one_partition(spark):
    import random
    rnd = random.Random(7)
    rows = []
    for i in range(3000):
        c = rnd.choice(["a", "b", "c", "d", None] + ["r%d" % k for k in range(6)])
        d = 1 if c == "a" else rnd.choice([1, 2, 3, None])  # a with 2 or 3: rare
        x = rnd.random() * 3
        bx = None if rnd.random() < 0.02 else float(int(x))
        rows.append((c, d, x, rnd.choice([10, 12]), bx, rnd.choice([0.0, 1.0])))
    columns = ["c", "d", "x", "y", "x_buckets", "y_buckets"]
    obj = learner(categories={"c": ["a", "b", "c", "d"], "d": [1, 2, 3]})
    frame = spark.createDataFrame(pd.DataFrame(rows, columns=columns, dtype=object))

    def constraints(partitions):
        result = frame.select(columns).rdd.repartition(partitions).mapPartitions(obj).collect()
        numeric = obj.get_rostabels(result=result, buckets=obj.buckets)
        return ([c.content for c in numeric],
                [c.content for c in obj.get_lorvanes(result=result)],
                [c.content for c in obj.get_mirrowens(result=result)])

    one, several = constraints(1), constraints(4)
    assert one == several
    assert one[0][0]["ranges"] and one[1][0]["ranges"]["a"]
    assert one[2][0]["rare_combinations"][0] == {"source_value": "a", "target_values": [2, 3]}


def test_partial_set_tree_level_combines_consecutive_parts_in_order():
    import pickle
    import pyarrow as pa
    from zerin_halvo_utils.drift.batch.constraints.brenhold import PartialSetMerger
    result = learner()(iter([ROWS[i % len(ROWS)] for i in range(50)]))
    # one partial set per part: the records cut in five
    parts = [result[i::5] for i in range(5)]
    sets = [UnifiedConstraintLearner.combine_records(p) for p in parts]

    def batch(numbers):
        return pa.RecordBatch.from_arrays(
            [pa.array(numbers, pa.int64()), pa.array([pickle.dumps(sets[i]) for i in numbers])],
            names=["part", "records"])

    (out,) = PartialSetMerger(2)(iter([batch([0, 1, 2]), batch([3, 4])]))
    assert out.column(0).to_pylist() == [0, 1, 2]
    merged = [pickle.loads(b) for b in out.column(1).to_pylist()]
    assert merged[0] == UnifiedConstraintLearner.combine_records(sets[0] + sets[1])
    assert merged[2] == sets[4]
    assert PartialSetMerger(2)(iter([])) == []
    with pytest.raises(ValueError, match="in order"):
        PartialSetMerger(2)(iter([batch([2, 0])]))
    with pytest.raises(TypeError, match="'scale' must be a whole number"):
        PartialSetMerger(None)


def odd_records():
    """Records with what the binary form must carry exactly: counts past 64
    bits, bounds that a double does not hold, a lone surrogate, a date as a
    category, a flag from a record without ranges, a category with an empty
    list, values counted only in the joint counts."""
    import datetime
    big = 2 ** 70
    return [
        {"rostabel": '[{"x_buckets":0,"counts":3},{"x_buckets":2.0,"counts":%d}]' % big},
        {"rostabel": '[{"w\\"q_buckets":-1,"counts":1}]'},
        {"lorvane": {"source_column": "c", "target_column": "x", "is_integer": True, "ranges": {}}},
        {"lorvane": {"source_column": "c", "target_column": "x",
                     "ranges": {"a": [rng(0, 1.5, 4), rng(2 ** 60 + 1, 2 ** 61, 2)], "\ud800": [],
                                "b": [rng(-0.0, 1.5, big)]}}},
        {"lorvane": {"source_column": "c", "target_column": "y", "is_integer": np.bool_(False),
                     "ranges": {"a": [rng(np.float64(0.5), 1, 1)]}}},
        mirrowen({"a": 3, datetime.date(2020, 1, 2): 1, 2: big}, {"u": 4, 2.5: 1, None: 2},
                 {"a": {"u": 2, "v": 1}, "q": {2.5: 1}, 2: {None: 2}}, big),
        mirrowen({True: 1}, {}, {}, 0, source="s2"),
    ]


def test_binary_sets_add_up_as_their_records_do():
    from zerin_halvo_utils.drift.batch.constraints.brenhold import decode_sets, encode_set
    combine = UnifiedConstraintLearner.combine_records
    rows = [ROWS[i % len(ROWS)] for i in range(50)]
    # counts around the ends of the short form of a range's rows
    edges = [0, 1, -1, 2 ** 62 - 1, 2 ** 62, -(2 ** 62), -(2 ** 62) - 1, 2 ** 63 - 1, -(2 ** 63), 2 ** 64]
    edge_counts = [{"lorvane": {"source_column": "c", "target_column": "x", "is_integer": False,
                                "ranges": {"a": [rng(k, k + 1, n) for k, n in enumerate(edges)]}}}]
    for records in (learner()(iter(rows)), odd_records(), edge_counts, []):
        want = combine(records)
        assert decode_sets([encode_set(records)]) == want
        assert decode_sets([bytearray(encode_set(records))]) == want
        # sets of consecutive records, added up in order, and a set of a set
        for cut in range(0, len(records) + 1, 3):
            parts = [encode_set(records[:cut]), encode_set(records[cut:])]
            assert decode_sets(parts) == want, cut
            assert encode_set(decode_sets(parts)) == encode_set(records)
    got = decode_sets([encode_set(odd_records())])
    assert [type(v) for r in got if "lorvane" in r for v in [r["lorvane"].get("is_integer")]] == \
        [bool, type(None), np.bool_]  # the flag of a record without ranges stays apart
    assert decode_sets([]) == []


def test_binary_sets_carry_counts_past_the_digits_python_writes():
    # combine_records keeps counts of any size; the binary form carries those
    # with more digits than the interpreter turns into text (4300 by default)
    # exactly, as values and as counts, and those it writes as digits as before.
    from zerin_halvo_utils.drift.batch.constraints.brenhold import decode_sets, encode_set
    combine = UnifiedConstraintLearner.combine_records
    huge = 10 ** 5000
    records = [{"lorvane": {"source_column": "c", "target_column": "x", "is_integer": False,
                            "ranges": {"a": [rng(0, 1, huge)], "b": [rng(0, 1, -huge - 1), rng(1, 2, 2 ** 70)]}}},
               mirrowen({"a": huge, -huge: 1}, {"u": huge}, {"a": {"u": huge}, -huge: {}}, huge)]
    want = combine(records)
    assert want[1]["mirrowen"]["row_count"] == huge
    payload = encode_set(records)
    assert decode_sets([payload]) == want
    twice = decode_sets([payload, bytearray(payload)])
    assert twice == combine(records * 2)
    assert twice[0]["lorvane"]["ranges"]["a"][0]["count"] == 2 * huge
    assert list(twice[1]["mirrowen"]["src_unique_counts"]) == ["a", -huge]
    assert str(2 ** 70).encode() in payload  # digits where the interpreter writes them
    assert encode_set(decode_sets([payload])) == payload


def test_binary_sets_that_are_cut_or_wrong_are_refused_by_name():
    from zerin_halvo_utils.drift.batch.constraints.brenhold import decode_sets, encode_set
    good = encode_set(odd_records())
    # every cut of the set, and every byte changed, is a ValueError or reads
    # as some set: never a crash
    for end in range(len(good)):
        with pytest.raises(ValueError, match="payloads: item 1 are no valid partial set"):
            decode_sets([good, good[:end]])
    for at in range(len(good)):
        for flip in (0x01, 0x80, 0xFF):
            bad = bytearray(good)
            bad[at] ^= flip
            try:
                decode_sets([bytes(bad)])
            except (ValueError, TypeError):
                pass
    # one bound (0.0), one pair (s, t) with one category 'a' of one range,
    # whose min step, max step and rows follow
    one_range = b"ZHPS\x02\x00\x01\x05" + bytes(8) + b"\x01\x06\x01s\x06\x01t\x04\x01\x06\x01a\x01"
    assert decode_sets([one_range + b"\x00\x00\x0c\x00"])[0]["lorvane"]["ranges"] == {"a": [rng(0.0, 0.0, 3)]}
    for payload, error, text in [
        (good + b"\0", ValueError, "bytes after the end of the set"),
        (b"ZHPS\x03" + good[5:], ValueError, "version 3, this reader takes version 2"),
        (b"PK" + good, ValueError, 'does not start with "ZHPS"'),
        (b"ZHPS\x02\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", ValueError, "beyond 64 bits"),
        (b"ZHPS\x02\xff\xff\x03", ValueError, "more bucket columns \\(65535\\) than the bytes left hold"),
        # a value tag, a range's bounds and rows, and a pickled value that are wrong
        (b"ZHPS\x02\x00\x01\x09", ValueError, "a range bound: unknown value tag 9"),
        (one_range + b"\x0a\x00\x0c\x00", ValueError, "a range's min out of range \\(1 bounds known\\)"),
        (one_range + b"\x01\x00\x0c\x00", ValueError, "a range's min out of range \\(1 bounds known\\)"),
        (one_range + b"\x00\x02\x0c\x00", ValueError, "a range's max out of range \\(1 bounds known\\)"),
        (one_range + b"\x00\x00\x03\x00", ValueError, "a range's rows: a short row count with an unknown mark"),
        (one_range + b"\x00\x00\x01\x06\x00", ValueError, "a range's rows: a row count that is no whole number"),
        (b"ZHPS\x02\x00\x01\x07\x02\x80\x05", ValueError, "a range bound does not unpickle"),
        ("ZHPS", TypeError, "payloads: item 0 must be bytes"),
    ]:
        with pytest.raises(error, match=text):
            decode_sets([payload])
    with pytest.raises(TypeError):
        decode_sets(5)


def test_binary_sets_whose_names_or_counts_cannot_be_read_are_refused_as_sets(leb128):
    from zerin_halvo_utils.drift.batch.constraints.brenhold import decode_sets, encode_set
    wide = encode_set([{"rostabel": '[{"x_buckets":0,"counts":%d}]' % 2 ** 64}])
    assert decode_sets([wide]) == [{"rostabel": '[{"x_buckets":0.0,"counts":%d}]' % 2 ** 64}]
    digits = str(2 ** 64).encode()
    assert wide.count(b"x_buckets") == 1 and wide.count(leb128(len(digits)) + digits) == 1
    # a name that is no UTF-8 (a lone surrogate, a stray byte); a count of more
    # digits than the interpreter converts, and one just within the limit
    for payload, text in [
        (wide.replace(b"x_buckets", b"x_bucket\xff"), "a bucket column's name: a text that is no UTF-8"),
        (wide.replace(b"x_buckets", "x_\udc80ckets".encode("utf-8", "surrogatepass")[:9]),
         "a bucket column's name: a text that is no UTF-8"),
        (wide.replace(leb128(len(digits)) + digits, leb128(5000) + b"1" * 5000),
         "a bucket's rows: a whole number of 5000 digits, more than this interpreter converts"),
    ]:
        with pytest.raises(ValueError, match="payloads: item 0 are no valid partial set: " + text):
            decode_sets([payload])
    many = wide.replace(leb128(len(digits)) + digits, leb128(4000) + b"9" * 4000)
    assert decode_sets([many]) == [{"rostabel": '[{"x_buckets":0.0,"counts":%s}]' % ("9" * 4000)}]


def test_extension_typed_columns_read_as_their_storage():
    import pyarrow as pa

    class Tagged(pa.ExtensionType):
        def __init__(self, storage):
            super().__init__(storage, "zh.test.tagged")

        def __arrow_ext_serialize__(self):
            return b""

        @classmethod
        def __arrow_ext_deserialize__(cls, storage, serialized):
            return cls(storage)

    obj = learner(columns=("c", "d", "x", "x_buckets"), bucket_columns=("x_buckets",),
                  categories={"c": ["a", "b"], "d": ["q"]}, targets=("x",), pairs=(("c", "d"),))
    plain = [pa.array(["a", "b", None, "a"]), pa.array(["q", None, "q", "r"]),
             pa.array([0.5, 1.5, None, 2.5]), pa.array([0.0, 1.0, None, 2.0])]
    # pyarrow cannot fully validate an extension array of texts
    tagged = [pa.ExtensionArray.from_storage(Tagged(a.type), a) for a in plain[:2]] + plain[2:]
    names = ["c", "d", "x", "x_buckets"]
    want = obj.partial_set([pa.RecordBatch.from_arrays(plain, names=names)])
    assert records("lorvane", want) and records("mirrowen", want)
    assert obj.partial_set([pa.RecordBatch.from_arrays(tagged, names=names)]) == want
    # an extension array whose storage is broken is still refused as such
    offsets = np.array([0, 5, 2], np.int32).tobytes()  # passes the cheap validation only
    bad = pa.Array.from_buffers(pa.string(), 2, [None, pa.py_buffer(offsets), pa.py_buffer(b"abcde")])
    broken = [pa.ExtensionArray.from_storage(Tagged(pa.string()), bad), plain[1][:2], plain[2][:2], plain[3][:2]]
    with pytest.raises(ValueError, match="is not valid Arrow data: .*non-monotonic offset"):
        obj.partial_set([pa.RecordBatch.from_arrays(broken, names=names)])


def test_tree_level_takes_binary_sets_and_gives_them_back():
    import pyarrow as pa
    from zerin_halvo_utils.drift.batch.constraints.brenhold import PartialSetMerger, decode_sets, encode_set
    result = learner()(iter([ROWS[i % len(ROWS)] for i in range(50)])) + odd_records()
    parts = [result[i::4] for i in range(4)]
    sets = [UnifiedConstraintLearner.combine_records(p) for p in parts]
    payloads = [encode_set(sets[0]), pickle.dumps(sets[1]), encode_set(sets[2]), pickle.dumps(sets[3])]
    batch = pa.RecordBatch.from_arrays([pa.array([0, 1, 2, 3], pa.int64()), pa.array(payloads)],
                                       names=["part", "records"])
    (out,) = PartialSetMerger(2)(iter([batch]))
    merged = out.column(1).to_pylist()
    # a group with a binary set goes out binary, whatever order the forms came in
    for got, pair in zip(merged, [(0, 1), (2, 3)]):
        assert decode_sets([got]) == UnifiedConstraintLearner.combine_records(sets[pair[0]] + sets[pair[1]])
    bad = pa.RecordBatch.from_arrays([pa.array([5], pa.int64()), pa.array([payloads[0][:-1]])],
                                     names=["part", "records"])
    with pytest.raises(ValueError, match="'records' of part 5 are no valid partial set"):
        PartialSetMerger(2)(iter([bad]))


MERGER_SCALES = [
    # (scale, error, text in the message)
    (0, ValueError, "'scale' must be at least 1, not 0"),
    (-3, ValueError, "at least 1"),
    (2 ** 80, ValueError, "'scale' must be at most 2\\*\\*63 - 1"),
    # a number past the digits Python writes, shown shortened (an id of its own for the same reason)
    pytest.param(10 ** 5000, ValueError,
                 "'scale' must be at most 2\\*\\*63 - 1, not 10000000…00000000 \\(5001 digits\\)$",
                 id="past-the-digits"),
    (1.5, TypeError, "'scale' must be a whole number \\(int\\), not float"),
    (2.0, TypeError, "not float"),
    (float("nan"), TypeError, "not float"),
    (float("inf"), TypeError, "not float"),
    (True, TypeError, "not bool"),
    (None, TypeError, "not NoneType"),
    ("2", TypeError, "not str"),
]


@pytest.mark.parametrize("scale, error, text", MERGER_SCALES)
def test_merger_scale_is_checked_wherever_it_is_set(scale, error, text):
    from zerin_halvo_utils.drift.batch.constraints.brenhold import PartialSetMerger
    with pytest.raises(error, match=text):
        PartialSetMerger(scale)
    merger = PartialSetMerger(2)
    with pytest.raises(error, match=text):
        merger.scale = scale
    assert merger.scale == 2
    # a pickled merger (how Spark ships it) whose state holds the scale
    merger.__dict__["scale"] = scale
    shipped = pickle.dumps(merger)
    with pytest.raises(error, match=text):
        pickle.loads(shipped)
    # and where it is used, whatever set it
    with pytest.raises(error, match=text):
        merger(iter([]))


def test_merger_state_and_rows():
    import pyarrow as pa
    from zerin_halvo_utils.drift.batch.constraints.brenhold import PartialSetMerger
    merger = PartialSetMerger(np.int64(3))
    assert type(merger.scale) is int and merger.scale == 3
    for copied in (pickle.loads(pickle.dumps(merger)), copy.deepcopy(merger),
                   cloudpickle.loads(cloudpickle.dumps(merger))):
        assert copied.scale == 3 and vars(copied) == {"scale": 3}
    with pytest.raises(TypeError, match="state of a PartialSetMerger must be a dict"):
        PartialSetMerger(2).__setstate__((None, {"scale": 2}))
    with pytest.raises(ValueError, match="holds no scale"):
        PartialSetMerger(2).__setstate__({})

    def batch(parts, payloads, part_type=pa.int64(), payload_type=pa.binary()):
        return pa.RecordBatch.from_arrays([pa.array(parts, part_type), pa.array(payloads, payload_type)],
                                          names=["part", "records"])

    empty = pickle.dumps([])
    # parts are grouped as Python's floor division groups them
    (out,) = PartialSetMerger(2)(iter([batch([-3, -1, 0, 1], [empty] * 4)]))
    assert out.column(0).to_pylist() == [-2, -1, 0]
    for rows, error, text in [
        (batch([None], [empty]), TypeError, "'part' must be an integer, not NoneType"),
        (batch([0.0], [empty], part_type=pa.float64()), TypeError, "'part' must be an integer, not float"),
        (batch([2 ** 64 - 1], [empty], part_type=pa.uint64()), ValueError, "'part' must fit in 64 bits"),
        (batch([0], [None]), TypeError, "'records' must be bytes .* not NoneType"),
        (batch([0], ["[]"], payload_type=pa.string()), TypeError, "'records' must be bytes .* not str"),
        (batch([0], [b"junk"]), ValueError, "'records' of part 0 are no pickled partial set"),
        (batch([7], [pickle.dumps({"a": 1})]), TypeError,
         "'records' of part 7 must unpickle to a list .* not dict"),
        ({"part": [0], "records": [empty]}, TypeError, "batches must hold pyarrow.RecordBatch objects"),
        (pa.RecordBatch.from_arrays([pa.array([0])], names=["part"]), ValueError,
         "two columns part and records, not 1"),
    ]:
        with pytest.raises(error, match=text):
            PartialSetMerger(2)(iter([rows]))


def typed_rows(n, seed=3):
    """Rows of every column type the one pass reads natively (texts, longs,
    ints, doubles with NaN, booleans, floats) and one it does not (dates),
    with nulls."""
    import datetime
    import random
    rnd = random.Random(seed)
    rows = []
    for i in range(n):
        x = rnd.random() * 3
        rows.append((rnd.choice(["a", "b", "é/q", None]), rnd.choice([1, 2, 3, None]),
                     rnd.choice([x, x, NAN, None]), rnd.choice([10, 12, None]),
                     None if rnd.random() < 0.02 else float(int(x)), rnd.choice([0.0, 1.0]),
                     rnd.choice([True, False, None]), rnd.choice([0.5, 1.5, None]),
                     rnd.choice([datetime.date(2020, 1, 1), datetime.date(2021, 5, 2), None])))
    return rows


TYPED_SCHEMA = ("c string, d long, x double, y int, x_buckets double, y_buckets double, "
                "f boolean, g float, day date")


def test_arrow_batches_give_the_records_of_spark_rows(spark):
    rows = typed_rows(12000)
    frame = spark.createDataFrame(rows, TYPED_SCHEMA).coalesce(1)
    obj = learner(columns=[c.split()[0] for c in TYPED_SCHEMA.split(", ")],
                  cats=("c", "d", "f", "g", "day"),
                  categories={"c": ["a", "é/q"], "d": [1, 2], "f": [True], "g": [0.5, 1.5]},
                  pairs=(("c", "d"), ("f", "day"), ("g", "d")))
    from_rows = obj(iter(frame.collect()))
    batches = frame._collect_as_arrow()
    assert len(batches) > 1  # chunks of 10000 rows cut across the batches
    assert obj.partial_set(iter(batches)) == from_rows
    assert ordered(obj.partial_set(iter(batches))) == ordered(from_rows)

    # On Spark: every partition's set made and combined in its task.
    from zerin_halvo_utils.drift.batch.constraints.brenhold import PartialSets, decode_sets
    # The partition's records are added up chunk after chunk as they are made:
    # the one set (in its binary form) is what adding them all up at the end gives.
    (single,) = PartialSets(obj)(iter(batches))
    assert decode_sets([single.column(1)[0].as_py()]) == \
        UnifiedConstraintLearner.combine_records(obj.partial_set(iter(batches)))
    sets = frame.repartition(3).mapInArrow(PartialSets(obj), "part long, records binary").collect()
    assert sorted(r.part for r in sets) == [0, 1, 2]
    records = decode_sets([r.records for r in sorted(sets)])  # bytearrays, as Spark hands them over
    assert constraints_of(obj, records) == constraints_of(obj, from_rows)
    # The driver builds the constraints from the sets' totals themselves:
    # what the getters build from the records of the same sets, in the same
    # order, keys included.
    columns = [Col("c", {"a": 2, "é/q": 1}), Col("f", {True: 3})]
    for two in (True, False):
        kinds = obj.get_constraints_from_sets(payloads=[r.records for r in sorted(sets)], buckets=obj.buckets,
                                              categorical_columns=columns, two_columns=two)
        want = (obj.get_sallowmere(columns), obj.get_rostabels(records, obj.buckets),
                obj.get_lorvanes(records) if two else [], obj.get_mirrowens(records) if two else [])
        assert [ordered([(c.columns, c.content) for c in kind]) for kind in kinds] == \
            [ordered([(c.columns, c.content) for c in kind]) for kind in want]


def test_arrow_slices_empty_texts_and_null_columns_read_as_rows():
    import pyarrow as pa
    obj = learner(columns=("c", "d", "x", "x_buckets"), bucket_columns=("x_buckets",),
                  categories={"c": ["", "a"], "d": ["q"]}, targets=("x",), pairs=(("c", "d"),))
    batch = pa.RecordBatch.from_arrays(
        [pa.array(["", "", "a", None, "a"]), pa.array([None] * 5, pa.string()),
         pa.array([0.5, 1.5, None, 0.2, 2.5]), pa.array([0.0, 1.0, None, 0.0, 2.0])],
        names=["c", "d", "x", "x_buckets"])
    rows = [tuple(r.values()) for r in batch.to_pylist()]
    for start in range(3):  # a slice starts inside the buffers
        assert obj.partial_set([batch.slice(start)]) == obj(iter(rows[start:]))
    with pytest.raises(ValueError, match="4 columns passed, passed data had 1 columns"):
        obj.partial_set([pa.RecordBatch.from_arrays([pa.array([1])], names=["c"])])
    with pytest.raises(TypeError, match="batches must be an iterable"):
        obj.partial_set(5)


# --- buckets found by the partition function from the numbers themselves --------------------

BUCKET_EDGES = [
    # splits, values (None: a null)
    ([-INF, 0.0, 1.5, 3.0, INF], [-INF, -1.0, -0.0, 0.0, 0.5, 1.5, 2.999, 3.0, 10.0, INF, NAN, None]),
    ([0.0, 1.5, 3.0], [0.0, 0.7, 1.5, 3.0, 2.9999999999999996, NAN, None]),
    ([-3.0, -0.0, 2.0], [-3.0, -0.0, 0.0, -1e-300, 1e-300, 2.0, NAN, None]),
    ([0, 4, 8, 12], [0, 3, 4, 11, 12, None]),  # whole-number splits of an integer column
    # many splits: values between them and on them, at every depth of the search
    ([i / 4 for i in range(-20, 21)], [i / 7 for i in range(-35, 36)] + [-1.25, 2.25, 4.75, -0.0]),
]


@pytest.mark.parametrize("splits, values", BUCKET_EDGES)
@pytest.mark.parametrize("spark_type", ["double", "long", "float"])
def test_buckets_found_from_the_values_as_sparks_bucketizer_finds_them(spark, splits, values, spark_type):
    from pyspark.ml.feature import Bucketizer
    if spark_type != "double" and any(v is not None and v != v for v in values):
        values = [v for v in values if v is None or v == v]
    if spark_type == "long":
        values = [v for v in values if v is None or (abs(v) < INF and v == int(v))]
        values = [None if v is None else int(v) for v in values]
    else:
        values = [None if v is None else float(v) for v in values]
    rows = [(("a", "b")[i % 2], v) for i, v in enumerate(values * 3)]
    frame = spark.createDataFrame(rows, "c string, x " + spark_type).coalesce(1)
    bucketed = Bucketizer(splits=splits, inputCol="x", outputCol="x_buckets",
                          handleInvalid="keep").transform(frame)
    buckets = {"x": list(zip(splits, splits[1:]))}
    given = learner(columns=("c", "x", "x_buckets"), bucket_columns=("x_buckets",), buckets=buckets,
                    cats=("c",), categories={"c": ["a", "b"]}, targets=("x",), pairs=())
    found = learner(columns=("c", "x"), bucket_columns=("x_buckets",), buckets=buckets,
                    cats=("c",), categories={"c": ["a", "b"]}, targets=("x",), pairs=())
    expected = given(iter(bucketed.collect()))
    assert found(iter(frame.collect())) == expected
    assert found.partial_set(frame._collect_as_arrow()) == expected
    assert records("rostabel", expected)  # the indexes were counted


@pytest.mark.parametrize("splits, values, indexes", [
    # repeated split: a value on it takes the bucket Java's binary search meets first
    ([0.0, 1.0, 1.0, 2.0, 5.0], [0.5, 1.0, 1.5, 2.0, 4.0, 5.0, 0.0], [0, 2, 2, 3, 3, 3, 0]),
    # splits out of order: the search's own path decides
    ([0.0, 3.0, 2.0, 5.0], [0.5, 2.0, 2.5, 3.0, 3.5, 4.5], [0, 0, 0, 1, 2, 2]),
    # 0.0 and -0.0 as splits in either order
    ([-1.0, 0.0, -0.0, 1.0], [-0.5, -0.0, 0.0, 0.5, -1.0], [0, 0, 1, 2, 0]),
    ([-1.0, -0.0, 0.0, 1.0], [-0.5, -0.0, 0.0, 0.5], [0, 1, 2, 2]),
])
def test_buckets_found_from_splits_spark_would_refuse(splits, values, indexes):
    # The learner's own bucket lists may repeat a bound; the values still find
    # the bucket Java's binary search of the splits finds.
    import pyarrow as pa
    buckets = {"x": list(zip(splits, splits[1:]))}
    found = learner(columns=("x",), bucket_columns=("x_buckets",), buckets=buckets,
                    cats=(), categories={}, targets=("x",), pairs=())
    given = learner(columns=("x", "x_buckets"), bucket_columns=("x_buckets",), buckets=buckets,
                    cats=(), categories={}, targets=("x",), pairs=())
    for value, index in zip(values, indexes):
        batch = pa.RecordBatch.from_arrays([pa.array([value] * 9, pa.float64())], names=["x"])
        assert found.partial_set([batch]) == given(iter([(value, float(index))] * 9)), value


def test_values_outside_the_splits_are_refused_as_spark_refuses_them(spark):
    from pyspark.ml.feature import Bucketizer
    frame = spark.createDataFrame([(-0.0,), (1.0,)], "x double")
    with pytest.raises(Exception, match="out of Bucketizer bounds"):
        Bucketizer(splits=[0.0, 1.0, 2.0], inputCol="x", outputCol="x_buckets",
                   handleInvalid="keep").transform(frame).collect()
    found = learner(columns=("x",), bucket_columns=("x_buckets",),
                    buckets={"x": [(0.0, 1.0), (1.0, 2.0)]}, cats=(), categories={}, targets=("x",), pairs=())
    for run in (lambda: found(iter([(-0.0,), (1.0,)])),
                lambda: found.partial_set(frame._collect_as_arrow())):
        with pytest.raises(ValueError, match=r"Feature value -0 out of Bucketizer bounds \[0, 2\]"):
            run()


def test_arrow_batches_of_varying_types_in_one_chunk():
    import pyarrow as pa
    obj = learner(columns=("c", "d", "x", "y"), bucket_columns=("x_buckets", "y_buckets"),
                  categories={"c": ["a", "b"], "d": [1, 2]}, pairs=(("c", "d"),))
    parts = [(pa.array(["a", "b", None]), pa.array([1, 2, None], pa.int64()), pa.array([0.5, 2.5, 1.0]),
              pa.array([10, 12, None], pa.int32())),
             (pa.array([None, None], pa.null()), pa.array([None, None], pa.null()),
              pa.array([None, None], pa.null()), pa.array([None, None], pa.null())),
             # 1.0 and 1 are one category, as Python compares them
             (pa.array(["b", "a"]), pa.array([1.0, 3.5]), pa.array([2.9, float("nan")]),
              pa.array([11.0, 12.5]))]
    batches = [pa.RecordBatch.from_arrays(list(p), names=["c", "d", "x", "y"]) for p in parts]
    rows = [tuple(r.values()) for b in batches for r in b.to_pylist()]
    assert obj.partial_set(batches) == obj(iter(rows))
    import datetime
    mixed = batches + [pa.RecordBatch.from_arrays(
        [pa.array(["a"]), pa.array([datetime.date(2020, 1, 1)]), pa.array([1.0]), pa.array([10])],
        names=["c", "d", "x", "y"])]
    with pytest.raises(ValueError, match="item 3 column 'd': its Arrow type differs"):
        obj.partial_set(mixed)


# The most cells a categorical-numeric pair counts in a table before it keeps a
# map of its cells: the module's hook for the tests, lowered to reach the map
# with small data (0: every pair in a map from the first chunk on).
TABLE_CELLS = [None, 0, 12]


@pytest.fixture(params=TABLE_CELLS, ids=lambda c: "table cells %s" % ("as built" if c is None else c))
def table_cells(request, monkeypatch):
    from zerin_halvo_utils.drift.batch.constraints import brenhold
    if request.param is not None:
        monkeypatch.setattr(brenhold, "_range_table_cells", request.param)
    return request.param


def test_table_cells_hook_is_checked():
    import pyarrow as pa
    from zerin_halvo_utils.drift.batch.constraints import brenhold
    assert brenhold._range_table_cells == 2 ** 18
    obj = learner(columns=("c", "y"), bucket_columns=("y_buckets",), buckets={"y": [(0, 4), (4, 8)]},
                  cats=("c",), categories={"c": ["a"]}, targets=("y",), pairs=())
    batch = pa.RecordBatch.from_arrays([pa.array(["a"]), pa.array([1])], names=["c", "y"])
    for value, error, text in [(-1, ValueError, "between 0 and 262144, not -1"),
                               (2 ** 18 + 1, ValueError, "between 0 and 262144"),
                               (True, TypeError, "an int, not bool"),
                               ("12", TypeError, "an int, not str")]:
        with pytest.MonkeyPatch.context() as patch:
            patch.setattr(brenhold, "_range_table_cells", value)
            with pytest.raises(error, match="_range_table_cells must be " + text):
                brenhold.PartialSets(obj)(iter([batch]))


def test_partition_sets_add_up_the_ranges_as_the_records_add_up(table_cells):
    # The one pass on Spark adds up a partition's categorical-numeric ranges
    # as it reads the chunks: the same set as adding up every chunk's records,
    # when the first chunk has no range (its target all null, so its flag is
    # False), categories first appear in later chunks, and two buckets have
    # the same bounds.
    import pyarrow as pa
    from zerin_halvo_utils.drift.batch.constraints.brenhold import PartialSets, decode_sets
    n = 25000
    c = ["a", "b", "c", None] * (n // 4)
    c[12000:12010] = ["late"] * 10
    y = [None] * 10000 + [(i * 7) % 13 for i in range(n - 10000)]
    batch = pa.RecordBatch.from_arrays([pa.array(c), pa.array(y, pa.int64())], names=["c", "y"])
    obj = learner(columns=("c", "y"), bucket_columns=("y_buckets",),
                  buckets={"y": [(0, 4), (4, 8), (4, 8), (8, 13)]}, cats=("c",),
                  categories={"c": ["a", "c", "late"]}, targets=("y",), pairs=())
    batches = [batch.slice(0, 7000), batch.slice(7000)]
    (single,) = PartialSets(obj)(iter(batches))
    got = decode_sets([single.column(1)[0].as_py()])
    assert got == UnifiedConstraintLearner.combine_records(obj.partial_set(iter(batches)))
    (lorvane,) = records("lorvane", got)
    assert lorvane["is_integer"] is True and list(lorvane["ranges"]) == ["a", "c", "late"]


def test_partial_sets_with_more_cells_than_a_table_holds(table_cells):
    # 700 categories x 400 buckets: past the first chunk the cells are more
    # than one table holds and are kept as a map; the order of categories and
    # buckets first met in later chunks stays that of the chunks' records.
    import pyarrow as pa
    from zerin_halvo_utils.drift.batch.constraints.brenhold import PartialSets, decode_sets
    n = 30000
    c = ["k%d" % (r % 300 if r < 10000 else (r * 7919) % 700) for r in range(n)]
    c[::13] = ["rare"] * len(c[::13])
    y = [float((r * 37) % 400) + 0.5 for r in range(n)]
    batch = pa.RecordBatch.from_arrays([pa.array(c), pa.array(y)], names=["c", "y"])
    obj = learner(columns=("c", "y"), bucket_columns=("y_buckets",),
                  buckets={"y": [(i, i + 1) for i in range(400)]}, cats=("c",),
                  categories={"c": ["k%d" % j for j in range(700)]}, targets=("y",), pairs=())
    (single,) = PartialSets(obj)(iter([batch]))
    got = records("lorvane", decode_sets([single.column(1)[0].as_py()]))
    want = records("lorvane", UnifiedConstraintLearner.combine_records(obj.partial_set([batch])))
    assert got == want and len(got[0]["ranges"]) == 700
    assert list(got[0]["ranges"]) == list(want[0]["ranges"])


def test_categories_of_one_text_add_up_under_their_key(table_cells):
    # 1 and "1" are two categories (Python tells them apart) with one key, "1":
    # their rows add up under it, at the place of the first of them, whether
    # the records are written per chunk or added up as the partition is read.
    import pyarrow as pa
    from zerin_halvo_utils.drift.batch.constraints.brenhold import PartialSets, decode_sets
    obj = learner(columns=("c", "y"), bucket_columns=("y_buckets",),
                  buckets={"y": [(0, 4), (4, 8), (8, 13)]}, cats=("c",),
                  categories={"c": [1, "1", 2, "x"]}, targets=("y",), pairs=())
    numbers = pa.RecordBatch.from_arrays([pa.array([2, 1, 1, None, 1]), pa.array([9, 1, 5, 5, None])],
                                         names=["c", "y"])
    texts = pa.RecordBatch.from_arrays([pa.array(["x", "1", "1", "2"]), pa.array([1, 12, 1, 6])],
                                       names=["c", "y"])
    batches = [numbers, texts]
    rows = [tuple(r.values()) for b in batches for r in b.to_pylist()]
    for got in (obj(iter(rows)), obj.partial_set(batches)):
        (ranges,) = [r["ranges"] for r in records("lorvane", got)]
        assert {k: [(r["min"], r["max"], r["count"]) for r in v] for k, v in ranges.items()} == {
            "2": [(8, 13, 1)], "1": [(0, 4, 2), (4, 8, 1), (8, 13, 1)], "x": [(0, 4, 1)]}
        assert list(ranges) == ["2", "1", "x"]
    # Two chunks: the first all numbers, the second all texts.
    chunked = [pa.RecordBatch.from_arrays([pa.array([2, 1] * 5000), pa.array([9, 1] * 5000)], names=["c", "y"]),
               pa.RecordBatch.from_arrays([pa.array(["1", "2", "1"]), pa.array([5, 6, 12])], names=["c", "y"])]
    for data in (batches, chunked):
        (single,) = PartialSets(obj)(iter(data))
        got = decode_sets([single.column(1)[0].as_py()])
        assert got == UnifiedConstraintLearner.combine_records(obj.partial_set(iter(data)))
        assert list(records("lorvane", got)[0]["ranges"]) == list(
            records("lorvane", UnifiedConstraintLearner.combine_records(obj.partial_set(iter(data))))[0]["ranges"])
    (ranges,) = [r["ranges"] for r in records("lorvane", got)]
    assert sum(r["count"] for r in ranges["1"]) == 5000 + 2
    assert sum(r["count"] for r in ranges["2"]) == 5000


def test_forged_counts_and_records_are_refused_naming_the_field(leb128):
    from zerin_halvo_utils.drift.batch.constraints.brenhold import decode_sets, encode_set
    obj = learner()
    # a bucket's rows in the tag of whole numbers past the digits Python writes:
    # the constraints read them, the "rostabel" JSON text cannot carry them
    wide = encode_set([{"rostabel": '[{"x_buckets":0,"counts":%d}]' % 2 ** 64}])
    digits = str(2 ** 64).encode()
    huge = 10 ** 5000
    as_bytes = huge.to_bytes(huge.bit_length() // 8 + 1, "little", signed=True)
    forged = wide.replace(b"\x04" + leb128(len(digits)) + digits, b"\x08" + leb128(len(as_bytes)) + as_bytes)
    assert forged != wide
    with pytest.raises(ValueError, match="the rows of a bucket of 'x_buckets' add up to a whole number of "
                                         "about 5001 digits, more than this interpreter writes as text"):
        decode_sets([forged])
    (_, (rostabel,), _, _) = obj.get_constraints_from_sets([forged], {"x": [(0, 1)]}, [], True)
    assert rostabel.content["ranges"] == {0: huge}
    # counts past the range of a float, where the merging computes in floats
    big = 10 ** 400
    lorvane_record = lorvane("c", "x", {"a": [rng(0, 1, big), rng(5, 6, 3)]}, is_integer=False)
    mirrowen_record = mirrowen({"a": 5}, {"u": 5}, {"a": {"u": 1}}, big)
    mirrowen_share = mirrowen({"a": big}, {"u": 5}, {"a": {"u": 1}}, 10)
    lorvane_text = ("\"lorvane\" records of columns 'c' and 'x': the range counts of category 'a' add up to "
                    "a whole number of about 401 digits, beyond the range of a float, in which the share "
                    "of the rows that a range must hold is computed; no real row count is that large")
    mirrowen_text = ("\"mirrowen\" records of columns 's' and 't': their \"row_count\" adds up to a whole "
                     "number of about 401 digits, beyond the range of a float, in which the expected "
                     "counts are computed")
    share_text = "\"mirrowen\" records of columns 's' and 't': \"src_unique_counts\" of 'a' adds up to"
    # a category that is a whole number past the digits Python writes is
    # shown shortened in those messages
    key = 10 ** 5000
    key_text = "10000000…00000000 (5001 digits)"
    lorvane_key = lorvane("c", "x", {key: [rng(0, 1, big), rng(5, 6, 3)]}, is_integer=False)
    mirrowen_key = mirrowen({key: big}, {"u": 5}, {key: {"u": 1}}, 10)
    for record, text in ((lorvane_record, lorvane_text), (mirrowen_record, mirrowen_text),
                         (mirrowen_share, share_text),
                         (lorvane_key, lorvane_text.replace("'a'", key_text)),
                         (mirrowen_key, share_text.replace("'a'", key_text))):
        getter = obj.get_lorvanes if "lorvane" in record else obj.get_mirrowens
        for call in (lambda: getter([record]),
                     lambda: obj.get_constraints_from_sets([encode_set([record])], {}, [], True)):
            with pytest.raises(OverflowError) as error:
                call()
            assert str(error.value).startswith(text)
    # a flag as text in a set is refused as in the records
    flag_text = lorvane("c", "x", {"a": [rng(0, 1, 3)]}, is_integer="no")
    with pytest.raises(TypeError, match="^the \"is_integer\" of the \"lorvane\" records of columns 'c' and "
                                        "'x' must be True or False; got str 'no'"):
        obj.get_constraints_from_sets([encode_set([flag_text])], {}, [], True)
    # a "rostabel" record that is no JSON text, wherever records are read
    for value in (5, [{"x_buckets": 0, "counts": 1}], {"x_buckets": 0}):
        for call in (lambda: obj.get_rostabels([{"rostabel": value}], {}),
                     lambda: encode_set([{"rostabel": value}]),
                     lambda: UnifiedConstraintLearner.combine_records([{"rostabel": value}])):
            with pytest.raises(TypeError, match='a "rostabel" record must be the JSON text \\(a str\\) '
                                                'of a list of objects of a bucket index and its "counts", '
                                                'not ' + type(value).__name__):
                call()
    # its bytes are JSON text too, as before
    assert [c.content["ranges"] for c in obj.get_rostabels(
        [{"rostabel": b'[{"x_buckets":0,"counts":2}]'}], {"x": [(0, 1)]})] == [{0: 2}]
