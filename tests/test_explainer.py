"""Explainer front end: choice of explainers, running a request, and both real
explainers on one scikit-learn classifier."""
import copy
from types import SimpleNamespace

import numpy as np
import pandas as pd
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


# --------------------------------------------------------------------------- pandas column types

DTYPE_FEATURES, DTYPE_CATEGORICAL = ["age", "income", "city", "member"], ["city", "member"]


@pytest.fixture(scope="module")
def typed_model():
    """A classifier on a numeric integer, a numeric float, a text and a
    True/False feature, with its training frame, statistics, scoring function
    and the scores of LIME's perturbations of a row."""
    from lime import lime_tabular
    from sklearn.linear_model import LogisticRegression

    from zerin_halvo_utils.explainability.entity.explain_config import TrainingStats

    rng = np.random.RandomState(3)
    n = 200
    df = pd.DataFrame({"age": rng.randint(18, 70, n).astype("int64"),
                       "income": rng.normal(50, 10, n).round(2),
                       "city": rng.choice(["north", "south", "east"], n).astype(object),
                       "member": rng.choice([True, False], n).astype(object)})
    label = ((df.age > 40) ^ (df.city == "south") ^ df.member.astype(bool)).astype(int)
    cities = ["east", "north", "south"]

    def encode(frame):
        out = np.zeros((len(frame), 4))
        for j, name in enumerate(["age", "income"]):
            out[:, j] = pd.to_numeric(frame[name]).fillna(0).to_numpy(float)
        out[:, 2] = [cities.index(c) if c in cities else 0 for c in frame["city"].tolist()]
        out[:, 3] = [1.0 if v is True else 0.0 for v in frame["member"].tolist()]
        return out

    clf = LogisticRegression(max_iter=2000).fit(encode(df), label)
    stats = TrainingStats.from_frame(df.assign(label=label), DTYPE_FEATURES, DTYPE_CATEGORICAL,
                                     "label")
    sampler = lime_tabular.LimeTabularExplainer(
        np.zeros((1, 4)), feature_names=np.array(DTYPE_FEATURES),
        categorical_features=stats.cat_col_indexes, categorical_names=stats.cat_cols_encoding_map,
        mode="classification", random_state=10, training_data_stats=stats.get_lime_stats(),
        discretize_continuous=True, discretizer="quartile", sample_around_instance=False,
        feature_selection="auto")
    seen = {}

    def capture(x):
        seen["rows"] = x.copy()
        return clf.predict_proba(x)

    sampler.explain_instance(np.array([30, 50, 0, 1.0]), capture, num_features=4,
                             num_samples=100, labels=[0])
    upload = {"predictions": clf.predict(seen["rows"]).tolist(),
              "probabilities": clf.predict_proba(seen["rows"]).tolist()}

    def score(frame):
        return {"prediction": clf.predict(encode(frame)).tolist(),
                "probability": clf.predict_proba(encode(frame))}

    def rows_of(frame):
        rows = frame.iloc[[0, 5, 7]].copy()
        rows["prediction"] = clf.predict(encode(rows)).tolist()
        rows["probability"] = [list(p) for p in clf.predict_proba(encode(rows))]
        return rows

    def explain(rows):
        cfg = ExplainConfig(DTYPE_FEATURES, DTYPE_CATEGORICAL, training_stats=copy.deepcopy(stats),
                            perturbations_count=100, features_count=4)
        return Explainer(cfg).explain(rows, Scores(copy.deepcopy(upload), score))

    return SimpleNamespace(df=df, label=label, rows_of=rows_of, explain=explain, stats=stats,
                           upload=upload, score=score)


def with_missing(df, column):
    """The frame with row 5 missing in `column`, as an int64/float64/object
    frame holds it: NaN in a numeric column, None in an object column."""
    out = df.copy()
    values = out[column].astype(object)
    values.iloc[5] = None
    out[column] = values.astype(float) if column in ("age", "income") else values
    return out


@pytest.mark.parametrize("column, dtype", [
    ("age", "Int64"), ("age", "int32"), ("income", "Float64"), ("income", "float32"),
    ("city", "string"), ("city", "category"), ("member", "boolean"),
])
@pytest.mark.parametrize("missing", [False, True])
def test_pandas_column_types_give_what_the_same_values_give(typed_model, column, dtype, missing):
    from zerin_halvo_utils.explainability.entity.explain_config import TrainingStats

    df, label, rows_of, explain = (typed_model.df, typed_model.label, typed_model.rows_of,
                                   typed_model.explain)
    if missing and dtype == "int32":
        pytest.skip("int32 holds no missing value")
    reference = with_missing(df, column) if missing else df
    # The same values: a float32 income (two decimals) is read as the numbers
    # it writes, those of the float64 column it was made from.
    typed = reference.assign(**{column: reference[column].astype(dtype)})

    def stats(frame):
        return repr(vars(TrainingStats.from_frame(frame.assign(label=label), DTYPE_FEATURES,
                                                  DTYPE_CATEGORICAL, "label")))
    assert stats(typed) == stats(reference)

    expected = explain(rows_of(reference))
    assert all("error" not in record for records in expected for record in records)
    typed_rows = rows_of(reference)
    typed_rows[column] = typed_rows[column].astype(dtype)
    assert explain(typed_rows) == expected
    assert explain(typed_rows) == expected  # a second request gives the same


def test_a_feature_named_twice_is_refused_naming_it(typed_model):
    from zerin_halvo_utils.explainability.entity.explain_config import TrainingStats

    df, label = typed_model.df, typed_model.label
    twice = ["age", "income", "age", "city"]
    refusal = "^feature_columns names the column 'age' more than once: list each column once$"
    with pytest.raises(ValueError, match=refusal):
        TrainingStats.from_frame(df.assign(label=label), twice, ["city"], "label")
    with pytest.raises(ValueError, match=refusal):
        ExplainConfig(twice, ["city"])


@pytest.mark.parametrize("explainer", [LimeTabularExplainer, ContrastiveTabularExplainer])
def test_explainers_refuse_a_feature_named_twice_before_any_scoring(typed_model, explainer):
    m = typed_model
    rows, calls = m.rows_of(m.df), []

    def score(frame):
        calls.append(len(frame))
        return m.score(frame)

    cfg = ExplainConfig(DTYPE_FEATURES, DTYPE_CATEGORICAL, training_stats=m.stats,
                        perturbations_count=100)
    cfg.feature_columns = ["age", "income", "age", "city", "member"]  # a configuration of its own
    with pytest.raises(ValueError, match="^explain_config.feature_columns names the column 'age' "
                                         "more than once: list each column once$"):
        explainer(cfg).explain(rows, Scores(copy.deepcopy(m.upload), score))
    cfg.feature_columns = DTYPE_FEATURES
    repeated = pd.concat([rows, rows[["income"]]], axis=1)
    with pytest.raises(ValueError, match="data_rows holds 2 columns named 'income'; the .* "
                                         "explainer reads each column by its name"):
        explainer(cfg).explain(repeated, Scores(copy.deepcopy(m.upload), score))
    assert calls == []


@pytest.mark.parametrize("switch, explainer", [
    ("discretize_continuous", LimeTabularExplainer),
    ("sample_around_instance", LimeTabularExplainer),
    ("single_feature_pn_default", ContrastiveTabularExplainer),
    ("enable_single_feature_pn", ContrastiveTabularExplainer),
])
def test_a_text_for_a_switch_is_refused_before_any_scoring(typed_model, switch, explainer):
    m = typed_model
    refusal = switch + r" must be True or False; got str 'False'.*pass True or False"
    with pytest.raises(TypeError, match=refusal):
        ExplainConfig(DTYPE_FEATURES, DTYPE_CATEGORICAL, training_stats=m.stats,
                      **{switch: "False"})
    cfg = ExplainConfig(DTYPE_FEATURES, DTYPE_CATEGORICAL, training_stats=m.stats,
                        perturbations_count=100, features_count=4)
    setattr(cfg, switch, "False")  # set after construction: the explainer refuses it
    upload, calls = copy.deepcopy(m.upload), []

    def score(frame):
        calls.append(len(frame))
        return m.score(frame)

    rows = m.rows_of(m.df)
    for _ in range(2):
        with pytest.raises(TypeError, match="explain_config." + refusal):
            explainer(cfg).explain(rows, Scores(upload, score))
    assert calls == [] and upload == m.upload  # nothing scored, no upload entry replaced
    # any other value by its truth value
    setattr(cfg, switch, {"discretize_continuous": 1, "sample_around_instance": 0,
                          "single_feature_pn_default": 0,
                          "enable_single_feature_pn": np.True_}[switch])
    records = explainer(cfg).explain(rows, Scores(upload, score))
    assert len(records) == 3 and all("error" not in r for r in records)
