"""Stored constraint documents of every kind: what the kinds' own to_json
writes after learning is read back and checks the same rows, whatever the
number types it holds; a document with one nested field of the wrong form
is refused when it is read, naming the constraint and the field, or is a
form that checks without an unnamed failure."""
import copy
import json
import warnings

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.column import DataColumn as OnlineColumn
from service.core.constraints.constants import ColumnType as OnlineType
from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.tivernon import NumericDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
from zerin_halvo_utils.drift.batch.util.constants import ColumnType
from zerin_halvo_utils.warnings import ZerinHalvoWarning

KINDS = {
    "rostabel": NumericRangeConstraint,
    "tivernon": NumericDistributionConstraint,
    "pellardine": CategoricalNumericDistributionConstraint,
    "sallowmere": CategoricalDistributionConstraint,
    "lorvane": CategoricalNumericRangeConstraint,
    "mirrowen": CatCatDistributionConstraint,
}


def online_column(frame, name, dtype):
    c = OnlineColumn(name, dtype)
    c.compute_stats(frame[name])
    return c


def learn_all(spark):
    """{kind: (learned constraint, payload)} for the six kinds."""
    from pyspark.ml.feature import Bucketizer

    rng = np.random.default_rng(5)
    out = {}
    single = pd.DataFrame({"x": np.concatenate([rng.normal(5, 1, 200), rng.normal(40, 1, 100)])})
    payload = pd.DataFrame({"x": [5.0, 40.0, 22.0, -50.0, 500.0, 4.0], "scoring_id": range(6)})
    c = NumericRangeConstraint()
    c.learn_constraints(online_column(single, "x", OnlineType.NUMERIC_CONTINUOUS), single)
    out["rostabel"] = (c, payload)
    c = NumericDistributionConstraint()
    c.learn_constraints(online_column(single, "x", OnlineType.NUMERIC_CONTINUOUS), single)
    out["tivernon"] = (c, payload)

    pairs = pd.DataFrame({"s": rng.choice(["a", "b"], 300), "t": rng.normal(10, 2, 300)})
    pairs.loc[pairs.s == "b", "t"] += 30
    c = CategoricalNumericDistributionConstraint()
    c.learn_constraints(online_column(pairs, "s", OnlineType.CATEGORICAL),
                        online_column(pairs, "t", OnlineType.NUMERIC_CONTINUOUS), pairs)
    out["pellardine"] = (c, pd.DataFrame({"s": ["a", "a", "b", "b", "z"],
                                          "t": [10.0, 40.0, 40.0, 10.0, 1e6],
                                          "scoring_id": range(5)}))

    c = CategoricalDistributionConstraint()
    column = DataColumn("c", ColumnType.NUMERIC_DISCRETE)
    column.value_counts = pd.Series([7, 5], index=pd.Index([3, 4], dtype=np.int64))
    c.learn_constraints(column, None)
    out["sallowmere"] = (c, pd.DataFrame({"c": pd.Series([3, 4, 5, "3", "x"], dtype=object)}))

    rows = [("a", float(v)) for v in range(0, 20)] + [("b", 25.0 + v / 10) for v in range(40)]
    frame = spark.createDataFrame(rows, "s string, t double")
    splits = [0.0, 10.0, 20.0, 30.0, 40.0]
    frame = Bucketizer(splits=splits, inputCol="t", outputCol="t_buckets",
                       handleInvalid="keep").transform(frame)
    source = DataColumn("s", ColumnType.CATEGORICAL)
    source.compute_stats(frame, frame.count(), 30)
    target = DataColumn("t", ColumnType.NUMERIC_CONTINUOUS)
    target.splits, target.is_integer, target.is_tails_discarded = splits, False, False
    c = CategoricalNumericRangeConstraint()
    c.learn_constraints(source, target, frame, frame.count())
    out["lorvane"] = (c, pd.DataFrame({"s": ["a", "a", "b", "b", "z"],
                                       "t": [5.0, 35.0, 26.0, 5.0, 1e6]}))

    frame = spark.createDataFrame([("a", 1), ("b", 2), ("b", 1)], "s string, t int")
    source = DataColumn("s", ColumnType.CATEGORICAL)
    source.value_counts = pd.Series({"a": 1000, "b": 9000}, name="frequency")
    target = DataColumn("t", ColumnType.NUMERIC_DISCRETE)
    target.value_counts = pd.Series({1: 1000, 2: 9000}, name="frequency")
    c = CatCatDistributionConstraint()
    c.learn_constraints(source, target, frame, 10000)
    out["mirrowen"] = (c, pd.DataFrame({"s": ["a", "a", "b", "b"], "t": [1, 2, 1, 2]}))
    for kind, (c, _) in out.items():
        assert c.constraint_learned, kind
        if c.id is None:  # the online kinds leave the id to their base
            c.id = kind
    return out


def run_check(c, payload):
    """The check through the kind's base: (violation information, flags)."""
    result = pd.DataFrame({c.id: 0}, index=payload.index)
    if "scoring_id" in payload:
        result.insert(0, "scoring_id", payload["scoring_id"])
    info = c.check_violations(payload, result)
    return info, [int(v) for v in result[c.id]]


@pytest.fixture(scope="module")
def learned(spark):
    return learn_all(spark)


def as_text(doc):
    # numpy scalars are written as the plain numbers they hold
    return json.loads(json.dumps(doc, default=lambda v: v.item()))


def numbers_as(convert):
    """The document with every number (not a bool) replaced by convert(number)."""
    def walk(node):
        if isinstance(node, dict):
            return {k: walk(v) for k, v in node.items()}
        if isinstance(node, list):
            return [walk(v) for v in node]
        if isinstance(node, (int, float)) and not isinstance(node, bool):
            return convert(node)
        return node
    return lambda doc: dict(doc, content=walk(doc["content"]))


FORMS = {
    "own-objects": lambda doc: doc,
    "json-text": as_text,
    "numpy-float64": numbers_as(np.float64),
    "numpy-int64-or-float32": numbers_as(lambda v: np.int64(v) if isinstance(v, int) else np.float32(v)),
    "python-ints-where-whole": numbers_as(lambda v: int(v) if float(v).is_integer() else v),
}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("kind", KINDS)
def test_learned_documents_are_read_back_and_check_the_same(learned, kind, form):
    original, payload = learned[kind]
    expected = run_check(original, payload)
    assert 0 < sum(expected[1]) < len(payload)
    doc = FORMS[form](original.to_json())
    back = KINDS[kind]()
    back.from_json(doc)
    assert back.constraint_learned and back.id == original.id
    assert run_check(back, payload)[1] == expected[1]
    # and what it writes is read again
    again = KINDS[kind]()
    again.from_json(as_text(back.to_json()))
    assert run_check(again, payload)[1] == expected[1]


# ---------------------------------------------------------------------------
# One nested field of the wrong form
# ---------------------------------------------------------------------------

WRONG = [None, "x", 5, 2.5, True, [1], {"k": 1}]


def positions(node, path):
    if isinstance(node, dict):
        items = node.items()
    elif isinstance(node, list):
        items = enumerate(node)
    else:
        return
    for k, v in items:
        yield path + [k], v
        yield from positions(v, path + [k])


def changed(doc, path, value=None, delete=False):
    doc = copy.deepcopy(doc)
    node = doc
    for p in path[:-1]:
        node = node[p]
    if delete:
        del node[path[-1]]
    else:
        node[path[-1]] = value
    return doc


def named(path):
    """A text the message must hold: the changed field (or, for a list of
    column names, the list)."""
    if path[0] == "columns":
        return "'columns'"
    last = path[-1]
    return "item {}".format(last) if isinstance(last, int) else repr(last)


def malformed(doc):
    for top in ("content", "columns"):
        for path, value in positions(doc[top], [top]):
            for wrong in WRONG:
                if type(wrong) is not type(value):
                    yield path, wrong, False
            yield path, None, True


@pytest.mark.parametrize("kind", KINDS)
def test_one_wrong_nested_field_is_refused_by_name_or_checks(learned, kind):
    original, payload = learned[kind]
    doc = dict(as_text(original.to_json()), id="r1")
    tried = refused = 0
    for path, wrong, delete in malformed(doc):
        case = "{} {}".format(path, "missing" if delete else repr(wrong))
        tried += 1
        c = KINDS[kind]()
        try:
            c.from_json(changed(doc, path, wrong, delete))
        except (TypeError, KeyError, IndexError) as e:
            refused += 1
            assert "constraint 'r1': " in str(e) and named(path) in str(e), case + ": " + str(e)
            assert not c.constraint_learned, case
            continue
        try:
            run_check(c, payload)
        except KeyError as e:  # only a content without what the check reads
            assert "constraint 'r1' cannot be checked: its content has no" in str(e), case
            assert delete and len(path) == 2, case
    assert refused > tried / 2


# ---------------------------------------------------------------------------
# Ids and column names a set or a check could not use
# ---------------------------------------------------------------------------

TWO_COLUMN = ["pellardine", "lorvane", "mirrowen"]


def id_cases(kind):
    for wrong, name in (([1, 2], "list"), ({"a": 1}, "dict"), (np.array([1, 2]), "numpy.ndarray")):
        yield (lambda doc, wrong=wrong: dict(doc, id=wrong)), TypeError, \
            "'id' must be a hashable value (the constraint id text), not " + name


def column_cases(kind):
    if kind in TWO_COLUMN:
        yield lambda doc: dict(doc, columns=["", doc["columns"][1]]), ValueError, \
            "'columns' item 0 must name a column, not the empty text ''"
        yield lambda doc: dict(doc, columns=doc["columns"] + ["u"]), ValueError, \
            "'columns' must name 2 columns, not 3"
    else:
        yield lambda doc: dict(doc, columns=doc["columns"] + ["y"]), ValueError, \
            "'columns' must name 1 column, not 2"
        yield lambda doc: dict(doc, columns=[""]), ValueError, \
            "'columns' item 0 must name a column, not the empty text ''"


@pytest.mark.parametrize("kind", KINDS)
def test_unusable_ids_and_column_names_are_refused_when_read(learned, kind):
    original, payload = learned[kind]
    doc = as_text(original.to_json())
    for change, error, words in list(id_cases(kind)) + list(column_cases(kind)):
        c = KINDS[kind]()
        with pytest.raises(error) as info:
            c.from_json(change(copy.deepcopy(doc)))
        assert words in str(info.value) and str(info.value).startswith("constraint "), str(info.value)
        assert not c.constraint_learned
        # The document as written is still read and checks as before.
        back = KINDS[kind]()
        back.from_json(copy.deepcopy(doc))
        assert run_check(back, payload) == run_check(original, payload)


@pytest.mark.parametrize("kind", TWO_COLUMN)
def test_two_column_documents_whose_columns_differ_from_their_content_are_read(learned, kind):
    """'columns' renamed after the payload's columns (the content keeps the
    training names): the document is read; the categorical-numeric range
    check reads 'columns', the other two kinds the content's names."""
    original, payload = learned[kind]
    doc = as_text(original.to_json())
    source, target = doc["columns"]
    expected = run_check(original, payload)
    for columns in (["src", "tgt"], ["src", target], [source, "tgt"]):
        c = KINDS[kind]()
        c.from_json(dict(copy.deepcopy(doc), columns=columns))
        assert c.constraint_learned and c.columns == columns
        assert (c.source_column, c.target_column) == (source, target)
        if kind == "lorvane":  # the payload holds the renamed columns only
            rows = payload.rename(columns={source: columns[0], target: columns[1]})
        else:  # the renamed columns beside those the content names
            rows = payload.assign(**{columns[0]: payload[source], columns[1]: payload[target]})
        info, flags = run_check(c, rows)
        assert flags == expected[1]
        assert info == (dict(expected[0], columns=columns) if expected[0] else expected[0])
        # read again into the same object: the state is that of the last read
        c.from_json(copy.deepcopy(doc))
        assert c.columns == [source, target] and run_check(c, payload) == expected


def test_a_set_refuses_an_unhashable_id_of_any_kind_naming_the_entry():
    from service.core.constraints.entity import DataConstraintSet

    entry = {"name": "categorical_distribution_constraint", "id": "c1", "kind": "single_column",
             "columns": ["c"], "content": {"frequency_distribution": {"a": 1}}}
    tree = {"version": "0.04", "columns": [], "constraints": [entry, dict(entry, id=["c2"])]}
    s = DataConstraintSet()
    with pytest.raises(TypeError, match="constraint set: 'constraints' item 1: its 'id' must be "
                                        "a hashable value"):
        s.from_json(tree)
    assert list(s.constraints) == ["c1"]  # what was read before stays


# ---------------------------------------------------------------------------
# Frames of the wrong kind or with other row labels
# ---------------------------------------------------------------------------

BATCH = ["sallowmere", "lorvane", "mirrowen"]


@pytest.mark.parametrize("kind", BATCH)
def test_a_result_frame_with_none_of_the_payloads_labels_is_refused(learned, kind):
    c, payload = learned[kind]
    payload = payload.set_axis(range(1000, 1000 + len(payload)))
    for labels in (range(len(payload)), ["r{}".format(i) for i in range(len(payload))]):
        result = pd.DataFrame({c.id: 0}, index=labels)
        # refused alone: no warning of the labels before it
        with pytest.raises(KeyError, match=r"result_df shares no row label with the payload "
                                           r"\(payload: 1000, 1001, 1002, \.\.\.; result_df: "):
            c.check_violations(payload, result)
        assert list(result[c.id]) == [0] * len(payload)
    # Labels partly shared: the shared rows are checked, as before.
    result = pd.DataFrame({c.id: 0}, index=range(999, 999 + len(payload)))
    with pytest.warns(ZerinHalvoWarning, match="labelled otherwise than the payload"):
        c.check_violations(payload, result)
    expected = run_check(c, payload)[1]
    assert list(result[c.id])[1:] == expected[:-1]


@pytest.mark.parametrize("kind", KINDS)
def test_spark_frames_are_refused_naming_the_argument_and_the_conversion(learned, spark, kind):
    c, payload = learned[kind]
    result = pd.DataFrame({c.id: 0, "scoring_id": range(len(payload))}, index=payload.index)
    frame = spark.createDataFrame(payload)
    hint = "pyspark.sql.dataframe.DataFrame (a Spark frame: its .toPandas() collects its rows"
    checks = [c.check_violations]
    if kind in ("rostabel", "tivernon", "pellardine"):  # their own part, and the base's door
        checks.append(c._check_violations)
    for check in checks:
        for args, arg in [((frame, result), "payload"),
                          ((payload, spark.createDataFrame(result)), "result_df")]:
            with pytest.raises(TypeError) as info:
                check(*args)
            assert str(info.value).startswith(arg + " must be a pandas DataFrame")
            assert hint in str(info.value)
    assert list(result[c.id]) == [0] * len(payload)


def test_online_kinds_refuse_a_spark_training_frame(spark):
    frame = spark.createDataFrame(pd.DataFrame({"s": ["a", "b"], "t": [1.0, 2.0]}))
    source = online_column(pd.DataFrame({"s": ["a", "b"]}), "s", OnlineType.CATEGORICAL)
    target = online_column(pd.DataFrame({"t": [1.0, 2.0]}), "t", OnlineType.NUMERIC_CONTINUOUS)
    for c, args in [(NumericRangeConstraint(), (target, frame)),
                    (NumericDistributionConstraint(), (target, frame)),
                    (CategoricalNumericDistributionConstraint(), (source, target, frame))]:
        with pytest.raises(TypeError, match=r"training_data must be a pandas DataFrame; got "
                                            r"pyspark.sql.dataframe.DataFrame \(a Spark frame"):
            c.learn_constraints(*args)
        assert not c.constraint_learned and c.columns == []


# ---------------------------------------------------------------------------
# Payloads with a column twice or with repeated row labels
# ---------------------------------------------------------------------------

ONLINE = ["rostabel", "tivernon", "pellardine"]


@pytest.mark.parametrize("kind", KINDS)
def test_a_payload_holding_a_checked_column_twice_is_refused_naming_both(learned, kind):
    c, payload = learned[kind]
    for name in dict.fromkeys(c.columns):
        doubled = pd.concat([payload, payload[[name]]], axis=1)
        result = pd.DataFrame({c.id: 0, "scoring_id": range(len(payload))}, index=payload.index)
        with pytest.raises(ValueError) as info:
            c.check_violations(doubled, result)
        assert str(info.value).startswith(
            "payload holds 2 columns named {!r}; constraint {!r} reads each column by its "
            "name".format(name, c.id)), str(info.value)
        assert list(result[c.id]) == [0] * len(payload)
    # a doubled column the constraint does not read changes nothing
    other = payload.assign(unread=1)
    other = pd.concat([other, other[["unread"]]], axis=1)
    assert run_check(c, other) == run_check(c, payload)


@pytest.mark.parametrize("kind", KINDS)
def test_payloads_with_repeated_row_labels(learned, kind):
    """Two batches concatenated: checked as they are when the result frame
    shares their index; otherwise the batch kinds, which match rows by label,
    refuse them naming the fix."""
    c, payload = learned[kind]
    twice = pd.concat([payload, payload])
    if "scoring_id" in twice:
        twice["scoring_id"] = range(len(twice))
    info, flags = run_check(c, twice)
    assert flags == run_check(c, payload)[1] * 2
    result = pd.DataFrame({c.id: 0, "scoring_id": range(len(twice))})
    if kind in ONLINE:  # rows are found by their scoring ids
        assert c.check_violations(twice, result) == info
        assert list(result[c.id]) == flags
        return
    with pytest.raises(ValueError) as error:
        c.check_violations(twice, result)
    assert str(error.value).startswith("payload has repeated row labels (0 more than once, as "
                                       "after concatenating batches), so constraint {!r} cannot "
                                       "match its rows".format(c.id))
    assert "payload = payload.reset_index(drop=True)" in str(error.value)
    assert list(result[c.id]) == [0] * len(twice)
    c.check_violations(twice.reset_index(drop=True), result)  # the fix it gives
    assert list(result[c.id]) == flags


def test_content_names_of_a_catcat_document_missing_from_the_payload_are_refused(learned):
    c, payload = learned["mirrowen"]
    doc = as_text(c.to_json())
    for source in ("x", ""):
        back = CatCatDistributionConstraint()
        back.from_json(dict(doc, content=dict(doc["content"], source_column=source)))
        result = pd.DataFrame({c.id: 0}, index=payload.index)
        with pytest.raises(KeyError) as info:
            back.check_violations(payload, result)
        assert str(info.value) == repr(
            "constraint {!r} names columns that are not in the payload: {!r}".format(c.id, source))
        assert list(result[c.id]) == [0] * len(payload)


# ---------------------------------------------------------------------------
# Documents read, written and read again
# ---------------------------------------------------------------------------


def documents(learned, kind):
    """(name, document, payload or None): documents the kind accepts, with a
    payload that holds every column they name where they can be checked."""
    original, payload = learned[kind]
    doc = as_text(dict(original.to_json(), id="d1"))
    yield "learned", doc, payload
    new = KINDS[kind]()
    new.id = "d0"
    yield "new", as_text(new.to_json()), None
    yield "empty content", dict(doc, content={}), None
    if kind not in TWO_COLUMN:
        return
    source, target = doc["columns"]
    rows = payload.assign(src=payload[source], tgt=payload[target])
    for columns in (["src", "tgt"], ["src", target], [source, "tgt"]):
        yield "columns {}".format(columns), dict(doc, columns=columns), rows
    content = dict(doc["content"], source_column="src", target_column="tgt")
    yield "content names others", dict(doc, content=content), rows
    if kind == "lorvane":  # checked on "columns": the content may name absent columns
        content = dict(doc["content"], source_column="absent", target_column="gone")
        yield "content names absent columns", dict(doc, content=content), payload
    rest = {k: v for k, v in doc["content"].items() if k in ("source_column", "target_column")}
    yield "content without what a check reads", dict(doc, content=rest), None


@pytest.mark.parametrize("kind", KINDS)
def test_documents_read_written_and_read_again_are_the_same(learned, kind):
    for name, doc, payload in documents(learned, kind):
        first = KINDS[kind]()
        first.from_json(copy.deepcopy(doc))
        written = as_text(first.to_json())
        assert written == doc, name
        second = KINDS[kind]()
        second.from_json(written)
        assert as_text(second.to_json()) == doc, name
        if payload is not None:
            expected = run_check(first, payload)
            assert 0 < sum(expected[1]), name
            assert run_check(second, payload) == expected, name


def online_documents():
    """{kind: (class, document, payload or None)}: a stored document of each
    online kind, with a payload whose last row it flags where the kind checks."""
    from service.core.constraints import lorvane, mirrowen, sallowmere

    dist = {"name": "norm", "parameters": [0.0, 1.0], "p_value": 0.5, "lower": -1.0, "upper": 1.0}
    numbers = pd.DataFrame({"x": [0.0, 0.5, 9.0], "s": ["a", "a", "a"], "scoring_id": [1, 2, 3]})
    pair = {"source_column": "s", "target_column": "x"}
    return {
        "rostabel": (NumericRangeConstraint, {
            "name": "numeric_range_constraint", "id": "r", "kind": "single_column",
            "columns": ["x"], "content": {"ranges": [{"min": -1.0, "max": 1.0}]}}, numbers),
        "tivernon": (NumericDistributionConstraint, {
            "name": "numeric_distribution_constraint", "id": "t", "kind": "single_column",
            "columns": ["x"], "content": {"distribution": dist}}, numbers),
        "pellardine": (CategoricalNumericDistributionConstraint, {
            "name": "catnum_distribution_constraint", "id": "p", "kind": "two_column",
            "columns": ["s", "x"], "content": dict(pair, distribution={"a": dist})}, numbers),
        "online sallowmere": (sallowmere.CategoricalDistributionConstraint, {
            "name": "categorical_distribution_constraint", "id": "c", "kind": "single_column",
            "columns": ["s"], "content": {"frequency_distribution": [["a", 3]]}}, None),
        "online lorvane": (lorvane.CategoricalNumericRangeConstraint, {
            "name": "catnum_range_constraint", "id": "l", "kind": "two_column",
            "columns": ["s", "x"], "content": dict(pair, ranges=[["a", [{"min": 0, "max": 1}]]])},
            None),
        "online mirrowen": (mirrowen.CatCatDistributionConstraint, {
            "name": "catcat_distribution_constraint", "id": "m", "kind": "two_column",
            "columns": ["s", "x"], "content": dict(pair, rare_combinations=[])}, None),
    }


@pytest.mark.parametrize("kind", ["rostabel", "tivernon", "pellardine", "online sallowmere",
                                  "online lorvane", "online mirrowen"])
@pytest.mark.parametrize("stored", ["without", "null"])
def test_online_documents_without_a_kind_are_checked_and_written_back_as_read(kind, stored):
    cls, doc, payload = online_documents()[kind]
    doc = dict(doc)
    if stored == "without":
        del doc["kind"]
    else:
        doc["kind"] = None
    c = cls()
    c.from_json(copy.deepcopy(doc))
    if payload is not None:
        result = payload[["scoring_id"]].copy()
        assert c.check_violations(payload, result)["constraint_id"] == doc["id"]
        assert result[doc["id"]].tolist() == [0, 0, 1]
    written = c.to_json()
    # the kind that wrote it says its own kind; the others write back what they read
    expected = dict(doc, kind="single_column") if kind == "rostabel" else dict(doc, kind=None)
    assert list(written) == ["name", "id", "kind", "columns", "content"]
    assert as_text(written) == expected
    again = cls()
    again.from_json(as_text(written))
    assert as_text(again.to_json()) == expected


def test_a_constraint_set_read_and_written_is_the_same(learned):
    from service.core.constraints.entity import DataConstraintSet
    from service.core.constraints.manager import DataConstraintMgr

    frame = pd.DataFrame({"s": ["a", "b", "b"] * 40, "t": np.arange(120.0), "k": [1, 2, 3] * 40})
    learned_set = DataConstraintMgr().learn_constraints(frame, ["s", "t", "k"], ["s", "k"])
    tree = as_text(learned_set.to_json())
    for kind in ONLINE:  # the set's own kinds, the second read from other columns
        doc = dict(as_text(learned[kind][0].to_json()), id="learned " + kind)
        tree["constraints"].append(doc)
        if kind == "pellardine":
            tree["constraints"].append(dict(doc, id="renamed", columns=["src", "tgt"]))
    names = {entry["name"] for entry in tree["constraints"]}
    assert len(names) == 6 and len(tree["columns"]) == 3
    first = DataConstraintSet()
    first.from_json(copy.deepcopy(tree))
    assert len(first.constraints) == len(tree["constraints"])
    written = as_text(first.to_json())
    assert written == tree
    second = DataConstraintSet()
    second.from_json(written)
    assert as_text(second.to_json()) == tree


# ---------------------------------------------------------------------------
# Everyday pandas column types: the same as the same values in plain columns
# ---------------------------------------------------------------------------

def _distribution(lower, upper):
    return {"name": "norm", "parameters": [5, 1], "lower": lower, "upper": upper, "p_value": 0.5}


# kind -> document; keys 1, "a" and True so that integer, text and boolean
# sources each have rows to match.
TYPED_DOCUMENTS = {
    "sallowmere": {"columns": ["s"], "content": {"frequency_distribution": {"1": 3, "a": 3, "True": 3}}},
    "lorvane": {"columns": ["s", "t"], "content": {
        "source_column": "s", "target_column": "t",
        "ranges": {k: [{"min": 0, "max": 10, "count": 3}] for k in ("1", "a", "True")}}},
    "mirrowen": {"columns": ["s", "t"], "content": {
        "source_column": "s", "target_column": "t",
        "rare_combinations": [{"source_value": 1, "target_values": [2]},
                              {"source_value": "a", "target_values": ["b"]},
                              {"source_value": True, "target_values": [False]}]}},
    "rostabel": {"columns": ["t"], "content": {"ranges": [{"min": 0, "max": 10}]}},
    "tivernon": {"columns": ["t"], "content": {"distribution": _distribution(0, 10)}},
    "pellardine": {"columns": ["s", "t"], "content": {
        "source_column": "s", "target_column": "t",
        "distribution": {k: _distribution(0, 10) for k in ("1", "a", "True")}}},
}
SOURCES = {  # values, then the types that hold them
    "int": ([1, 2, 1, None, 1, 1], ["Int64", "int32", "category", "Float64", "float32"]),
    "text": (["a", "b", "a", None, "a", "a"], ["string", "category"]),
    "bool": ([True, False, True, None, True, True], ["boolean", "category"]),
}
TARGETS = {
    "float": ([5.0, 50.0, 20.0, 3.0, None, 2.0], ["Float64", "float32"]),
    "int": ([5, 2, 20, 3, None, 50], ["Int64", "int32", "Float64"]),
}
PAIRED_TARGETS = {"int": [2, 2, 3, 2, None, 2], "text": ["b", "b", "c", "b", None, "b"],
                  "bool": [False, False, True, False, None, False]}


def typed(values, dtype):
    if dtype.startswith("int"):  # no missing value in a numpy integer column
        values = [0 if v is None else v for v in values]
    return pd.Series(values, dtype=dtype)


def plain(series):
    """The same values as int64, float64 or object."""
    values = [None if v is pd.NA or v is None or (isinstance(v, float) and np.isnan(v))
              else (v.item() if hasattr(v, "item") else v) for v in series.astype(object)]
    if series.dtype.kind == "f" or str(series.dtype) == "Float64":
        return pd.Series(values, dtype="float64")
    if values and all(type(v) is int for v in values):
        return pd.Series(values, dtype="int64")
    return pd.Series(values, dtype=object)


def typed_payloads(kind):
    """(case, payload with an everyday type, the same values in plain types)."""
    def pair(columns):
        payload = pd.DataFrame(dict(columns, scoring_id=range(6)))
        return payload, pd.DataFrame({k: plain(v) if k != "scoring_id" else v
                                      for k, v in payload.items()})
    one = TYPED_DOCUMENTS[kind]["columns"] == ["t"]
    if kind == "sallowmere":
        for source, (values, dtypes) in SOURCES.items():
            for dtype in dtypes:
                yield (source, dtype), *pair({"s": typed(values, dtype)})
        return
    for target, (values, dtypes) in TARGETS.items():
        for dtype in dtypes:
            if one:
                yield (target, dtype), *pair({"t": typed(values, dtype)})
            elif kind != "mirrowen":
                yield ("target", target, dtype), *pair({"s": pd.Series(SOURCES["text"][0]),
                                                       "t": typed(values, dtype)})
    if one:
        return
    for source, (values, dtypes) in SOURCES.items():
        targets = PAIRED_TARGETS[source] if kind == "mirrowen" else TARGETS["float"][0]
        for dtype in dtypes:
            yield ("source", source, dtype), *pair({"s": typed(values, dtype),
                                                    "t": pd.Series(targets)})
            if kind == "mirrowen":
                yield ("target", source, dtype), *pair({"s": pd.Series(values),
                                                        "t": typed(targets, dtype)})


@pytest.mark.parametrize("kind", KINDS)
def test_payloads_of_everyday_types_check_as_the_same_values_in_plain_columns(kind):
    c = KINDS[kind]()
    c.from_json(dict(TYPED_DOCUMENTS[kind], id="c1", kind="two_column" if len(
        TYPED_DOCUMENTS[kind]["columns"]) == 2 else "single_column"))
    flagged = 0
    for case, payload, reference in typed_payloads(kind):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            expected = run_check(c, reference)
        told = {str(w.message) for w in caught}
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert run_check(c, payload) == expected, case
        # the same warnings, the column's own type named
        assert len({str(w.message) for w in caught}) == len(told), case
        flagged += sum(expected[1])
    assert flagged > 0


def test_online_kinds_learn_from_everyday_types_as_from_plain_columns():
    rng = np.random.default_rng(1)
    x = np.round(np.concatenate([rng.normal(50, 5, 300), rng.normal(200, 5, 100)]))
    x[5] = np.nan
    sources = {"int": list(rng.choice([1, 2, 3], 400, p=[0.5, 0.3, 0.2]))}  # no tied counts
    sources["text"] = ["v{}".format(v) for v in sources["int"]]
    sources["bool"] = [bool(v % 2) for v in sources["int"]]
    for values in sources.values():
        values[7] = None

    def learned_docs(frame):
        docs = []
        for K in (NumericRangeConstraint, NumericDistributionConstraint):
            c = K()
            c.learn_constraints(online_column(frame, "x", OnlineType.NUMERIC_CONTINUOUS), frame)
            docs.append(json.dumps(c.to_json()))
        c = CategoricalNumericDistributionConstraint()
        c.learn_constraints(online_column(frame, "s", OnlineType.CATEGORICAL),
                            online_column(frame, "x", OnlineType.NUMERIC_CONTINUOUS), frame)
        docs.append(json.dumps(c.to_json()))  # keys the host's own values: JSON can write them
        return docs

    for source, values in sources.items():
        dtypes = {"int": ["Int64", "category"], "text": ["string", "category"],
                  "bool": ["boolean", "category"]}[source]
        reference = learned_docs(pd.DataFrame({"x": x, "s": plain(pd.Series(values, dtype=object))}))
        for x_dtype in ("Int64", "Float64", "float32"):
            frame = pd.DataFrame({"x": pd.Series(x).astype(x_dtype), "s": pd.Series(values, dtype=object)})
            assert learned_docs(frame) == reference, (source, x_dtype)
        for dtype in dtypes:
            frame = pd.DataFrame({"x": x, "s": pd.Series(values, dtype=dtype)})
            assert learned_docs(frame) == reference, (source, dtype)
    whole = pd.Series(np.nan_to_num(x)).astype("int64")
    frame = pd.DataFrame({"x": whole, "s": pd.Series(sources["int"][:7] + [1] + sources["int"][8:])})
    reference = learned_docs(frame)
    assert learned_docs(frame.astype("int32")) == reference
