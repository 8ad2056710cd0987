"""The LIME tabular explainer on caller-supplied scores, and its response conversion.

The end-to-end tests play the caller: they rebuild lime's sampler with the same
settings, score its perturbed rows with a scikit-learn model and upload those
scores; an explanation from the replayed scores must then equal lime's own
explanation of the model.
"""
import json
import re
import textwrap
from pathlib import Path

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest
from lime import lime_tabular
from sklearn.linear_model import LinearRegression, LogisticRegression

from zerin_halvo_utils.explainability.entity.constants import (
    ExplanationType, InputDataType, LimeFeatureSelection, ProblemType)
from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig, TrainingStats
from zerin_halvo_utils.explainability.explainers.lime.fenmarsh import (
    LimeTabularExplainer, LimeTabularResponse)
from helpers import run_python

FEATURES = ["age", "income", "color"]
MSG_PREFIX = "There was an error while computing the lime explanation. "
NO_INSIGHT = ("Local explanation could not be generated. An attempt to learn the model "
              "behavior around the transaction did not provide any meaningful insights.")


# ---------------------------------------------------------------------------
# Fixtures: a small table, its statistics and a model on the encoded features
# ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def table():
    rng = np.random.RandomState(0)
    n = 300
    df = pd.DataFrame({"age": rng.randint(18, 70, n).astype(float),
                       "income": rng.normal(50, 10, n),
                       "color": rng.choice(["red", "green", "blue"], n)})
    df["label"] = ((df.age > 40) ^ (df.color == "red")).astype(int)
    df["target"] = 2.0 * df.age - 0.5 * df.income + (df.color == "red") * 10
    stats = TrainingStats.from_frame(df, FEATURES, ["color"], label_column="label")
    X = df[FEATURES].copy()
    X["color"] = X["color"].map(stats.cat_cols_encoding_map[2].index)
    clf = LogisticRegression(max_iter=1000).fit(X.values, df.label)
    reg = LinearRegression().fit(X.values, df.target)
    return df, stats, X.values.astype(float), clf, reg


def make_config(stats, **kw):
    kw.setdefault("perturbations_count", 300)
    kw.setdefault("features_count", 3)
    return ExplainConfig(FEATURES, ["color"], training_stats=stats, **kw)


def caller_scores(cfg, encoded_row, score, mode, labels=(1,)):
    """The caller's side: lime's sampler with the same settings, scored by `score`."""
    stats = cfg.training_stats
    sampler = lime_tabular.LimeTabularExplainer(
        np.zeros((1, len(cfg.feature_columns))), feature_names=np.array(cfg.feature_columns),
        categorical_features=stats.cat_col_indexes, categorical_names=stats.cat_cols_encoding_map,
        mode=mode, random_state=10, training_data_stats=stats.get_lime_stats(),
        discretize_continuous=cfg.discretize_continuous, discretizer=cfg.discretizer,
        sample_around_instance=cfg.sample_around_instance, kernel=cfg.kernel,
        kernel_width=cfg.kernel_width, feature_selection=cfg.feature_selection.value)
    seen = {}

    def fn(rows):
        seen["rows"] = rows.copy()
        return score(rows)

    exp = sampler.explain_instance(np.asarray(encoded_row, float), fn,
                                   num_features=min(len(cfg.feature_columns), cfg.features_count),
                                   num_samples=cfg.perturbations_count,
                                   **({"labels": labels} if mode == "classification" else {}))
    return seen["rows"], exp


def classification_rows(df, X, clf, idx):
    rows = df.iloc[idx][FEATURES].copy()
    rows["prediction"] = clf.predict(X[idx])
    rows["probability"] = [list(p) for p in clf.predict_proba(X[idx])]
    rows["unused"] = "x"
    return rows


def record_weights(record):
    return {f["feature_name"]: f["weight"] for f in record["predictions"][0]["explanation_features"]}


def normalised(pairs):
    total = sum(abs(w) for _, w in pairs)
    return [w / total for _, w in pairs]


# ---------------------------------------------------------------------------
# Class and validity
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("input_type, types, expected", [
    (InputDataType.STRUCTURED, [ExplanationType.LIME], True),
    (InputDataType.STRUCTURED, [ExplanationType.CONTRASTIVE, ExplanationType.LIME], True),
    (InputDataType.STRUCTURED, [ExplanationType.CONTRASTIVE], False),
    (InputDataType.UNSTRUCTURED_TEXT, [ExplanationType.LIME], False),
    ("structured", [ExplanationType.LIME], False),  # identity, not equality
])
def test_is_valid(input_type, types, expected):
    cfg = ExplainConfig(FEATURES, input_data_type=input_type, explanation_types=types)
    assert LimeTabularExplainer(cfg).is_valid() is expected


def test_new_instance_state():
    cfg = ExplainConfig(FEATURES)
    a, b = LimeTabularExplainer(cfg), LimeTabularExplainer(explain_config=cfg)
    assert a.config is cfg and a.possible_predictions == [] and a.label_map == {}
    assert a.label_map is not b.label_map and a.possible_predictions is not b.possible_predictions
    assert not hasattr(a, "probability")
    doc = LimeTabularExplainer.__doc__
    assert doc.startswith("Class to compute lime explanation for structured data.\n\n")
    assert "serves one thread at a time" in doc and "ContrastiveTabularExplainer" in doc


# ---------------------------------------------------------------------------
# Row preparation
# ---------------------------------------------------------------------------

def prep_stats():
    return TrainingStats(3, categorical_counts={2: {"red": 5, "green": 2, "blue": 2}},
                         maxs={0: 99.0, 1: 7.5},
                         cat_cols_encoding_map={2: ["blue", "green", "red"]})


def prepare(explainer, frame):
    return explainer._LimeTabularExplainer__prepare_data(data_rows=frame)


def test_prepare_fills_and_encodes_column_wise():
    cfg = ExplainConfig(FEATURES, ["color"], training_stats=prep_stats())
    frame = pd.DataFrame({"probability": [[0.1, 0.9], None, [0.5, 0.5], [1, 0]],
                          "extra": [1, 2, 3, 4],
                          "age": [10.0, np.nan, 30.0, np.nan],
                          "income": [1, 2, 3, 4],
                          "color": ["red", None, "purple", "blue"],
                          "prediction": [1, np.nan, 0, 1]})
    before = frame.copy()
    e = LimeTabularExplainer(cfg)
    out = prepare(e, frame)
    assert list(out.columns) == FEATURES + ["prediction", "probability"]
    assert list(out.index) == list(frame.index)
    assert out["age"].tolist() == [10.0, 99.0, 30.0, 99.0]
    assert out["income"].tolist() == [1, 2, 3, 4]
    # missing and unseen categories -> "green" (first of the two counted twice) -> code 1
    assert out["color"].tolist() == [2, 1, 1, 0]
    assert out["prediction"].isna().tolist() == [False, True, False, False]
    assert out["probability"][1] is None
    pd.testing.assert_frame_equal(frame, before)
    assert list(e.cat_col_encoders) == ["color"]
    assert list(e.cat_col_encoders["color"].classes_) == ["blue", "green", "red"]
    first = e.cat_col_encoders
    prepare(e, frame)
    assert e.cat_col_encoders is not first


def test_prepare_regression_selects_no_probability_column():
    cfg = ExplainConfig(FEATURES, ["color"], training_stats=prep_stats(),
                        problem_type=ProblemType.REGRESSION)
    frame = pd.DataFrame({"age": [1.0], "income": [2.0], "color": ["red"], "prediction": [3.0]})
    out = prepare(LimeTabularExplainer(cfg), frame)
    assert list(out.columns) == FEATURES + ["prediction"]


def test_prepare_matches_categories_by_value_and_type():
    # counts hold the text "1"; the number 1 is unseen; an encoding-map entry
    # for a feature that is not categorical is still encoded
    stats = TrainingStats(3, categorical_counts={2: {"1": 3, "2": 1}}, maxs={0: 5.0, 1: 6.0},
                          cat_cols_encoding_map={2: ["1", "2"], "1": [1.5, 2.5]})
    cfg = ExplainConfig(FEATURES, ["color"], training_stats=stats)
    frame = pd.DataFrame({"age": [1.0, 2.0], "income": [2.5, 1.5], "color": [1, "1"],
                          "prediction": [0, 1], "probability": [[1.0], [1.0]]})
    out = prepare(LimeTabularExplainer(cfg), frame)
    assert out["color"].tolist() == [1, 0]  # 1 -> "2" (least frequent) -> code 1
    assert out["income"].tolist() == [1, 0]


def test_prepare_object_numeric_column_and_missing_maximum():
    stats = TrainingStats(3, categorical_counts={2: {"a": 1}}, maxs={0: 9.0},
                          cat_cols_encoding_map={})
    cfg = ExplainConfig(FEATURES, ["color"], training_stats=stats)
    frame = pd.DataFrame({"age": pd.Series([None, 3], dtype=object),
                          "income": [np.nan, 1.0], "color": ["a", "b"],
                          "prediction": [0, 1], "probability": [[1.0], [1.0]]})
    out = prepare(LimeTabularExplainer(cfg), frame)
    assert out["age"].tolist() == [9, 3]
    # no training maximum for income: its missing cell stays missing
    assert np.isnan(out["income"][0]) and out["income"][1] == 1.0
    assert out["color"].tolist() == ["a", "a"]  # no encoding entry: filled, not encoded


@pytest.mark.parametrize("change, error", [
    (lambda f, s: f.drop(columns=["prediction"]), KeyError),
    (lambda f, s: setattr(s, "categorical_counts", {}), KeyError),
    (lambda f, s: setattr(s, "categorical_counts", {2: {}}), ValueError),
    (lambda f, s: setattr(s, "cat_cols_encoding_map", None), AttributeError),
    (lambda f, s: setattr(s, "cat_cols_encoding_map", {"x": [1]}), ValueError),
    (lambda f, s: setattr(s, "cat_cols_encoding_map", {7: [1]}), ValueError),
    (lambda f, s: setattr(s, "cat_cols_encoding_map", {2: ["red"]}), ValueError),  # unseen label
])
def test_prepare_errors_end_the_call(change, error):
    stats = prep_stats()
    cfg = ExplainConfig(FEATURES, ["color"], training_stats=stats)
    frame = pd.DataFrame({"age": [1.0], "income": [2.0], "color": ["blue"], "prediction": [1],
                          "probability": [[0.0, 1.0]]})
    changed = change(frame, stats)
    if isinstance(changed, pd.DataFrame):
        frame = changed
    e = LimeTabularExplainer(cfg)
    with pytest.raises(error):
        e.explain(frame, {"predictions": [], "probabilities": []})


# ---------------------------------------------------------------------------
# Replayed scores, possible predictions, label map
# ---------------------------------------------------------------------------

def replayer(problem_type=ProblemType.MULTICLASS, class_labels=("n", "y")):
    stats = TrainingStats(3, class_labels=list(class_labels))
    e = LimeTabularExplainer(ExplainConfig(FEATURES, problem_type=problem_type,
                                           training_stats=stats))
    return e, stats


def replay(e, response, prediction, probability=None):
    e.scoring_response = response
    e.prediction = prediction
    if probability is not None:
        e.probability = probability
    return e._LimeTabularExplainer__predict_proba(np.zeros((99, 3)))


def test_regression_replay_overwrites_element_zero():
    e, _ = replayer(ProblemType.REGRESSION)
    preds = [1.0, 2.0, 3.0]
    out = replay(e, {"predictions": preds}, 9.0)
    np.testing.assert_array_equal(out, [9.0, 2.0, 3.0])
    assert preds == [9.0, 2.0, 3.0]
    assert e.possible_predictions == [] and e.label_map == {}
    # one list per row is no regression score
    with pytest.raises(ValueError, match=r'scoring_response\["predictions"\] read as an array '
                                         r'has the shape \(3, 1\); the explanation needs one '
                                         r'number per perturbed row: shape \(rows,\) = \(3,\)'):
        replay(e, {"predictions": [[1.0], [2.0], [3.0]]}, [9.0])


@pytest.mark.filterwarnings("ignore::numpy.VisibleDeprecationWarning")  # ragged rows
def test_classification_replay_with_predictions():
    e, _ = replayer()
    preds = ["a", "b", "a", None]
    probs = [[0.5, 0.5], [0.2, 0.7, 0.1], [0.5, 0.5], [0.9, 0.1]]
    response = {"predictions": preds, "probabilities": probs}
    # Rows of different lengths are no (rows, classes) array: refused in our
    # words, before the replay learns from them.
    with pytest.raises(ValueError, match=r'scoring_response\["probabilities"\] read as an array '
                                         r'has the shape \(4,\); .* shape \(rows, classes\) = '
                                         r'\(4, number of classes\)'):
        replay(e, response, "c", [0.3, 0.3, 0.4])
    assert probs[0] == [0.3, 0.3, 0.4] and preds[0] == "a"  # element 0 of the probabilities only
    assert e.possible_predictions == [] and e.label_map == {}
    probs[1] = [0.2, 0.7]
    out = replay(e, response, "c", [0.3, 0.7])
    assert out.shape == (4, 2)
    assert e.possible_predictions == ["a", "b", "c"]
    # "a" only ever had tied maxima; None's row has a unique maximum
    assert e.label_map == {"c": 1, "b": 1, None: 0}


@pytest.mark.parametrize("preds", ["absent", None, []])
def test_classification_replay_without_predictions_uses_positions(preds):
    e, _ = replayer()
    probs = [[0.0, 0.0], [0.2, 0.8], [0.6, 0.4], [0.5, 0.5]]
    response = {"probabilities": probs}
    if preds != "absent":
        response["predictions"] = preds
    out = replay(e, response, "ignored", [0.1, 0.9])
    np.testing.assert_array_equal(out, [[0.1, 0.9], [0.2, 0.8], [0.6, 0.4], [0.5, 0.5]])
    assert out.dtype == np.float64
    assert e.possible_predictions == [0, 1]
    assert e.label_map == {1: 1, 0: 0}
    assert response.get("predictions") == (None if preds == "absent" else preds)


@pytest.mark.parametrize("problem, preds, expected", [
    (ProblemType.MULTICLASS, [2, None, 1, 2], [1, 2]),
    (ProblemType.MULTICLASS, [1, 1, 1], [1]),
    (ProblemType.BINARY, [1, 1, None], "labels"),
    (ProblemType.BINARY, [1, 0, 1], [0, 1]),
])
def test_possible_predictions(problem, preds, expected):
    e, stats = replayer(problem)
    replay(e, {"predictions": preds, "probabilities": [[0.5, 0.5]] * 3}, preds[0],
           [0.5, 0.5])
    if expected == "labels":
        assert e.possible_predictions is stats.class_labels
    else:
        assert e.possible_predictions == expected


class OwnFloat(float):
    def __float__(self):
        return 0.25


@pytest.mark.parametrize("prediction, preds, row", [
    # the row's own values as numpy scalars, the uploaded ones as Python's
    (np.int64(2), [0, -3, 2, None, 2**62], [np.float64(0.1), np.float64(0.9)]),
    (np.int64(1), [5, 5, 5], [0.4, np.float64(0.6)]),
    # read by numpy: too large for 64 bits, booleans, other integer widths,
    # a float of our own
    (2**70, [1, 2**64, 1], [0.5, 0.5]),
    (True, [False, True, None], [0.5, 0.5]),
    (np.int32(7), [np.int32(3), 7, 1], [OwnFloat(0.75), 0.25]),
    (np.uint64(3), [1, 3, 2], [0.2, 0.8]),
])
def test_replay_reads_numbers_as_numpy_does(prediction, preds, row):
    e, _ = replayer()
    probs = [[0.3, 0.7], [0.8, 0.2], [0.6, 0.4], [0.1, 0.9], [0.5, 0.5]][:len(preds)]
    for _ in range(2):  # the replay starts over on every call
        response = {"predictions": list(preds), "probabilities": [list(p) for p in probs]}
        out = replay(e, response, prediction, row)
        expected = np.array([row] + probs[1:])
        assert out.dtype == expected.dtype and out.tobytes() == expected.tobytes()
        present = [prediction] + [p for p in preds[1:] if p is not None]
        want = np.unique(np.array(present)).tolist()
        assert e.possible_predictions == want
        assert [type(v) for v in e.possible_predictions] == [type(v) for v in want]


@pytest.mark.filterwarnings("ignore::numpy.VisibleDeprecationWarning")  # ragged rows
def test_label_map_accumulates_and_skips_mismatched_lengths():
    e, _ = replayer()
    replay(e, {"predictions": ["a", "b"], "probabilities": [[0.1, 0.9], [0.8, 0.2]]}, "a",
           [0.1, 0.9])
    replay(e, {"predictions": ["b", "z", "q"], "probabilities": [[0.3, 0.7], [0.1, 0.9]]}, "b",
           [0.3, 0.7])
    assert e.label_map == {"a": 1, "b": 0}  # second call: lengths differ, nothing changes
    assert e.possible_predictions == ["b", "q", "z"]
    replay(e, {"predictions": ["b", "c"], "probabilities": [[0.2, 0.1, 0.7], [0.4, 0.3, 0.3]]},
           "b", [0.2, 0.1, 0.7])
    assert e.label_map == {"a": 1, "b": 2, "c": 0}
    with pytest.raises(ValueError, match=r"shape \(2,\)"):  # rows of different lengths
        replay(e, {"predictions": ["d", "c"], "probabilities": [[0.9, 0.1], [0.1, 0.2, 0.7]]},
               "d", [0.9, 0.1])
    assert e.label_map == {"a": 1, "b": 2, "c": 0}  # refused before anything is learned


@pytest.mark.parametrize("problem, response, error", [
    (ProblemType.REGRESSION, {}, TypeError),
    (ProblemType.REGRESSION, {"predictions": []}, IndexError),
    (ProblemType.REGRESSION, {"predictions": (1.0, 2.0)}, TypeError),
    (ProblemType.BINARY, {"predictions": [1]}, TypeError),
    (ProblemType.BINARY, {"probabilities": []}, IndexError),
    (ProblemType.BINARY, {"probabilities": [[0.5, 0.5], []]}, ValueError),
    (ProblemType.BINARY, {"predictions": np.array([1, 0]), "probabilities": [[1.0], [1.0]]},
     ValueError),
])
def test_replay_errors(problem, response, error):
    e, _ = replayer(problem)
    with pytest.raises(error):
        replay(e, response, 1, [0.5, 0.5])


@pytest.mark.parametrize("given, expected", [("auto", "auto"), (None, "lasso_path"),
                                             ("", "lasso_path")])
def test_lime_sampler_settings(table, given, expected):
    _, stats, *_ = table
    cfg = make_config(stats, feature_selection=LimeFeatureSelection.LASSO_PATH)
    e = LimeTabularExplainer(cfg)
    lx = e._LimeTabularExplainer__get_lime_explainer("classification", given)
    assert lx.feature_selection == expected and lx.mode == "classification"
    assert lx.feature_names == FEATURES
    assert lx.scaler.n_samples_seen_ == 1 and lx.scaler.mean_.tolist() == [0.0] * 3
    assert lx.random_state.rand() == np.random.RandomState(10).rand()
    assert e._LimeTabularExplainer__get_lime_explainer("regression").mode == "regression"


# ---------------------------------------------------------------------------
# Response conversion
# ---------------------------------------------------------------------------

class FakeExplanation:
    def __init__(self, by_label, scaled_row=(0.0, 0.0, 0.0)):
        self.by_label = by_label
        self.domain_mapper = type("M", (), {"scaled_row": np.array(scaled_row)})()
        self.asked = []

    def as_list(self, label=1):
        self.asked.append(label)
        return list(self.by_label[label])

    def available_labels(self):
        return list(self.by_label)


class FakeTransaction:
    def __init__(self, prediction=1, probability=0.75, labels=(1,)):
        self.prediction, self.probability, self.labels = prediction, probability, list(labels)

    def get_labels(self):
        return self.labels


def response(exp, tx=None, problem=ProblemType.BINARY, possible=(0, 1), label_map=None,
             discretize=True, categorical=("color",)):
    cfg = ExplainConfig(["age", "color", "income"], list(categorical), problem_type=problem,
                        discretize_continuous=discretize)
    return LimeTabularResponse(exp, tx or FakeTransaction(), cfg, list(possible),
                               {} if label_map is None else label_map)


@pytest.mark.parametrize("labels, label_map, available, chosen", [
    ([1], {1: 0}, [0, 1], 1),
    ([0, 1], {1: 0}, [1, 0], 0),
    ([0, 1], {}, [1, 0], 1),
    ([0, 1], {7: 0}, [0, 1], 0),
])
def test_label_choice(labels, label_map, available, chosen):
    exp = FakeExplanation({l: [("age", 0.5)] for l in available})
    response(exp, FakeTransaction(labels=labels), label_map=label_map)
    assert exp.asked == [chosen]


def test_missing_label_and_regression_records():
    exp = FakeExplanation({0: [("age", 0.5)]})
    with pytest.raises(Exception) as err:
        response(exp, FakeTransaction(labels=[1]))
    assert str(err.value) == "Could not find explanation for the label 1"

    exp = FakeExplanation({1: [("age", -0.5), ("color=red", 0.1)]})
    r = response(exp, FakeTransaction(prediction=3.5, probability=None, labels=[9, 8]),
                 problem=ProblemType.REGRESSION, label_map={3.5: 9})
    assert exp.asked == [1]
    assert len(r.predictions) == 1
    p = r.predictions[0]
    assert (p.value, p.probability) == (3.5, None)
    assert [(f.feature_name, f.feature_value) for f in p.explanation_features] == [
        ("age", None), ("color", "red")]
    assert [f.weight for f in p.explanation_features] == pytest.approx([-0.5 / 0.6, 0.1 / 0.6])


@pytest.mark.parametrize("problem, possible, prediction, probability, others, rest", [
    (ProblemType.BINARY, [0, 1], 1, 0.75, 0, 0.25),
    (ProblemType.BINARY, [0, 1], 5, 0.75, "Others", 0.25),
    (ProblemType.BINARY, [1, 1], 1, 1, "Others", 0.0),
    (ProblemType.MULTICLASS, [0, 1], 1, 0.5, "Others", 0.5),
])
def test_others_record(problem, possible, prediction, probability, others, rest):
    exp = FakeExplanation({1: [("age", 0.5)]})
    r = response(exp, FakeTransaction(prediction, probability), problem=problem,
                 possible=possible)
    first, second = r.predictions
    assert (first.value, first.probability) == (prediction, probability)
    assert (second.value, second.explanation_features) == (others, None)
    assert second.probability == pytest.approx(rest) and type(second.probability) is float


def test_weights_rescaled_sorted_or_kept():
    pairs = [("color=red", 0.2), ("age", 0.5)]
    exp = FakeExplanation({1: pairs}, scaled_row=(-2.0, 1.0, 3.0))
    kept = response(exp, discretize=True)
    assert kept.weighted_features == pairs
    exp.by_label[1] = pairs
    scaled = response(exp, discretize=False)
    assert scaled.weighted_features == [("age", -1.0), ("color=red", 0.2)]
    # equal absolute weights keep the explanation's order; descriptions that are
    # not exactly a numeric column are taken over unchanged
    exp = FakeExplanation({1: [("color=b", 0.3), ("age <= 3", -0.3), ("income", 0.1)]},
                          scaled_row=(5.0, 1.0, 2.0))
    assert response(exp, discretize=False).weighted_features == [
        ("color=b", 0.3), ("age <= 3", -0.3), ("income", pytest.approx(0.2))]


@pytest.mark.parametrize("weights, fails", [
    ([0, 0.0], True), ([], True), ([-0.0], True), ([0.0, float("nan")], False),
    ([0.0, 1e-9], False),
])
def test_weight_validation(weights, fails):
    exp = FakeExplanation({1: [("age", w) for w in weights]})
    if fails:
        with pytest.raises(Exception, match="^" + NO_INSIGHT + "$"):
            response(exp)
    else:
        response(exp)


@pytest.mark.parametrize("weights, dominate", [
    ([0.3, -0.2, -0.2], True), ([0.3, -0.3], False), ([0.0, -0.1], True), ([0.5, 0.0], False),
])
def test_negative_weights_dominate(weights, dominate):
    r = response(FakeExplanation({1: [("age", w) for w in weights]}))
    assert r.negative_weights_dominate() is dominate
    assert r.negative_weights_dominate() is dominate


def test_categorical_detection_of_descriptions():
    exp = FakeExplanation({1: [("color =red", 0.4), ("color", 0.3), ("1 < age <= 3", 0.2),
                               ("age=5", 0.1)]})
    feats = response(exp).predictions[0].explanation_features
    assert [(f.feature_name, f.feature_value) for f in feats] == [
        ("color", "red"), ("color", ""), ("age", None), ("age=5", None)]
    assert feats[2].feature_range == {"min": 1.0, "min_inclusive": False, "max": 3.0,
                                      "max_inclusive": True}


# ---------------------------------------------------------------------------
# Explanation modes: which lime runs are made and which response stands
# ---------------------------------------------------------------------------

class ScriptedLime:
    """Stands for lime's explainer: returns scripted explanations per run."""

    def __init__(self, log, outcome, feature_selection):
        self.log, self.outcome, self.feature_selection = log, outcome, feature_selection

    def explain_instance(self, **kw):
        self.log.append((self.feature_selection, kw))
        if isinstance(self.outcome, BaseException):
            raise self.outcome
        return FakeExplanation({1: self.outcome})


def scripted(outcomes, feature_selection=LimeFeatureSelection.AUTO, build_error=None,
             problem=ProblemType.BINARY):
    log = []

    class Scripted(LimeTabularExplainer):
        def _LimeTabularExplainer__get_lime_explainer(self, mode, feature_selection=None):
            if build_error and len(log) == 1:
                raise build_error
            return ScriptedLime(log, outcomes[len(log)], feature_selection)

    cfg = ExplainConfig(FEATURES, problem_type=problem, feature_selection=feature_selection)
    e = Scripted(cfg)
    e.possible_predictions = [0, 1]
    tx = FakeTransaction()
    tx.row = np.zeros(3)
    method = ("_LimeTabularExplainer__get_regression_explanation" if problem is
              ProblemType.REGRESSION else "_LimeTabularExplainer__get_classification_explanation")
    return (lambda: getattr(e, method)(transaction=tx, num_features=2)), log


NEG = [("age", -0.5), ("income", 0.1)]
POS = [("age", 0.5)]
STILL_NEG = [("age", -0.4)]


def test_regression_is_one_run_without_retry():
    run, log = scripted([NEG], problem=ProblemType.REGRESSION)
    r = run()
    assert r.weighted_features == NEG
    assert [sorted(kw) for _, kw in log] == [
        ["data_row", "num_features", "num_samples", "predict_fn"]]
    assert log[0][1]["num_samples"] == 5000 and log[0][1]["num_features"] == 2


def test_classification_without_dominance_is_one_plain_run():
    run, log = scripted([POS], feature_selection=None)  # .value would fail if read
    assert run().weighted_features == POS
    assert len(log) == 1 and "model_regressor" not in log[0][1]
    assert log[0][1]["labels"] == [1]


def test_surrogate_retry_replaces_the_first_response():
    from zerin_halvo_utils.explainability.explainers.lime.regressors.orrinsfell import (
        PositiveCoefficientsRegressor)
    run, log = scripted([NEG, STILL_NEG])
    assert run().weighted_features == STILL_NEG  # not tested again
    assert len(log) == 2 and log[1][0] is None
    assert isinstance(log[1][1]["model_regressor"], PositiveCoefficientsRegressor)


@pytest.mark.parametrize("selection, outcomes, expected, runs", [
    (LimeFeatureSelection.AUTO, [NEG, RuntimeError("solver")], NEG, 2),
    (LimeFeatureSelection.AUTO, [NEG, [("age", 0.0)]], NEG, 2),  # response fails to build
    (LimeFeatureSelection.LASSO_PATH, [NEG, RuntimeError("solver"), POS], POS, 3),
    (LimeFeatureSelection.LASSO_PATH, [NEG, [("age", 0)], POS], POS, 3),
    (LimeFeatureSelection.LASSO_PATH, [NEG, ValueError(), KeyError("x")], NEG, 3),
])
def test_failed_retries_keep_the_first_response(selection, outcomes, expected, runs):
    run, log = scripted(outcomes, feature_selection=selection)
    assert run().weighted_features == expected
    assert len(log) == runs
    if runs == 3:
        assert log[2][0] == "auto" and "model_regressor" in log[2][1]


def test_unprotected_failures_leave_the_mode():
    run, _ = scripted([NEG, POS], build_error=RuntimeError("no second sampler"))
    with pytest.raises(RuntimeError, match="no second sampler"):
        run()
    run, log = scripted([[("age", 0.0)]])
    with pytest.raises(Exception, match=NO_INSIGHT):
        run()
    assert len(log) == 1
    for outcomes in ([NEG, KeyboardInterrupt()],
                     [NEG, RuntimeError(), KeyboardInterrupt()]):
        run, _ = scripted(outcomes, feature_selection=LimeFeatureSelection.LASSO_PATH)
        with pytest.raises(KeyboardInterrupt):
            run()


# ---------------------------------------------------------------------------
# End to end: real lime, a scikit-learn model, caller-uploaded scores
# ---------------------------------------------------------------------------

def test_classification_rows_match_lime_on_the_model(table):
    df, stats, X, clf, _ = table
    cfg = make_config(stats)
    idx = [3, 7]
    rows = classification_rows(df, X, clf, idx)
    e = LimeTabularExplainer(cfg)
    records = []
    for i in idx:
        perturbed, direct = caller_scores(cfg, X[i], clf.predict_proba, "classification",
                                          labels=[int(clf.predict(X[[i]])[0])])
        response = {"predictions": clf.predict(perturbed).tolist(),
                    "probabilities": clf.predict_proba(perturbed).tolist()}
        [record] = e.explain(rows.loc[[i]], response)
        label = int(clf.predict(X[[i]])[0])
        expected = direct.as_list(label=label)
        assert list(record_weights(record).values()) == pytest.approx(normalised(expected))
        first, others = record["predictions"]
        assert first["value"] == label
        assert first["probability"] == pytest.approx(clf.predict_proba(X[[i]])[0][label])
        assert others["value"] == 1 - label and others["explanation_features"] is None
        # the caller's lists now start with this row's own values
        assert response["predictions"][0] == label
        assert response["probabilities"][0] == rows.loc[i, "probability"]
        records.append(record)
    assert e.prediction == rows.loc[idx[-1], "prediction"]
    assert e.probability == rows.loc[idx[-1], "probability"]
    assert set(e.label_map) == {0, 1}


def test_regression_row_matches_lime_on_the_model(table):
    df, stats, X, _, reg = table
    cfg = make_config(stats, problem_type=ProblemType.REGRESSION)
    i = 5
    perturbed, direct = caller_scores(cfg, X[i], reg.predict, "regression")
    preds = reg.predict(perturbed).tolist()
    rows = df.iloc[[i]][FEATURES].assign(prediction=reg.predict(X[[i]]))
    e = LimeTabularExplainer(cfg)
    [record] = e.explain(rows, {"predictions": preds})
    assert len(record["predictions"]) == 1
    assert record["predictions"][0]["value"] == pytest.approx(reg.predict(X[[i]])[0])
    assert list(record_weights(record).values()) == pytest.approx(normalised(direct.as_list()))
    assert not hasattr(e, "probability") and e.label_map == {}


def test_dominating_negative_weights_fall_back_to_the_surrogate(table):
    df, stats, X, _, _ = table
    cfg = make_config(stats)
    i = int(np.argmax(X[:, 0]))  # the oldest row

    def against(rows):  # class 1 becomes less likely the older the row
        p1 = 1 / (1 + np.exp((rows[:, 0] - 40) / 5))
        return np.column_stack([1 - p1, p1])

    perturbed, direct = caller_scores(cfg, X[i], against, "classification", labels=[1])
    plain = [w for _, w in direct.as_list(label=1)]
    assert -sum(w for w in plain if w < 0) > sum(w for w in plain if w >= 0)
    rows = df.iloc[[i]][FEATURES].assign(prediction=[1], probability=[[0.3, 0.7]])
    probs = against(perturbed).tolist()
    [record] = LimeTabularExplainer(cfg).explain(rows, {"predictions": [],
                                                        "probabilities": probs})
    weights = list(record_weights(record).values())
    assert weights != pytest.approx(normalised(direct.as_list(label=1)))
    assert sum(weights) >= -1e-4  # the surrogate's constraint


def test_one_explainer_per_thread_explains_as_one_thread(table, on_threads):
    # Rows whose plain explanation leans on negative weights: each is explained
    # again with the positive-coefficients surrogate, whose fits the threads
    # make at the same time.
    df, stats, X, _, _ = table
    cfg = make_config(stats, perturbations_count=100)

    def against(rows):
        p1 = 1 / (1 + np.exp((rows[:, 0] - 40) / 5))
        return np.column_stack([1 - p1, p1])

    uploads = []
    for i in np.argsort(-X[:, 0])[:10]:
        perturbed, direct = caller_scores(cfg, X[i], against, "classification", labels=[1])
        assert -sum(w for _, w in direct.as_list(label=1) if w < 0) > sum(w for _, w in direct.as_list(label=1) if w >= 0)
        rows = df.iloc[[i]][FEATURES].assign(prediction=[1], probability=[[0.3, 0.7]])
        uploads.append((rows, against(perturbed).tolist()))

    def explain_all(order):
        e = LimeTabularExplainer(cfg)
        return {k: e.explain(uploads[k][0], {"predictions": [],
                                             "probabilities": [list(p) for p in uploads[k][1]]})[0]
                for k in order}

    alone = explain_all(range(len(uploads)))
    assert all(sum(record_weights(r).values()) >= -1e-4 for r in alone.values())  # the surrogate's
    for got in on_threads(8, lambda t: explain_all([(k + t) % len(uploads) for k in range(len(uploads))])):
        assert got == alone


@pytest.mark.parametrize("problem", ["classification", "regression"])
@pytest.mark.parametrize("uploaded", [0, 40, 60])
def test_scores_that_are_not_one_per_perturbation_are_named_in_the_record(table, problem,
                                                                          uploaded):
    df, stats, X, clf, reg = table
    kw = {} if problem == "classification" else {"problem_type": ProblemType.REGRESSION}
    cfg = make_config(stats, perturbations_count=50, **kw)
    score = clf.predict_proba if problem == "classification" else reg.predict
    perturbed, _ = caller_scores(cfg, X[0], score, problem)
    rows = df.iloc[[0, 1]][FEATURES].assign(prediction=(clf if kw == {} else reg).predict(X[:2]))
    if problem == "classification":
        rows["probability"] = [list(p) for p in clf.predict_proba(X[:2])]
    key = "probabilities" if problem == "classification" else "predictions"
    scores = score(np.vstack([perturbed] * 2)[:uploaded]).tolist() if uploaded else []
    explainer = LimeTabularExplainer(cfg)
    for _ in range(2):  # the same on a second call
        records = explainer.explain(rows, {key: list(scores)})
        assert len(records) == 2
        for record in records:
            assert record["error"]["message"] == (
                "There was an error while computing the lime explanation. The scoring response "
                f"holds {uploaded} entries under \"{key}\", but the explanation draws 50 "
                "perturbations of the row (explain_config.perturbations_count): upload one score "
                "per perturbation, in the order lime's sampler draws them with random state 10, "
                "perturbations_count rows and these training statistics.")
    # the right count explains
    records = explainer.explain(rows.iloc[:1], {key: score(perturbed).tolist()})
    assert "error" not in records[0] or not records[0]["error"]


def test_daemon_threads_explaining_at_interpreter_exit_end_cleanly():
    # Children forked from one interpreter, each leaving while six daemon
    # threads explain rows whose negative weights dominate (lime runs, replays
    # and surrogate fits under way); every child must exit with status 0.
    script = textwrap.dedent("""
        import json, os, sys, threading, time
        import numpy as np
        sys.path.insert(0, %r)
        import test_fenmarsh as t
        from zerin_halvo_utils.explainability.explainers.lime.fenmarsh import (
            LimeTabularExplainer)

        df, stats, X, clf, reg = t.table.__wrapped__()
        cfg = t.make_config(stats, perturbations_count=100)

        def against(rows):
            p1 = 1 / (1 + np.exp((rows[:, 0] - 40) / 5))
            return np.column_stack([1 - p1, p1])

        uploads = []
        for i in np.argsort(-X[:, 0])[:4]:
            perturbed, _ = t.caller_scores(cfg, X[i], against, "classification", labels=[1])
            rows = df.iloc[[i]][t.FEATURES].assign(prediction=[1], probability=[[0.3, 0.7]])
            uploads.append((rows, against(perturbed).tolist()))

        def loop(k):
            e = LimeTabularExplainer(cfg)
            while True:
                rows, probs = uploads[k %% len(uploads)]
                e.explain(rows, {"predictions": [], "probabilities": [list(p) for p in probs]})

        statuses = []
        for _ in range(20):
            pid = os.fork()
            if pid == 0:
                for k in range(6):
                    threading.Thread(target=loop, args=(k,), daemon=True).start()
                time.sleep(0.3)
                break
            statuses.append(os.waitpid(pid, 0)[1])
        else:
            print(json.dumps(statuses))
    """) % str(Path(__file__).parent)
    done = run_python(script, 600, check=True)
    statuses = json.loads(done.stdout.strip().splitlines()[-1])
    assert statuses == [0] * 20, statuses


def test_row_failures_become_error_records_in_order(table):
    df, stats, X, clf, _ = table
    cfg = make_config(stats, perturbations_count=50)
    rows = classification_rows(df, X, clf, [0, 1, 2])
    rows.at[1, "probability"] = []  # fails this row's transaction
    perturbed, _ = caller_scores(cfg, X[0], clf.predict_proba, "classification")
    response = {"predictions": None, "probabilities": clf.predict_proba(perturbed).tolist()}
    out = LimeTabularExplainer(cfg).explain(rows, response, lime_explanation=[{"entity": {}}])
    assert [("error" in r) for r in out] == [False, True, False]
    err = out[1]["error"]
    assert err["code"] == "VYKES1001E"
    assert err["target"] == {"type": "field", "name": ExplanationType.LIME.value}
    assert err["message"] == MSG_PREFIX + err["vals"][0] and len(err["vals"]) == 1


@pytest.mark.parametrize("features_count, shown", [
    (10, 3), (3, 3), (2, 2), (np.int64(2), 2), (7.0, 3), (None, None), (3.0, None), (2.0, None),
])
def test_features_count(table, features_count, shown):
    df, stats, X, clf, _ = table
    cfg = make_config(stats, perturbations_count=60, features_count=features_count)
    rows = classification_rows(df, X, clf, [4])
    perturbed, _ = caller_scores(make_config(stats, perturbations_count=60), X[4],
                                 clf.predict_proba, "classification")
    [record] = LimeTabularExplainer(cfg).explain(
        rows, {"probabilities": clf.predict_proba(perturbed).tolist()})
    if shown is None:
        assert "error" in record
    else:
        assert len(record["predictions"][0]["explanation_features"]) == shown


@pytest.mark.parametrize("exc, text", [
    (Exception(), ""), (KeyError("prediction"), "'prediction'"), (ValueError("a {0} b"), "a {0} b"),
])
def test_error_record_texts(table, exc, text):
    _, stats, *_ = table

    class Failing(LimeTabularExplainer):
        def _LimeTabularExplainer__get_classification_explanation(self, transaction,
                                                                  num_features):
            raise exc

    rows = pd.DataFrame({"age": [30.0], "income": [50.0], "color": ["red"], "prediction": [1],
                         "probability": [[0.4, 0.6]]})
    [record] = Failing(make_config(stats)).explain(rows, {})
    assert record["error"]["message"] == MSG_PREFIX + text
    assert record["error"]["vals"] == [text]


def test_empty_frame_and_preparation_failure(table):
    df, stats, X, clf, _ = table
    e = LimeTabularExplainer(make_config(stats))
    empty = classification_rows(df, X, clf, [0]).iloc[:0]
    response = {}
    assert e.explain(empty, response) == []
    assert e.scoring_response is response and list(e.cat_col_encoders) == ["color"]
    with pytest.raises(KeyError):
        e.explain(empty.drop(columns=["income"]), response)


def test_interrupts_are_not_turned_into_records(table):
    _, stats, *_ = table

    class Interrupted(LimeTabularExplainer):
        def _LimeTabularExplainer__get_classification_explanation(self, transaction,
                                                                  num_features):
            raise KeyboardInterrupt

    rows = pd.DataFrame({"age": [30.0], "income": [50.0], "color": ["red"], "prediction": [1],
                         "probability": [[0.4, 0.6]]})
    with pytest.raises(KeyboardInterrupt):
        Interrupted(make_config(stats)).explain(rows, {})


# ---------------------------------------------------------------------------
# Category names, encoding keys, row-dependent perturbations
# ---------------------------------------------------------------------------

def reordered(stats, order):
    """The statistics with the color categories listed in `order` (codes follow it)."""
    counts = stats.categorical_counts[2]
    lime_stats = {k: dict(v) for k, v in stats.lime_stats.items()}
    lime_stats["feature_frequencies"][2] = [counts[c] for c in order]
    return TrainingStats(3, categorical_counts={2: counts}, base_values=stats.base_values,
                         stds=stats.stds, mins=stats.mins, maxs=stats.maxs,
                         cat_cols_encoding_map={2: list(order)}, class_labels=stats.class_labels,
                         lime_stats=lime_stats)


@pytest.mark.parametrize("order, key", [
    (["red", "green", "blue"], 2),    # not sorted: codes are positions in this list
    (["blue", "green", "red"], "2"),  # a text key names the same feature
    (["green", "blue", "red"], 2.0),
])
def test_rows_are_described_by_their_own_category(table, order, key):
    df, stats, _, _, _ = table
    stats = reordered(stats, order)
    X = df[FEATURES].copy()
    X["color"] = X["color"].map(order.index)
    X = X.to_numpy(dtype=float)
    clf = LogisticRegression(max_iter=1000).fit(X, df.label)
    cfg = make_config(stats)
    stats.cat_cols_encoding_map = {key: list(order)}
    idx = [int(np.flatnonzero(df.color == "green")[0]), int(np.flatnonzero(df.color == "red")[0])]
    rows = classification_rows(df, X, clf, idx)
    e = LimeTabularExplainer(cfg)
    for i in idx:
        label = int(clf.predict(X[[i]])[0])
        perturbed, direct = caller_scores(make_config(reordered(stats, order)), X[i],
                                          clf.predict_proba, "classification", labels=[label])
        response = {"predictions": clf.predict(perturbed).tolist(),
                    "probabilities": clf.predict_proba(perturbed).tolist()}
        [record] = e.explain(rows.loc[[i]], response)
        features = record["predictions"][0]["explanation_features"]
        [color] = [f for f in features if f["feature_name"] == "color"]
        assert color["feature_value"] == df.color[i]
        assert list(record_weights(record).values()) == pytest.approx(
            normalised(direct.as_list(label=label)))


@pytest.mark.parametrize("key", ["x", 7, -1, "1.5", 2.5, float("nan"), True, None, 10 ** 30])
def test_an_encoding_key_that_names_no_feature_is_refused(key):
    stats = prep_stats()
    stats.cat_cols_encoding_map = {key: ["blue", "green", "red"]}
    frame = pd.DataFrame({"age": [1.0], "income": [2.0], "color": ["blue"], "prediction": [1],
                          "probability": [[0.0, 1.0]]})
    e = LimeTabularExplainer(ExplainConfig(FEATURES, ["color"], training_stats=stats))
    with pytest.raises(ValueError, match="cat_cols_encoding_map: the key .* names no feature"):
        e.explain(frame, {})
    stats.cat_cols_encoding_map = {2: ["blue"], "2": ["green"]}
    with pytest.raises(ValueError, match="more than once"):
        e.explain(frame, {})


def test_a_category_missing_from_its_list_is_refused_by_name():
    stats = prep_stats()
    stats.cat_cols_encoding_map = {2: ["blue", "red"]}
    frame = pd.DataFrame({"age": [1.0], "income": [2.0], "color": ["green"], "prediction": [1],
                          "probability": [[0.0, 1.0]]})
    with pytest.raises(ValueError, match=r"^Feature 'color' holds values that its category list "
                                         r"in cat_cols_encoding_map does not name: \['green'\]$"):
        LimeTabularExplainer(ExplainConfig(FEATURES, ["color"], training_stats=stats)).explain(
            frame, {})


@pytest.mark.parametrize("holds, column", [
    ("lists", pd.Series([["blue"], ["red", "green"]], dtype=pd.ArrowDtype(pa.list_(pa.string())))),
    ("dicts", pd.Series([{"c": "blue"}, {"c": "red"}], dtype=pd.ArrowDtype(pa.struct([("c", pa.string())])))),
])
def test_a_categorical_feature_of_lists_or_structs_is_refused_by_name(holds, column):
    """Each row is several values, never one category: the call ends naming
    the column, before any row is explained; the caller's rows are kept."""
    frame = pd.DataFrame({"age": [1.0, 2.0], "income": [2.0, 3.0], "color": column,
                          "prediction": [1, 0], "probability": [[0.0, 1.0], [1.0, 0.0]]})
    kept = frame.copy()
    e = LimeTabularExplainer(ExplainConfig(FEATURES, ["color"], training_stats=prep_stats()))
    for _ in range(2):
        with pytest.raises(TypeError, match=r"^column 'color' \({}\) holds {}, several values a "
                                            r"row".format(re.escape(str(column.dtype)), holds)):
            e.explain(frame, {"predictions": [], "probabilities": []})
    pd.testing.assert_frame_equal(frame, kept)


ONE_UPLOAD = ("The scoring response holds the scores of one set of perturbations, but with "
              "discretize_continuous false and sample_around_instance true lime draws each "
              "row's perturbations around that row")


@pytest.mark.parametrize("discretize, around, categorical, n_rows, refused", [
    (False, True, ["color"], 2, True),
    (False, True, ["color"], 1, False),      # the upload can be this row's own
    (True, True, ["color"], 2, False),       # discretised: drawn from the statistics
    (False, False, ["color"], 2, False),     # drawn around the training means
])
def test_rows_whose_perturbations_follow_the_row(table, discretize, around, categorical,
                                                 n_rows, refused):
    df, stats, X, clf, _ = table
    cfg = make_config(stats, perturbations_count=80, discretize_continuous=discretize,
                      sample_around_instance=around)
    rows = classification_rows(df, X, clf, list(range(n_rows)))
    perturbed, _ = caller_scores(cfg, X[0], clf.predict_proba, "classification")
    records = LimeTabularExplainer(cfg).explain(
        rows, {"probabilities": clf.predict_proba(perturbed).tolist()})
    assert len(records) == n_rows
    for record in records:
        if refused:
            assert record["error"]["message"].startswith(MSG_PREFIX + ONE_UPLOAD)
        else:
            assert ONE_UPLOAD not in record.get("error", {}).get("message", "")


# ---------------------------------------------------------------------------
# Malformed input: a Python exception or an error record, never a crash
# ---------------------------------------------------------------------------

def probability_rows(n=60, classes=2):
    rng = np.random.RandomState(5)
    p = rng.dirichlet(np.ones(classes), n)
    return p


@pytest.mark.parametrize("response, message", [
    ({"predictions": [1, 0], "probabilities": pd.DataFrame(probability_rows(2, 400))},
     'scoring_response["probabilities"] must be a list'),
    ({"probabilities": pd.DataFrame(probability_rows())},
     'scoring_response["probabilities"] must be a list with one probability list per '
     'perturbed row; got DataFrame'),
    ({"predictions": [1] * 60, "probabilities": pd.DataFrame(probability_rows(60, 40))},
     'scoring_response["probabilities"] must be a list'),
    ({"probabilities": probability_rows()}, 'scoring_response["probabilities"] must be a list'),
    ({"probabilities": tuple(map(list, probability_rows()))}, "must be a list"),
    ({"predictions": pd.Series([1] * 60), "probabilities": probability_rows().tolist()},
     "The truth value of a Series is ambiguous"),
    ({"predictions": (1,) * 60, "probabilities": probability_rows().tolist()},
     'scoring_response["predictions"] must be a list'),
    ([1, 2], "which must be a mapping"),
    (lambda frame: frame, "which must be a mapping"),
    ({"probabilities": [[np.nan, np.nan]] * 60}, None),
    ({"probabilities": [[0.5, 0.5]] * 60, "predictions": [10 ** 40] * 60}, None),
    ({"probabilities": [["\udc80", "x"]] * 60}, ""),
    ({"probabilities": [np.array([0.3, 0.7])] * 60}, None),
    # one number per row, or rows of another number of classes than the row's
    ({"probabilities": [0.7] * 60},
     'scoring_response["probabilities"] read as an array has the shape (60,); the explanation '
     'needs one probability per class for each perturbed row, every row as long: shape '
     '(rows, classes) = (60, number of classes)'),
    ({"probabilities": [[0.2, 0.3, 0.5]] * 60}, "has the shape (60,)"),
])
def test_malformed_uploaded_scores(table, response, message):
    df, stats, X, clf, _ = table
    cfg = make_config(stats, perturbations_count=60)
    rows = classification_rows(df, X, clf, [0])
    [record] = LimeTabularExplainer(cfg).explain(rows, response)
    if message is None:
        assert "predictions" in record or "error" in record
    else:
        assert message in record["error"]["message"]


def test_label_map_pairs_rows_with_labels_one_to_one():
    e, _ = replayer()
    e._LimeTabularExplainer__set_label_map(["a", "b"], pd.DataFrame([[0.1, 0.9, 0.0],
                                                                    [0.8, 0.1, 0.1]]))
    assert e.label_map == {}
    e._LimeTabularExplainer__set_label_map(["a", "b"], [[0.1, 0.9], [0.8, 0.2]])
    assert e.label_map == {"a": 1, "b": 0}


@pytest.mark.parametrize("data_rows, error", [
    ({"age": [1.0], "income": [2.0], "color": ["red"]}, TypeError),
    ([[1.0, 2.0, "red"]], TypeError),
    (None, TypeError),
    (pd.DataFrame({"age": [1.0]}), KeyError),
])
def test_malformed_rows_are_refused(table, data_rows, error):
    _, stats, *_ = table
    with pytest.raises(error):
        LimeTabularExplainer(make_config(stats)).explain(data_rows, {})


@pytest.mark.parametrize("change", [
    lambda rows: rows.assign(age=np.inf),
    lambda rows: rows.assign(age=10 ** 30),
    lambda rows: rows.assign(income=np.nan),
    lambda rows: rows.assign(color="\udc80"),
    lambda rows: rows.assign(probability=[np.array([0.2, 0.8])]),
    lambda rows: rows.assign(prediction=[np.array([1, 0])]),
    lambda rows: rows.assign(probability=[None]),
    lambda rows: rows.assign(prediction=[None]),
])
def test_malformed_rows_give_records(table, change):
    df, stats, X, clf, _ = table
    cfg = make_config(stats, perturbations_count=60)
    rows = change(classification_rows(df, X, clf, [0]))
    perturbed, _ = caller_scores(cfg, X[0], clf.predict_proba, "classification")
    [record] = LimeTabularExplainer(cfg).explain(
        rows, {"probabilities": clf.predict_proba(perturbed).tolist()})
    assert "predictions" in record or record["error"]["code"] == "VYKES1001E"


# ---------------------------------------------------------------------------
# A new lime explainer for every run
# ---------------------------------------------------------------------------

@pytest.fixture
def counted_builds(monkeypatch):
    """Each lime explainer built, each one run, and each reading of the lime
    statistics, in order."""
    seen = {"built": [], "runs": [], "stats": 0}
    build = lime_tabular.LimeTabularExplainer.__init__
    run = lime_tabular.LimeTabularExplainer.explain_instance
    read = TrainingStats.get_lime_stats

    def building(lime, *args, **kwargs):
        seen["built"].append(lime)  # held: ids stay apart
        return build(lime, *args, **kwargs)

    def running(lime, *args, **kwargs):
        seen["runs"].append(lime)
        return run(lime, *args, **kwargs)

    def reading(stats):
        seen["stats"] += 1
        return read(stats)

    monkeypatch.setattr(lime_tabular.LimeTabularExplainer, "__init__", building)
    monkeypatch.setattr(lime_tabular.LimeTabularExplainer, "explain_instance", running)
    monkeypatch.setattr(TrainingStats, "get_lime_stats", reading)
    return seen


def test_every_lime_run_has_a_new_explainer_and_reads_the_statistics_anew(table, counted_builds):
    # Rows of both classes uploaded with the scores of an inverted model, so
    # that some rows fall back to the surrogate (a second run on the same
    # row): every run, retries included, is of an explainer built for it,
    # from statistics read for it; a second call gives the same records.
    df, stats, X, clf, reg = table
    idx = list(range(12))
    cfg = make_config(stats)
    perturbed, _ = caller_scores(cfg, X[0], clf.predict_proba, "classification")
    probs = clf.predict_proba(perturbed)[:, ::-1]
    rcfg = make_config(stats, problem_type=ProblemType.REGRESSION)
    rperturbed, _ = caller_scores(rcfg, X[0], reg.predict, "regression")
    cases = [
        (cfg, classification_rows(df, X, clf, idx),
         lambda: {"predictions": probs.argmax(axis=1).tolist(), "probabilities": probs.tolist()}),
        (rcfg, df.iloc[idx][FEATURES].assign(prediction=reg.predict(X[idx])),
         lambda: {"predictions": reg.predict(rperturbed).tolist()}),
    ]
    runs_per_case = []
    for cfg, rows, response in cases:
        explainer = LimeTabularExplainer(cfg)
        records = []
        for _ in range(2):
            counted_builds.update(built=[], runs=[], stats=0)
            records.append(explainer.explain(rows, response()))
            runs = counted_builds["runs"]
            assert counted_builds["built"] == runs
            assert len({id(r) for r in runs}) == len(runs) == counted_builds["stats"]
        assert records[0] == records[1]
        assert "lime" not in " ".join(vars(explainer)).lower()
        runs_per_case.append(len(runs))
    assert runs_per_case[0] > len(idx)  # some classification rows fell back
    assert runs_per_case[1] == len(idx)


def test_statistics_changed_between_calls_are_those_of_the_next_run(table):
    df, stats, X, clf, _ = table
    stats = TrainingStats.from_frame(df, FEATURES, ["color"], label_column="label")
    cfg = make_config(stats)
    rows = classification_rows(df, X, clf, [3])
    perturbed, _ = caller_scores(cfg, X[3], clf.predict_proba, "classification")
    response = {"predictions": clf.predict(perturbed).tolist(),
                "probabilities": clf.predict_proba(perturbed).tolist()}
    explainer = LimeTabularExplainer(cfg)
    before = explainer.explain(rows, response)
    # A category's frequency changed in place: the same explainer explains
    # as a new one does on the new values.
    stats.lime_stats["feature_frequencies"][2][0] += 50
    after = explainer.explain(rows, response)
    assert after == LimeTabularExplainer(cfg).explain(rows, response)
    assert after != before
