"""Explainer front end: choice of explainers, running a request, and both real
explainers on one scikit-learn classifier."""
import numpy as np
import pytest

from zerin_halvo_utils.explainability.entity.constants import (
    ExplanationType, InputDataType, ProblemType)
from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig
from zerin_halvo_utils.explainability.explainers import explainer as front
from zerin_halvo_utils.explainability.explainers.contrastive.dornwick import (
    ContrastiveTabularExplainer)
from zerin_halvo_utils.explainability.explainers.explainer import Explainer
from zerin_halvo_utils.explainability.explainers.lime.fenmarsh import LimeTabularExplainer

LIME, CONTRASTIVE = ExplanationType.LIME, ExplanationType.CONTRASTIVE
FEATURES = ["age", "income", "city"]


@pytest.mark.parametrize("input_type, types, problem, kept", [
    (InputDataType.STRUCTURED, [LIME, CONTRASTIVE], ProblemType.BINARY,
     [LimeTabularExplainer, ContrastiveTabularExplainer]),
    (InputDataType.STRUCTURED, [LIME, CONTRASTIVE], ProblemType.REGRESSION,
     [LimeTabularExplainer]),
    (InputDataType.STRUCTURED, [CONTRASTIVE], ProblemType.MULTICLASS,
     [ContrastiveTabularExplainer]),
    (InputDataType.UNSTRUCTURED_TEXT, [LIME, CONTRASTIVE], ProblemType.BINARY, []),
])
def test_choice_of_explainers(input_type, types, problem, kept):
    cfg = ExplainConfig(FEATURES, input_data_type=input_type, explanation_types=types,
                        problem_type=problem)
    e = Explainer(explain_config=cfg)
    assert e.explain_config is cfg
    assert [type(x) for x in e.explainers] == kept
    assert all(x.config is cfg for x in e.explainers)


class Fake:
    """An explainer that records its construction, validity test and requests."""

    log = []

    def __init__(self, config):
        Fake.log.append(("init", type(self).__name__, config))
        self.config = config

    def is_valid(self):
        Fake.log.append(("is_valid", type(self).__name__))
        return self.valid

    def explain(self, data_rows, scoring_response, **kw):
        Fake.log.append(("explain", type(self).__name__, data_rows, scoring_response, kw))
        if self.fails:
            raise ValueError("statistics")
        return [type(self).__name__]


def fakes(monkeypatch, lime_valid, contrastive_valid, contrastive_fails=False):
    Fake.log = []
    lime = type("Lime", (Fake,), {"valid": lime_valid, "fails": False})
    contrastive = type("Contrastive", (Fake,), {"valid": contrastive_valid,
                                                "fails": contrastive_fails})
    monkeypatch.setattr(front, "LimeTabularExplainer", lime)
    monkeypatch.setattr(front, "ContrastiveTabularExplainer", contrastive)


def test_both_built_once_and_each_kept_one_runs_once_per_request(monkeypatch):
    fakes(monkeypatch, True, 1)
    e = Explainer("cfg")
    assert Fake.log == [("init", "Lime", "cfg"), ("init", "Contrastive", "cfg"),
                        ("is_valid", "Lime"), ("is_valid", "Contrastive")]
    Fake.log = []
    assert e.explain("rows", "scores") == [["Lime"], ["Contrastive"]]
    assert e.explain("rows", "scores", lime_explanation=["doc"]) == [["Lime"], ["Contrastive"]]
    assert Fake.log == [
        ("explain", "Lime", "rows", "scores", {"lime_explanation": None}),
        ("explain", "Contrastive", "rows", "scores", {"lime_explanation": None}),
        ("explain", "Lime", "rows", "scores", {"lime_explanation": ["doc"]}),
        ("explain", "Contrastive", "rows", "scores", {"lime_explanation": ["doc"]})]


def test_no_explainer_and_failures(monkeypatch):
    fakes(monkeypatch, False, [])
    e = Explainer("cfg")
    assert e.explainers == [] and e.explain(None, None) == []

    fakes(monkeypatch, True, True, contrastive_fails=True)
    with pytest.raises(ValueError, match="statistics"):
        Explainer("cfg").explain("rows", "scores")
    assert [entry[:2] for entry in Fake.log if entry[0] == "explain"] == [
        ("explain", "Lime"), ("explain", "Contrastive")]

    monkeypatch.undo()
    with pytest.raises(AttributeError):
        Explainer(object())  # the real explainers read the configuration


# --------------------------------------------------------------------------- both explainers


class Scores(dict):
    """The caller's scores of LIME's perturbations, and the scoring function itself."""

    def __init__(self, scores, fn):
        super().__init__(scores)
        self.fn = fn

    def __call__(self, frame):
        return self.fn(frame)


def test_both_explainers_on_one_classifier(small_classifier):
    m = small_classifier(seed=1, n=300, perturbations=200)
    clf, encode, cfg = m.clf, m.encode, m.cfg
    row = m.df.iloc[[4]].copy()
    prediction = int(clf.predict(encode(row))[0])
    row["prediction"] = prediction
    row["probability"] = [list(clf.predict_proba(encode(row))[0])]
    scores = Scores(m.upload(row), m.score)

    lime_records, contrastive_records = Explainer(cfg).explain(row, scores)
    [lime_record] = lime_records
    [record] = contrastive_records
    assert lime_record["explanation_type"] == "lime" and "error" not in lime_record
    assert lime_record["predictions"][0]["value"] == prediction
    assert record["explanation_type"] == "contrastive" and "error" not in record
    negative = record["pertinent_negative"]
    assert negative["prediction"] != prediction and negative["features"]


@pytest.fixture
def small_request(small_classifier):
    m = small_classifier(seed=2, n=200, perturbations=100)
    rows = m.df.iloc[[1, 2]].copy()
    rows["prediction"] = m.clf.predict(m.encode(rows))
    rows["probability"] = [list(p) for p in m.clf.predict_proba(m.encode(rows))]
    uploaded = {"probabilities":
                m.clf.predict_proba(np.tile(m.encode(rows)[:1], (100, 1))).tolist()}
    return m.cfg, m.stats, rows, m.score, uploaded


@pytest.mark.parametrize("form", ["mapping", "function"])
def test_a_scoring_response_of_the_other_form_names_the_form_expected(form, small_request):
    cfg, _, rows, score, uploaded = small_request
    response = uploaded if form == "mapping" else score
    lime_records, contrastive_records = Explainer(cfg).explain(rows, response)
    if form == "mapping":
        assert all("predictions" in r or "could not be generated" in r["error"]["message"]
                   for r in lime_records)
        for record in contrastive_records:
            assert record["error"]["message"].endswith(
                "scores rows through scoring_response, which must be the scoring function: a "
                "callable that takes a DataFrame of rows and returns their predictions and "
                "probabilities; got dict")
    else:
        assert all("error" not in r for r in contrastive_records)
        for record in lime_records:
            assert record["error"]["message"].endswith(
                'reads the uploaded scores of the perturbed rows from scoring_response, which '
                'must be a mapping holding the list "predictions" and, for classification, the '
                'list "probabilities"; got function')


def test_a_contrastive_request_leaves_later_lime_requests_as_they_were(small_request):
    cfg, stats, rows, score, uploaded = small_request
    before = {k: dict(v) for k, v in stats.categorical_counts.items()}
    explainer = Explainer(cfg)
    first = explainer.explain(rows, Scores(uploaded, score))
    unseen = rows.assign(city=["west", "west"])
    explainer.explain(unseen, Scores(uploaded, score))
    assert stats.categorical_counts == before
    again = explainer.explain(rows, Scores(uploaded, score))
    assert again[0] == first[0] and all("error" not in r for r in again[0])


@pytest.mark.parametrize("data_rows, error", [
    ({"age": [1.0]}, TypeError), (None, TypeError), ([[1.0, 2.0, "north"]], TypeError),
])
def test_malformed_requests_are_refused(data_rows, error, small_request):
    cfg, _, _, score, uploaded = small_request
    with pytest.raises(error, match="data_rows must be a pandas DataFrame"):
        Explainer(cfg).explain(data_rows, Scores(uploaded, score))


def test_explain_says_what_it_expects_of_rows_and_scores():
    # The request's two arguments take different forms per explainer: the
    # docstrings name them (the compiled methods carry no source to read).
    doc = Explainer.explain.__doc__
    for words in ["pandas DataFrame", "feature columns", '"prediction"', '"probability"',
                  '"predictions"', '"probabilities"', "random state 10", "perturbations_count",
                  "scoring function", "(rows, classes)", "(rows,)", "lime_explanation"]:
        assert words in doc, words
    doc = LimeTabularExplainer.explain_data.__doc__
    for words in ["random state 10", "perturbations_count", "training statistics",
                  '"predictions"', '"probabilities"']:
        assert words in doc, words
