"""Contrastive explainer: statistics check, row views, model adapter, pertinent
positive and negative, record assembly, per-row error records, and complete
requests against a scikit-learn classifier."""
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from zerin_halvo_utils.explainability.entity.constants import (
    ExplanationType, InputDataType, ProblemType)
from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig, TrainingStats
from zerin_halvo_utils.explainability.explainers.contrastive import dornwick
from zerin_halvo_utils.explainability.explainers.contrastive.dornwick import (
    CemModel, ContrastiveTabularExplainer, Transaction)
from zerin_halvo_utils.explainability.explainers.varnholm import BaseExplainer
from helpers import city_model, refused

PREFIX = "There was an error while computing the contrasive explanation. "
FEATURES = ["age", "city", "job"]


class Stats:
    """Training statistics holding whatever attributes a test gives it."""

    def __init__(self, cem_stats=None, **attrs):
        self.__dict__.update(attrs)
        self._cem = cem_stats

    def get_cem_stats(self):
        return self._cem


def cem_stats(counts=None):
    return {"base_values": np.array([40.0, 0.0, 0.0]), "stds": np.array([9.0, 0.0, 0.0]),
            "mins": np.array([[18.0, 0.0, 0.0]]), "maxs": np.array([[70.0, 1.0, 2.0]]),
            "categorical_counts": counts if counts is not None else
            {1: {"north": 3, "south": 2}, 2: {"cook": 4, "pilot": 1, "clerk": 2}}}


def full_stats(**over):
    attrs = dict(base_values=[1], stds=[1], maxs=[1], mins=[1], categorical_counts={1: {}})
    attrs.update(over)
    return Stats(cem_stats(), **attrs)


def config(stats=None, **kw):
    return ExplainConfig(list(FEATURES), ["city", "job"], training_stats=stats or full_stats(),
                         **kw)


def explainer(**kw):
    e = ContrastiveTabularExplainer(config(**kw))
    e.initialize()
    return e


def call(obj, name, *args, **kw):
    return getattr(obj, "_ContrastiveTabularExplainer__" + name)(*args, **kw)


# --------------------------------------------------------------------------- class


@pytest.mark.parametrize("input_type, types, problem, expected", [
    (InputDataType.STRUCTURED, [ExplanationType.CONTRASTIVE], ProblemType.BINARY, True),
    (InputDataType.STRUCTURED, [ExplanationType.LIME, ExplanationType.CONTRASTIVE],
     ProblemType.MULTICLASS, True),
    (InputDataType.STRUCTURED, [ExplanationType.CONTRASTIVE], ProblemType.REGRESSION, False),
    (InputDataType.STRUCTURED, [ExplanationType.LIME], ProblemType.BINARY, False),
    (InputDataType.UNSTRUCTURED_TEXT, [ExplanationType.CONTRASTIVE], ProblemType.BINARY, False),
    ("structured", [ExplanationType.CONTRASTIVE], ProblemType.BINARY, False),
])
def test_is_valid(input_type, types, problem, expected):
    cfg = ExplainConfig(FEATURES, input_data_type=input_type, explanation_types=types,
                        problem_type=problem)
    assert ContrastiveTabularExplainer(cfg).is_valid() is expected


def test_construction_and_switches():
    cfg = config(single_feature_pn_default=None, enable_single_feature_pn=0)
    e = ContrastiveTabularExplainer(explain_config=cfg)
    assert isinstance(e, BaseExplainer) and vars(e) == {"config": cfg}
    assert ContrastiveTabularExplainer.__doc__.startswith(
        "Class to compute contrastive explanation for structured data.\n\n")
    with pytest.raises(AttributeError):
        e.single_feature_pn_default
    e.single_feature_pn_default = False
    e.enable_single_feature_pn = True
    e.initialize()  # the configuration's values replace those set directly
    assert (e.single_feature_pn_default, e.enable_single_feature_pn) == (True, False)
    for given, stored in [(None, True), (0, False), (np.True_, True), ([], False)]:
        e.enable_single_feature_pn = given
        assert e.enable_single_feature_pn is stored
    with pytest.raises(TypeError, match="enable_single_feature_pn .*'no'.*pass True or False"):
        e.enable_single_feature_pn = "no"
    assert e.enable_single_feature_pn is False  # left as it was


# --------------------------------------------------------------------------- statistics


@pytest.mark.parametrize("stats, message", [
    (None, "The training statistics are required for executing Contrastive explainer."),
    (Stats(base_values=[1], stds=[1], categorical_counts={}, other=1),
     "The training statistics does not have mandatory attributes. Missing attributes are "
     "{missing}. Provided attributes: ['_cem', 'base_values', 'stds', 'categorical_counts', "
     "'other'], Required attributes: ['base_values', 'stds', 'maxs', 'mins', "
     "'categorical_counts']"),
    (full_stats(stds=None, mins=None), "The value of attribute stds in training stats is invalid."),
])
def test_statistics_check_messages(stats, message):
    if stats is not None:
        stats.__dict__ = {"_cem": None, **{k: v for k, v in vars(stats).items() if k != "_cem"}}
    e = ContrastiveTabularExplainer(ExplainConfig(FEATURES, training_stats=stats))
    with pytest.raises(ValueError) as info:
        e.explain(pd.DataFrame(), None)
    if "{missing}" in message:
        assert str(info.value) in (message.format(missing="['maxs', 'mins']"),
                                   message.format(missing="['mins', 'maxs']"))
    else:
        assert str(info.value) == message


def test_all_unique_categories_are_refused_and_the_statistics_are_returned_unchanged():
    stats = full_stats(stds=[], categorical_counts={})  # empty values pass
    cfg = config(stats)
    stats._cem["categorical_counts"][2] = {"cook": 1, "pilot": 1.0}
    with pytest.raises(ValueError, match=r"^Categorical column job contains all unique values. "
                                         r"Contrastive Explanation can not be computed.$"):
        ContrastiveTabularExplainer(cfg).initialize()
    stats._cem["categorical_counts"][2]["cook"] = 2
    e = ContrastiveTabularExplainer(cfg)
    assert e.explain(pd.DataFrame(columns=FEATURES + ["prediction", "probability"]), None) == []
    assert e.cem_stats is stats._cem


def training_frame():
    return pd.DataFrame({"age": [20.0, 35.0, 50.0, 41.0], "income": [10.0, 20.0, 30.0, 25.0],
                         "city": ["north", "south", "north", "east"], "label": [0, 1, 1, 0]})


@pytest.mark.parametrize("frame, message", [
    # a feature with no value at all, numeric or categorical
    (training_frame().assign(income=np.nan),
     r"^feature column 'income' has no value in the training frame \(every row is missing "
     r"it\): the statistics need at least one; fill it or leave it out of feature_columns$"),
    (training_frame().assign(city=None), r"^feature column 'city' has no value"),
    # a frame without rows: no column is to blame
    (training_frame().iloc[:0],
     r"^the training frame has no rows: the statistics of feature column 'age' need at least "
     r"one value; give the frame its training rows$"),
    # a frame that repeats a feature column (or the label column)
    (pd.concat([training_frame(), training_frame()[["income"]]], axis=1),
     r"^the training frame repeats the column\(s\) 'income' \(2 times\): keep one column of "
     r"each name \(df.loc\[:, ~df.columns.duplicated\(\)\]\) or rename the copies$"),
    (pd.concat([training_frame(), training_frame()[["label", "city", "city"]]], axis=1),
     r"repeats the column\(s\) 'city' \(3 times\), 'label' \(2 times\)"),
])
def test_training_statistics_refuse_frames_they_cannot_read(frame, message):
    with pytest.raises(ValueError, match=message):
        TrainingStats.from_frame(frame, ["age", "income", "city"], ["city"], "label")


@pytest.mark.parametrize("build, words", [
    (lambda: ExplainConfig("age"), ["feature_columns must be a list of column names",
                                    "as in ['age']", "got str 'age'"]),
    (lambda: ExplainConfig(["age", "city"], "city"), ["categorical_columns", "as in ['city']"]),
    # a text of several names is hinted as the list it stands for
    (lambda: ExplainConfig("age,income, city"),
     ["one text per column, as in ['age', 'income', 'city']", "got str 'age,income, city'"]),
    (lambda: ExplainConfig(b"age,income"), ["as in ['age', 'income']", "got bytes b'age,income'"]),
    (lambda: ExplainConfig(" , "), ["as in ['age', 'income']", "got str ' , '"]),
    (lambda: ExplainConfig(None), ["feature_columns", "got None"]),
    (lambda: TrainingStats.from_frame(training_frame(), "age"), ["feature_columns", "str 'age'"]),
    (lambda: TrainingStats.from_frame(training_frame(), ["age", "city"], "city"),
     ["categorical_columns", "as in ['city']"]),
])
def test_names_given_as_one_text_are_refused(build, words):
    refused(build, TypeError, *words)


def test_training_statistics_refuse_a_spark_frame(spark):
    frame = spark.createDataFrame(training_frame())
    with pytest.raises(TypeError, match=r"^TrainingStats.from_frame reads a pandas DataFrame of "
                                        r"the training data, not the Spark frame "
                                        r"pyspark.sql.dataframe.DataFrame: convert it with "
                                        r"df.toPandas\(\)"):
        TrainingStats.from_frame(frame, ["age", "income", "city"], ["city"], "label")
    with pytest.raises(TypeError, match=r"not builtins.dict$"):
        TrainingStats.from_frame(training_frame().to_dict(), ["age"], [], None)


# --------------------------------------------------------------------------- row view


def test_transaction_with_every_feature_controllable():
    cfg = config()
    stats = cem_stats()
    for row in ({}, {"controllable_features": None}, {"controllable_features": []},
                {"controllable_features": float("nan")},  # a missing cell of the column
                {"controllable_features": ["job", "city", "age", "nope"]}):
        t = Transaction(config=cfg, cem_stats=stats, data_row=row)
        assert t.const_features_indexes_dict == {} and t.data_size == 3
        assert t.categorical_counts is stats["categorical_counts"]
        assert t.controllable_features.tolist() == FEATURES
        assert t.base_values is not stats["base_values"] and t.lb.shape == (1, 3)
        assert t.data_row is row and t.config is cfg


def test_transaction_cut_to_the_row_list():
    stats = cem_stats()
    row = {"controllable_features": ["job", "age"]}
    t = Transaction(config(), stats, row)
    assert list(vars(t)) == ["const_features_indexes_dict", "base_values", "stds", "lb", "ub",
                             "controllable_features", "categorical_counts", "data_size",
                             "config", "data_row"]
    assert t.const_features_indexes_dict == {"city": 1}
    assert t.base_values.tolist() == [40.0, 0.0] and t.stds.tolist() == [9.0, 0.0]
    assert t.lb.tolist() == [[18.0, 0.0]] and t.ub.tolist() == [[70.0, 2.0]]
    assert t.controllable_features.tolist() == ["age", "job"]
    assert t.categorical_counts == {1: stats["categorical_counts"][2]}
    assert t.categorical_counts[1] is stats["categorical_counts"][2] and t.data_size == 2


# --------------------------------------------------------------------------- model adapter


def adapter(row, schema=None, meta_fields=None, meta_values=None, result=None):
    cfg = ExplainConfig(["n", "big", "c", "d"], ["c"], meta_fields=meta_fields,
                        features_schema=schema or {})
    seen = []

    def scoring(frame):
        seen.append(frame)
        if result is not None:
            return result(frame)
        return {"prediction": ["B"] * len(frame), "probability": [[0.2, 0.8]] * len(frame)}

    stats = {"base_values": np.zeros(4), "stds": np.zeros(4), "mins": np.zeros((1, 4)),
             "maxs": np.ones((1, 4)), "categorical_counts": {2: {"x": 2}}}
    t = Transaction(cfg, stats, row)
    return CemModel(t, scoring, meta_values), seen


def test_adapter_fills_fixed_and_meta_columns_and_casts_integer_schema_types():
    row = {"n": 1.5, "big": 7.0, "c": "x", "d": 2.9, "controllable_features": ["c", "big", "n"]}
    schema = {"n": {"type": "double"}, "big": {"type": "BIGINT"}, "d": {"type": "integer"}}
    meta = pd.DataFrame([[7, "north"]], columns=["id", "region"])
    m, seen = adapter(row, schema, ["id", "region"], meta)
    assert list(vars(m)) == ["transaction", "label_map", "total_scoring_time", "scoring_calls",
                             "meta_values", "scoring_fn"]
    probs, preds = m.predict(np.array([[2.5, 3.7, "x"], [1.0, 4.2, "x"]], dtype=object))
    [frame] = seen
    assert list(frame.columns) == ["n", "big", "c", "d", "id", "region"]
    assert frame["big"].tolist() == [3, 4] and frame["big"].dtype.kind == "i"
    assert frame["n"].tolist() == [2.5, 1.0]
    assert frame["d"].tolist() == [2.9, 2.9]  # fixed: the row's own value, uncast
    assert frame["id"].tolist() == [7, 7] and frame["region"].tolist() == ["north"] * 2
    assert probs.shape == (2, 2) and preds == ["B", "B"] and m.label_map == {1: "B"}


def test_adapter_without_meta_fields_scores_exactly_the_feature_columns():
    for fields in (None, []):
        m, seen = adapter({"n": 1, "big": 2, "c": "x", "d": 3}, meta_fields=fields)
        m.predict([[1, 2, "x", 3]])
        assert list(seen[0].columns) == ["n", "big", "c", "d"]


@pytest.mark.parametrize("result, error, words", [
    (lambda frame: ["B"] * len(frame), TypeError, ["returned list with no entry 'prediction'"]),
    (lambda frame: pd.DataFrame({"prediction": ["B"] * len(frame)}), KeyError,
     ["returned DataFrame with no entry 'probability'", "class probabilities"]),
    (lambda frame: None, TypeError, ["returned NoneType"]),
])
def test_a_scoring_result_without_the_configured_entries_says_what_it_must_hold(result, error,
                                                                                 words):
    m, _ = adapter({"n": 1, "big": 2, "c": "x", "d": 3}, result=result)
    for _ in range(2):
        raised = refused(lambda: m.predict([[1, 2, "x", 3]]), error, *words,
                         "scoring function (scoring_response)", "mapping or DataFrame")
        assert raised.__cause__ is not None  # the lookup's own error


@pytest.mark.parametrize("probabilities, shape", [
    (lambda p: p[:, 1], r"\(2,\)"),                  # one number per row
    (lambda p: np.vstack([p, p]), r"\(4, 2\)"),       # another number of rows
    (lambda p: [[0.5, 0.5], [0.2, 0.3, 0.5]], r"\(2,\)"),  # lists of different lengths
])
def test_probabilities_of_another_shape_are_told_with_the_shape_needed(probabilities, shape):
    def result(frame):
        p = np.tile([0.3, 0.7], (len(frame), 1))
        return {"prediction": ["B"] * len(frame), "probability": probabilities(p)}

    m, _ = adapter({"n": 1, "big": 2, "c": "x", "d": 3}, result=result)
    points = [[1, 2, "x", 3], [4, 5, "x", 6]]
    for _ in range(2):
        refused(lambda: m.predict(points), ValueError,
                "returned class probabilities of shape", "under the configured column "
                "'probability'", "an array of shape (rows, classes) = (2, number of classes)")
    with pytest.raises(ValueError, match="of shape " + shape):
        m.predict(points)
    assert m.label_map == {}


def test_one_dimensional_probabilities_fail_the_row_saying_so(table):
    df, features, stats, score = table
    cfg = ExplainConfig(features, ["city"], training_stats=stats)
    rows = rows_of(df, features, score, [0, 1])

    def flat(frame):
        result = score(frame)
        return dict(result, probability=np.asarray(result["probability"])[:, 1])

    for record in ContrastiveTabularExplainer(cfg).explain(rows, flat):
        message = record["error"]["message"]
        assert message.startswith(PREFIX + "the scoring function (scoring_response) returned "
                                           "class probabilities of shape (")
        assert "axis" not in message and "(rows, classes)" in message


@pytest.mark.parametrize("meta_values, words", [
    ([[7, "north"]], ["got list"]),
    (pd.DataFrame({"id": [7]}), ["'region'", "got DataFrame"]),
    (pd.DataFrame({"id": [], "region": []}), ["'id'", "got DataFrame"]),
])
def test_meta_values_that_hold_no_row_value_are_named(meta_values, words):
    row = {"n": 1, "big": 2, "c": "x", "d": 3}
    m, seen = adapter(row, meta_fields=["id", "region"], meta_values=meta_values)
    raised = refused(lambda: m.predict([[1, 2, "x", 3]]), TypeError, *words,
                     "meta_values must be a one-row DataFrame holding the meta field")
    assert raised.__cause__ is not None and seen == []


def test_adapter_with_a_meta_field_named_like_a_feature():
    row = {"n": 1, "big": 2, "c": "x", "d": 3, "controllable_features": ["n", "big", "c"]}
    m, seen = adapter(row, meta_fields=["c"], meta_values=pd.DataFrame({"c": ["meta"]}))
    m.predict([[1, 2, "x"]])
    assert list(seen[0].columns) == ["n", "big", "c", "d", "c"]
    assert seen[0].iloc[0].tolist() == [1, 2, "meta", 3, "meta"]


def test_label_map_learning():
    batches = iter([
        {"prediction": ["B", "C", "D"], "probability": [[0.2, 0.8], [0.3, 0.7], [0.5, 0.5]]},
        {"prediction": ["A"], "probability": [[0.9, 0.1], [0.1, 0.9]]},  # lengths differ
        {"prediction": None, "probability": [[0.9, 0.1]]},
        {"prediction": ("A", "E"), "probability": np.array([[0.6, 0.4], [np.nan, 0.2]])},
    ])
    m, _ = adapter({"n": 1, "big": 2, "c": "x", "d": 3}, result=lambda f: next(batches))
    m.predict([[1, 2, "x", 3]] * 3)
    assert m.label_map == {1: "C"}  # the later row wins; a tie teaches nothing
    probs, preds = m.predict([[1, 2, "x", 3]] * 2)
    assert m.label_map == {1: "C"} and preds == ["A"] and probs.shape == (2, 2)
    m.predict([[1, 2, "x", 3]])
    preds = m.predict([[1, 2, "x", 3]] * 2)[1]
    assert m.label_map == {0: "A", 1: "C"} and preds == ("A", "E")


# --------------------------------------------------------------------------- rows


def test_prepare_data_columns_fill_and_unseen_categories():
    counts = {1: {"north": 3, 1: 2}, 2: {"cook": 4}}
    stats = full_stats()
    stats._cem = cem_stats(counts)
    e = explainer(stats=stats, meta_fields=["id"])
    frame = pd.DataFrame({"extra": [0, 0, 0], "job": ["cook", None, "cook"],
                          "city": ["north", "1", "east"], "age": [30.0, np.nan, 50.0],
                          "prediction": ["a", "b", "a"], "probability": [[1], [1], [1]],
                          "id": [7, 8, 9], "controllable_features": [["age"], [], None]})
    before = frame.copy()
    shared = e.cem_stats
    df = call(e, "prepare_data", data=frame)
    assert list(df.columns) == ["age", "city", "job", "prediction", "probability", "id",
                                "controllable_features"]
    assert df["age"].tolist() == [30.0, 40.0, 50.0]
    assert df["city"].tolist() == ["north", "1", "east"] and df["job"].tolist()[1] is None
    # the unseen categories join this request's copy of the counts only
    assert e.cem_stats["categorical_counts"] == {1: {"north": 3, 1: 2, "1": 1, "east": 1},
                                                 2: {"cook": 4, None: 1}}
    assert counts == {1: {"north": 3, 1: 2}, 2: {"cook": 4}} and shared is stats._cem
    assert e.cem_stats["base_values"] is shared["base_values"]
    pd.testing.assert_frame_equal(frame, before)

    # NaN categories: one NaN category, however many NaN cells
    frame["job"] = [1.0, np.nan, np.nan]
    e.initialize()
    call(e, "prepare_data", data=frame)
    job = e.cem_stats["categorical_counts"][2]
    assert len(job) == 3 and sum(1 for k in job if k != k) == 1

    # nothing unseen: the statistics are used as they are
    e = explainer(stats=stats, meta_fields=["id"])
    frame["city"], frame["job"] = "north", "cook"
    call(e, "prepare_data", data=frame)
    assert e.cem_stats is stats._cem


def test_unseen_categories_of_a_request_do_not_reach_the_training_statistics(table):
    df, features, stats, score = table
    before = {k: dict(v) for k, v in stats.categorical_counts.items()}
    cfg = ExplainConfig(features, ["city"], training_stats=stats)
    rows = rows_of(df, features, score, [0, 1])
    rows["city"] = ["west", None]

    def tolerant(frame):  # the model reads an unknown city as north
        known = ("north", "south", "east")
        return score(frame.assign(city=[c if c in known else "north" for c in frame["city"]]))

    records = ContrastiveTabularExplainer(cfg).explain(rows, tolerant)
    assert all("error" not in r for r in records)
    assert stats.categorical_counts == before


def lime_doc(weights, kind="lime"):
    features = [{"feature_name": n, "weight": w} for n, w in weights]
    return {"entity": {"explanations": [{"explanation_type": kind, "predictions": [
        {"value": 1, "explanation_features": features}]}]}}


@pytest.mark.parametrize("configured, docs, expected", [
    (None, [lime_doc([("age", 0.2), ("city", -0.5), ("job", 0.2)])], [["city", "age", "job"]]),
    (None, [lime_doc([("age", 0.2)], kind="contrastive")], [[]]),
    (None, [{"entity": {"explanations": [{"explanation_type": "lime", "predictions": []}]}}],
     [[]]),
    (["age", "income"], [lime_doc([("city", 1), ("income", 0.5), ("age", -0.1)])],
     [["income", "age"]]),
    (["job"], [lime_doc([("city", 1), ("age", -0.1)])], [[]]),
])
def test_controllable_features_from_lime_documents(configured, docs, expected):
    e = explainer(controllable_features=configured)
    assert call(e, "get_controllable_features", docs) == expected


def test_meta_values():
    assert call(explainer(), "get_meta_values", data_row={"id": 7}) is None
    frame = call(explainer(meta_fields=["id", "region"]), "get_meta_values",
                 data_row={"region": "north", "id": 7, "x": 1})
    assert frame.to_dict("list") == {"id": [7], "region": ["north"]}


# --------------------------------------------------------------------------- pp and pn


class FakeCem:
    """Engine that answers each mode from a table and records its calls."""

    made = []
    answers = {}

    def __init__(self, model, base_value=None, categorical_counts=None, sd=None, lb=None,
                 ub=None, data_size=None, debug=None, answers=None):
        self.model = model
        self.answers = FakeCem.answers if answers is None else answers
        self.calls = []
        self.kw = dict(base_value=base_value, sd=sd, data_size=data_size, debug=debug)
        FakeCem.made.append(self)

    def explain(self, test_data, mode):
        self.calls.append((mode, test_data))
        return self.answers[mode]


def engine(answers, row=None, label_map=None):
    row = row or {"age": 30, "city": "x", "job": "cook", "controllable_features": ["age", "job"]}
    m = CemModel(Transaction(config(), cem_stats(), row), None)
    m.label_map.update(label_map or {})
    return FakeCem(m, answers=answers)


PP = {"pp": ["a", "b"], "pp-feature-importance": [0.4, 0.6],
      "closest-point-to-pp-with-different-class": ["c", "d"],
      "feature-imp-closest-point": [0.1, 0.9], "different-class": 0,
      "different-class-probability": [0.2, 0.8]}


def test_pertinent_positive_gets_the_fixed_values_back():
    cem = engine({"pp": PP}, label_map={0: "A"})
    resp = {}
    call(explainer(), "compute_pp", cem=cem, cem_resp=resp)
    [(mode, data)] = cem.calls
    assert mode == "pp" and data.dtype == object and data.tolist() == [30, "cook"]
    assert resp == {"pp": ["a", "x", "b"], "pp-feature-importance": [0.4, 0.0, 0.6],
                    "closest-point-to-pp-with-different-class": ["c", "x", "d"],
                    "feature-imp-closest-point": [0.1, 0.0, 0.9], "different-class": "A",
                    "different-class-probability": [0.2, 0.8]}
    assert resp["pp"] is not PP["pp"] and PP["pp"] == ["a", "b"]


@pytest.mark.parametrize("answer, expected", [
    ({"pp": [], "pp-feature-importance": [], "closest-point-to-pp-with-different-class": ["c", "d"],
      "feature-imp-closest-point": [1, 2], "different-class": 5},
     {"pp": [], "pp-feature-importance": [],
      "closest-point-to-pp-with-different-class": ["c", "x", "d"],
      "feature-imp-closest-point": [1, 0.0, 2], "different-class": None,
      "different-class-probability": None}),
    ({"pp": ["a", "b"], "pp-feature-importance": [1, 2],
      "closest-point-to-pp-with-different-class": [], "feature-imp-closest-point": [3]},
     {"pp": ["a", "x", "b"], "pp-feature-importance": [1, 0.0, 2],
      "closest-point-to-pp-with-different-class": None, "feature-imp-closest-point": [3],
      "different-class": None, "different-class-probability": None}),
])
def test_pertinent_positive_edge_cases(answer, expected):
    resp = {}
    call(explainer(), "compute_pp", cem=engine({"pp": answer}), cem_resp=resp)
    assert resp == expected


def test_engine_pertinent_negative_and_its_skip():
    answers = {"pn": {"pn": ["p", "q"], "pn-feature-importance": [0.5, 0.5], "pn-class": 1,
                      "pn-probability": 0.7}}
    cem = engine(answers, label_map={1: "B"})
    resp = {}
    call(explainer(), "compute_cem_pn", cem=cem, cem_resp=resp)
    assert resp == {"pn": ["p", "x", "q"], "pn-feature-importance": [0.5, 0.0, 0.5],
                    "pn-class": "B", "pn-probability": 0.7}
    resp = {"pn": ["kept"]}
    call(explainer(), "compute_cem_pn", cem=cem, cem_resp=resp)
    assert resp == {"pn": ["kept"]} and len(cem.calls) == 1
    resp = {}
    call(explainer(), "compute_cem_pn", cem=engine({"pn": {"pn": []}}), cem_resp=resp)
    assert resp == dict.fromkeys(["pn", "pn-feature-importance", "pn-class", "pn-probability"])


@pytest.mark.parametrize("default, enabled, search_finds, engine_finds, modes, pn", [
    (True, True, True, True, [], "search"),
    (True, True, False, True, ["pn"], "engine"),
    (True, False, True, True, ["pn"], "engine"),
    (False, True, True, True, ["pn"], "engine"),
    (False, True, True, False, ["pn"], "search"),
    (False, True, False, False, ["pn"], None),
    (False, False, True, False, ["pn"], None),
])
def test_order_of_the_two_pertinent_negative_sources(default, enabled, search_finds,
                                                     engine_finds, modes, pn):
    e = explainer(single_feature_pn_default=default, enable_single_feature_pn=enabled)
    searched = []

    class Search(ContrastiveTabularExplainer):
        def _ContrastiveTabularExplainer__compute_single_feature_pn(self, cem, cem_resp):
            if cem_resp.get("pn") or not self.enable_single_feature_pn:
                return
            searched.append(1)
            found = ["search"] if search_finds else None
            cem_resp.update({"pn": found, "pn-feature-importance": None, "pn-class": None,
                             "pn-probability": None})

    e.__class__ = Search
    cem = engine({"pn": {"pn": ["engine", "z"] if engine_finds else None,
                         "pn-feature-importance": [1, 0]}})
    resp = {}
    call(e, "compute_pn", cem=cem, cem_resp=resp)
    assert [m for m, _ in cem.calls] == modes
    assert (resp["pn"][0] if resp["pn"] else None) == pn


# --------------------------------------------------------------------------- single-feature pn


def search_setup(rule, features=None, row_list=None, prediction="A", enabled=True):
    """An explainer whose scoring labels rows by `rule`, and the engine of one row."""
    stats = full_stats()
    e = explainer(stats=stats, enable_single_feature_pn=enabled)
    scored = []

    def scoring(frame):
        scored.append(frame)
        labels = [rule(r) for r in frame.to_dict("records")]
        return {"prediction": labels,
                "probability": [[0.9, 0.1] if p == "A" else [0.3, 0.7] for p in labels]}

    e.scoring_fn = scoring
    row = {"age": 30, "city": "north", "job": "cook", "prediction": prediction}
    if row_list is not None:
        row["controllable_features"] = row_list
    m = CemModel(Transaction(e.config, e.cem_stats, row), scoring)
    return e, FakeCem(m, answers={}), scored, row


def test_single_feature_pn_tries_the_row_list_and_scores_complete_rows():
    e, cem, scored, row = search_setup(lambda r: "B" if r["age"] > 60 or r["city"] == "south"
                                       else "A", row_list=["job", "age"])
    resp = {"pn": []}
    call(e, "compute_single_feature_pn", cem=cem, cem_resp=resp)
    assert resp["pn"] == [61, "north", "cook"] and resp["pn-feature-importance"] == [1.0, 0, 0]
    assert resp["pn-class"] == "B" and resp["pn-probability"] == 0.7
    assert set(scored[0]["city"]) == {"north"}  # city is not in the row's list
    assert list(scored[0].columns) == FEATURES
    assert row["controllable_features"] == ["job", "age"]  # the row record is not changed


@pytest.mark.parametrize("resp, enabled", [({"pn": ["p"]}, True), ({}, False)])
def test_single_feature_pn_skipped(resp, enabled):
    e, cem, scored, _ = search_setup(lambda r: "B", enabled=enabled)
    before = dict(resp)
    call(e, "compute_single_feature_pn", cem=cem, cem_resp=resp)
    assert resp == before and scored == []


def test_single_feature_pn_without_change_writes_none_and_compares_the_stored_prediction():
    e, cem, _, _ = search_setup(lambda r: "A")
    resp = {"pn": None}
    call(e, "compute_single_feature_pn", cem=cem, cem_resp=resp)
    assert resp == dict.fromkeys(["pn", "pn-feature-importance", "pn-class", "pn-probability"])
    # The stored prediction "Z" differs from every new label: the first candidate wins.
    e, cem, _, _ = search_setup(lambda r: "A", prediction="Z")
    call(e, "compute_single_feature_pn", cem=cem, cem_resp=resp)
    assert resp["pn-class"] == "A" and resp["pn-feature-importance"] == [1.0, 0, 0]


# --------------------------------------------------------------------------- record


@pytest.mark.parametrize("value, places", [
    (5, 0), (5.0, 1), (0.25, 2), (0.0001, 4), (0.00001, 5), (0.000015, 6), (1e16, 0),
    (1.2345678901234568e+16, 0), (2.5e-3, 4), (-1.5e-7, 8), (5e-324, 20), ("1E-3", 3),
    ("3.140", 3), (None, 0), (float("nan"), 0), (float("inf"), 0), (np.float64(2.5), 1),
    (np.float32(1e-5), 5), (10 ** 30, 0), ("\udc80.5", 1)])
def test_precision_of_a_value(value, places):
    assert call(explainer(), "get_precision", value) == places


@pytest.mark.parametrize("value, places, expected", [
    (0.125, 2, "0.12"), (0.375, 2, "0.38"), (2.675, 2, "2.67"), (41.7, 0, "42"), (2.5, 0, "2"),
    (3.5, 0, "4"), (3.1, 2, "3.10"), (7, 2, "7.00"), (12.0, 1, "12.0"), (np.float64(0.125), 2,
                                                                          "0.12")])
def test_numeric_values_are_rounded_decimals(value, places, expected):
    [entry] = call(explainer(), "get_pp_pn", [value], [1], {"age": places})
    assert entry.feature_value == Decimal(expected)
    assert str(entry.feature_value) == expected and entry.importance == 1.0


@pytest.mark.parametrize("row, value, expected", [
    (0.00001, 0.00002, "0.00002"),
    (1.2345678901234568e+16, 1.3e16, "13000000000000000"),
    (0.001, 1e30, "1000000000000000019884624838656.000"),
    (0.5, float("inf"), "Infinity"),
])
def test_precision_never_fails_the_row(row, value, expected):
    e = explainer()
    [entry] = call(e, "get_pp_pn", [value], [1], {"age": call(e, "get_precision", row)})
    assert str(entry.feature_value) == expected


@pytest.mark.parametrize("row, value, negative, positive", [
    (35.0, 41.74, "41.8", "41.7"),   # above the row: rounded up
    (35.0, 30.26, "30.2", "30.3"),   # below the row: rounded down
    (35.0, 41.7, "41.7", "41.7"),    # already at the row's decimals
    (35, 41.5, "42", "42"),
    (35.0, 35.0, "35.0", "35.0"),    # unchanged
])
def test_negative_values_are_rounded_away_from_the_row(row, value, negative, positive):
    base = {"pp": [value, "n", "c"], "pp-feature-importance": [1, 0, 0]}
    exp = cem_exp({**base, "pn": [value, "n", "c"], "pn-feature-importance": [1, 0, 0]},
                  {"age": row})
    assert str(exp.pertinent_negative.features[0].feature_value) == negative
    assert str(exp.pertinent_positive.features[0].feature_value) == positive


def test_entries_are_ordered_by_importance_and_categorical_values_pass_unchanged():
    e = explainer()
    e.config.feature_columns[2] = " job "
    cat = np.str_("north")
    entries = call(e, "get_pp_pn", [30, cat, "cook"], [0.2, 0.7, np.float64(0.2)], {"age": 0})
    assert [x.feature_name for x in entries] == ["city", "age", "job"]
    assert entries[0].feature_value is cat and type(entries[2].importance) is float
    entries = call(e, "get_pp_pn", [30, "n", "c"], [-0.5, 0, 0.1], {"age": 0})
    assert [x.importance for x in entries] == [0.1, 0.0, -0.5]


def cem_exp(resp, row=None):
    return call(explainer(), "get_cem_exp", resp, row or {"age": 35})


def test_record_assembly_of_the_three_sources():
    base = {"pp": [30, "north", "cook"], "pp-feature-importance": [1, 0, 0]}
    exp = cem_exp({**base, "pn": [41.7, "north", "cook"], "pn-feature-importance": [1.0, 0, 0],
                   "pn-class": "B", "pn-probability": [0.1, 0.7, 0.2]})
    neg = exp.pertinent_negative
    assert [f.feature_value for f in neg.features] == [Decimal("42"), "north", "cook"]
    assert [f.importance for f in neg.features] == [1.0, 0.0, 0.0]
    assert (neg.prediction, neg.probability, neg.is_pn_closest_point_to_pp) == ("B", 0.7, False)
    assert [f.feature_value for f in exp.pertinent_positive.features] == [Decimal("30"),
                                                                         "north", "cook"]

    exp = cem_exp({**base, "pn": [], "closest-point-to-pp-with-different-class": [41.7, "s", "c"],
                   "feature-imp-closest-point": [0, 1, 0], "different-class": "C",
                   "different-class-probability": np.array([0.3, 0.6])}, {"age": 35.0})
    neg = exp.pertinent_negative
    assert [f.feature_value for f in neg.features] == ["s", Decimal("41.7"), "c"]
    assert (neg.prediction, neg.probability, neg.is_pn_closest_point_to_pp) == ("C", 0.6, True)

    exp = cem_exp({**base, "pn-probability": (0.1, 0.9)})
    neg = exp.pertinent_negative
    assert (neg.features, neg.prediction, neg.probability, neg.is_pn_closest_point_to_pp) == (
        [], None, None, None)


# --------------------------------------------------------------------------- requests


@pytest.fixture(scope="module")
def table():
    rng = np.random.RandomState(3)
    n = 400
    df = pd.DataFrame({"age": rng.randint(18, 70, n), "income": rng.uniform(10, 90, n).round(2),
                       "city": rng.choice(["north", "south", "east"], n)})
    df["label"] = np.where(df.age + (df.city == "south") * 25 + df.income * 0.2 > 60,
                           "yes", "no")
    features = ["age", "income", "city"]
    stats = TrainingStats.from_frame(df, features, ["city"], label_column="label")
    codes = {c: i for i, c in enumerate(stats.cat_cols_encoding_map[2])}
    return df, features, stats, city_model(df, features, codes)


def rows_of(df, features, score, idx):
    rows = df.iloc[idx][features].copy()
    s = score(rows)
    rows["prediction"] = s["prediction"]
    rows["probability"] = [list(p) for p in s["probability"]]
    return rows


def record_row(features, entries):
    values = {f["feature_name"]: f["feature_value"] for f in entries}
    return pd.DataFrame([[float(values[f]) if f != "city" else values[f] for f in features]],
                        columns=features)


def test_requests_on_a_scikit_learn_classifier(table):
    df, features, stats, score = table
    cfg = ExplainConfig(features, ["city"], training_stats=stats,
                        explanation_types=[ExplanationType.CONTRASTIVE])
    rows = rows_of(df, features, score, list(range(8)))
    e = ContrastiveTabularExplainer(cfg)
    records = e.explain(rows, score)
    assert len(records) == 8
    for (_, row), record in zip(rows.iterrows(), records):
        assert record["explanation_type"] == "contrastive" and "error" not in record
        neg = record["pertinent_negative"]
        assert neg["is_pn_closest_point_to_pp"] is False and neg["prediction"] != row.prediction
        # the counterfactual really is of another class
        assert score(record_row(features, neg["features"]))["prediction"][0] != row.prediction
        changed = [f for f in neg["features"] if f["importance"] == 1.0]
        assert len(changed) == 1 and neg["features"][0] is changed[0]
    # LIME documents narrow the search to their features, most important first
    docs = [lime_doc([("income", 0.1), ("city", -0.9)])] * 8
    for record in e.explain(rows, score, lime_explanation=docs):
        neg = record["pertinent_negative"]
        if neg["features"]:
            assert neg["features"][0]["feature_name"] in ("city", "income")


def test_row_failures_become_error_records(table):
    df, features, stats, score = table
    cfg = ExplainConfig(features, ["city"], training_stats=stats)
    rows = rows_of(df, features, score, [0, 1, 2])
    texts = iter(["bad {0} braces", ""])

    def flaky(frame):
        if (frame["income"] == rows["income"].iloc[1]).any() or (frame["age"] == 999).any():
            raise RuntimeError(next(texts))
        return score(frame)

    rows.iloc[2, 0] = 999
    records = ContrastiveTabularExplainer(cfg).explain(rows, flaky)
    assert "error" not in records[0]
    assert records[1]["error"] == {"code": "VYKES1001E", "message": PREFIX + "bad {0} braces",
                                   "target": {"type": "field", "name": "contrastive"},
                                   "vals": ["bad {0} braces"]}
    assert records[2]["error"]["message"] == PREFIX and records[2]["error"]["vals"] == [""]


def test_request_level_failures(table):
    df, features, stats, score = table
    cfg = ExplainConfig(features, ["city"], training_stats=stats)
    rows = rows_of(df, features, score, [0, 1])
    with pytest.raises(ValueError):  # three documents for two rows
        ContrastiveTabularExplainer(cfg).explain(rows, score, [lime_doc([])] * 3)

    def interrupted(frame):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        ContrastiveTabularExplainer(cfg).explain(rows, interrupted)


def test_engine_arguments_and_one_engine_per_row(table, monkeypatch):
    df, features, stats, score = table
    FakeCem.made = []
    FakeCem.answers = {"pp": {"pp": [], "pp-feature-importance": []}, "pn": {}}
    monkeypatch.setattr(dornwick, "Cem", FakeCem)
    cfg = ExplainConfig(features, ["city"], training_stats=stats, enable_single_feature_pn=False)
    rows = rows_of(df, features, score, [0, 1])
    records = ContrastiveTabularExplainer(cfg).explain(rows, score)
    assert len(FakeCem.made) == 2 and FakeCem.made[0].model is not FakeCem.made[1].model
    assert FakeCem.made[0].kw["debug"] is False and FakeCem.made[0].kw["data_size"] == 3
    assert [m for m, _ in FakeCem.made[0].calls] == ["pp", "pn"]
    assert records[0]["pertinent_negative"]["features"] == []


# --------------------------------------------------------------------------- sound records


def test_fixed_values_go_back_by_position_whatever_the_index_order():
    cfg = config()
    cfg.features_indexes = {"job": 2, "city": 1, "age": 0}
    row = {"age": 30, "city": "x", "job": "cook", "controllable_features": ["job"]}
    m = CemModel(Transaction(cfg, cem_stats(), row), None)
    cem = FakeCem(m, answers={
        "pp": {"pp": ["J"], "pp-feature-importance": [1.0],
               "closest-point-to-pp-with-different-class": ["K"],
               "feature-imp-closest-point": [1.0]},
        "pn": {"pn": ["P"], "pn-feature-importance": [1.0]}})
    resp = {}
    e = explainer()
    call(e, "compute_pp", cem=cem, cem_resp=resp)
    call(e, "compute_cem_pn", cem=cem, cem_resp=resp)
    assert resp["pp"] == [30, "x", "J"] and resp["pp-feature-importance"] == [0.0, 0.0, 1.0]
    assert resp["closest-point-to-pp-with-different-class"] == [30, "x", "K"]
    assert resp["pn"] == [30, "x", "P"] and resp["pn-feature-importance"] == [0.0, 0.0, 1.0]


GOOD = lime_doc([("age", 0.2), ("city", -0.5)])


@pytest.mark.parametrize("doc", [
    None,
    {},
    {"entity": {}},
    {"entity": {"explanations": []}},
    {"entity": {"explanations": None}},
    {"entity": {"explanations": "lime"}},
    {"entity": {"explanations": [None]}},
    {"entity": {"explanations": [{"explanation_type": "lime", "predictions": [None]}]}},
    {"entity": {"explanations": [{"explanation_type": "lime", "predictions": "p"}]}},
    {"entity": {"explanations": [{"explanation_type": "lime", "predictions": [
        {"explanation_features": [{"feature_name": "age"}]}]}]}},            # no weight
    lime_doc([("age", "heavy")]),
    lime_doc([("age", None)]),
    lime_doc([("age", np.array([0.1, 0.2]))]),
    {"entity": {"explanations": [{"explanation_type": "lime", "predictions": [
        {"explanation_features": [{"weight": 0.3}]}]}]}},                   # no name
    {"entity": {"explanations": [{"explanation_type": "lime", "predictions": [
        {"explanation_features": ["age"]}]}]}},
])
def test_a_malformed_lime_document_makes_its_row_use_every_feature(doc):
    e = explainer()
    assert call(e, "get_controllable_features", [GOOD, doc, GOOD]) == [
        ["city", "age"], [], ["city", "age"]]


def test_requests_go_on_past_a_malformed_lime_document(table):
    df, features, stats, score = table
    cfg = ExplainConfig(features, ["city"], training_stats=stats)
    rows = rows_of(df, features, score, [0, 1, 2])
    docs = [lime_doc([("income", 0.1)]), None, {"entity": {"explanations": []}}]
    records = ContrastiveTabularExplainer(cfg).explain(rows, score, lime_explanation=docs)
    assert len(records) == 3 and all("error" not in r for r in records)


@pytest.mark.parametrize("prediction_column, row_prediction, message", [
    (None, None, "The row has no prediction: the configuration names no prediction column."),
    ("", None, "The row has no prediction: the configuration names no prediction column."),
    ("prediction", float("nan"),
     "The row has no prediction: its prediction column 'prediction' is empty."),
    ("prediction", None,
     "The row has no prediction: its prediction column 'prediction' is empty."),
])
def test_a_row_without_prediction_says_so(table, prediction_column, row_prediction, message):
    df, features, stats, score = table
    cfg = ExplainConfig(features, ["city"], training_stats=stats,
                        prediction_column=prediction_column)
    rows = rows_of(df, features, score, [0])
    rows["prediction"] = [row_prediction]
    [record] = ContrastiveTabularExplainer(cfg).explain(rows, score)
    assert record["error"]["message"] == PREFIX + message
    # a row record without the column, searched on its own
    e, cem, _, row = search_setup(lambda r: "B")
    del row["prediction"]
    with pytest.raises(ValueError, match="^The row has no prediction: it holds no prediction "
                                         "column 'prediction'.$"):
        call(e, "compute_single_feature_pn", cem=cem, cem_resp={})


def test_a_prediction_stored_as_text_gives_a_real_negative():
    def rule(r):
        return 1 if r["age"] > 60 else 0

    e, cem, _, row = search_setup(rule, prediction="0")

    def scoring(frame):
        labels = [rule(r) for r in frame.to_dict("records")]
        return {"prediction": labels,
                "probability": [[0.9, 0.1] if p == 0 else [0.3, 0.7] for p in labels]}

    e.scoring_fn = scoring
    resp = {}
    call(e, "compute_single_feature_pn", cem=cem, cem_resp=resp)
    assert resp["pn"] == [61, "north", "cook"] and resp["pn-class"] == 1


def test_reported_single_feature_negatives_change_the_class_on_iris():
    from sklearn.datasets import load_iris
    iris = load_iris(as_frame=True)
    features = list(iris.feature_names)
    frame = iris.frame.rename(columns={"target": "label"})
    clf = LogisticRegression(max_iter=1000).fit(frame[features].to_numpy(), frame.label)

    def score(rows):
        x = rows[features].to_numpy(dtype=float)
        return {"prediction": clf.predict(x).tolist(), "probability": clf.predict_proba(x)}

    stats = TrainingStats.from_frame(frame, features, [], label_column="label")
    cfg = ExplainConfig(features, [], training_stats=stats, problem_type=ProblemType.MULTICLASS,
                        explanation_types=[ExplanationType.CONTRASTIVE])
    rows = frame[features].copy()
    rows["prediction"] = score(rows)["prediction"]
    rows["probability"] = [list(p) for p in score(rows)["probability"]]
    records = ContrastiveTabularExplainer(cfg).explain(rows, score)
    checked = 0
    for (_, row), record in zip(rows.iterrows(), records):
        negative = record["pertinent_negative"]
        if negative["is_pn_closest_point_to_pp"] is not False:
            continue
        values = {f["feature_name"]: float(f["feature_value"]) for f in negative["features"]}
        reported = pd.DataFrame([[values[f] for f in features]], columns=features)
        assert score(reported)["prediction"][0] != row.prediction
        checked += 1
    assert checked > 100


# --------------------------------------------------------------------------- malformed input


def request(table, idx=(0, 1)):
    df, features, stats, score = table
    cfg = ExplainConfig(features, ["city"], training_stats=stats)
    return ContrastiveTabularExplainer(cfg), rows_of(df, features, score, list(idx)), score


@pytest.mark.parametrize("make, error, match", [
    (lambda rows, score: (rows.to_dict("list"), score, None), TypeError,
     "data_rows must be a pandas DataFrame; got dict"),
    (lambda rows, score: (rows.values.tolist(), score, None), TypeError, "DataFrame; got list"),
    (lambda rows, score: (rows, score, pd.DataFrame({"d": [1, 2]})), TypeError,
     "lime_explanation must be None or a list of LIME explanation documents"),
    (lambda rows, score: (rows, score, {"entity": {}}), TypeError, "got dict"),
    (lambda rows, score: (rows, score, [GOOD] * 3), ValueError,
     "lime_explanation holds 3 documents for 2 rows"),
    (lambda rows, score: (rows.drop(columns=["income"]), score, None), KeyError, "income"),
    (lambda rows, score: (rows.assign(city=[np.array([1, 2]), None]), score, None), TypeError,
     "unhashable"),
])
def test_malformed_requests_are_refused(table, make, error, match):
    e, rows, score = request(table)
    with pytest.raises(error, match=match):
        e.explain(*make(rows, score))


def answers(score, change):
    def scoring(frame):
        result = score(frame)
        return change(result["prediction"], np.asarray(result["probability"]))
    return scoring


@pytest.mark.filterwarnings("ignore::RuntimeWarning", "ignore::numpy.VisibleDeprecationWarning")
@pytest.mark.parametrize("rows_change, scoring_change", [
    # scoring results of the wrong shape or kind
    (None, lambda l, p: {"prediction": l[:1], "probability": p}),
    (None, lambda l, p: {"prediction": l + ["no"], "probability": p}),
    (None, lambda l, p: {"prediction": pd.DataFrame({"a": l, "b": l}), "probability": p}),
    (None, lambda l, p: {"prediction": l, "probability": pd.DataFrame(p)}),
    (None, lambda l, p: {"prediction": l, "probability": p[:, :1]}),
    (None, lambda l, p: {"prediction": l, "probability": np.full_like(p, np.nan)}),
    (None, lambda l, p: {"prediction": l, "probability": p.tolist()[:-1] + [[]]}),
    (None, lambda l, p: {"prediction": l, "probability": [["x", "y"]] * len(l)}),
    (None, lambda l, p: {"prediction": np.array(l), "probability": p.ravel()}),
    (None, lambda l, p: {"prediction": l}),
    (None, lambda l, p: None),
    # rows holding awkward values
    (lambda r: r.assign(age=np.inf), None),
    (lambda r: r.assign(age=np.nan), None),
    (lambda r: r.assign(age=10 ** 30), None),
    (lambda r: r.assign(income=-1e308), None),
    (lambda r: r.assign(city="\udc80"), None),
    (lambda r: r.assign(prediction=[np.array(["no", "yes"])] * 2), None),
    (lambda r: r.assign(probability=[None, "p"]), None),
    (lambda r: r.iloc[:0], None),
    (lambda r: r.iloc[:1], None),
])
def test_malformed_input_gives_records(table, rows_change, scoring_change):
    e, rows, score = request(table)
    if rows_change is not None:
        rows = rows_change(rows)

    def tolerant(frame):  # the model reads an unknown city as north
        known = ("north", "south", "east")
        return score(frame.assign(city=[c if c in known else "north" for c in frame["city"]]))

    scoring = tolerant if scoring_change is None else answers(tolerant, scoring_change)
    records = e.explain(rows, scoring)
    assert len(records) == len(rows)
    for record in records:
        assert record["explanation_type"] == "contrastive"
        assert "error" not in record or record["error"]["code"] == "VYKES1001E"


def test_feature_names_with_lone_surrogates_reach_the_messages():
    name = "c\udc80"
    counts = {1: {"a": 1, "b": 1}}
    stats = full_stats()
    stats._cem = cem_stats(counts)
    cfg = ExplainConfig(["age", name, "job"], [name, "job"], training_stats=stats)
    with pytest.raises(ValueError, match="^Categorical column c\udc80 contains all unique"):
        ContrastiveTabularExplainer(cfg).initialize()
