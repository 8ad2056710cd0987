"""The drift detection model: construction, scoring checks, label mapping,
probability features, balancing, training, prediction, the parameter search
and the drift archive, on real scikit-learn models."""
import io
import json
import os
import pickle
import sys
import tarfile
import warnings

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn.base import clone
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.linear_model import LogisticRegression

from service.core.entity.calvesta import (CustomRandomSearch, DriftDetectionModel,
                                          DriftException, DriftModelStage)
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from helpers import Recording, run_python

ARCHIVE_ERROR = "There was a problem creating tar file for drift detection model."


def run_fresh(code):
    """Runs `code` in a new interpreter that sees the same modules; returns its stdout."""
    return run_python(code, 300, check=True).stdout


def model_with_labels(labels, predicted=None):
    m = DriftDetectionModel("y", ["a"])
    m.training_labels = np.array(labels, dtype=object if isinstance(labels[0], str) else None)
    if predicted is not None:
        m.predicted_labels = predicted
    return m


# ---------------------------------------------------------------------------
# Monitored models: a real classifier behind a scoring function
# ---------------------------------------------------------------------------

def make_task(kind, n=1000, seed=0):
    """Training frame and scoring function of a fitted logistic regression.

    binary: labels "Yes"/"No", predictions in lower case; multiclass: labels
    "alpha"/"beta"/"gamma", predictions in upper case; numeric: labels 0/1/2.
    """
    rng = np.random.RandomState(seed)
    df = pd.DataFrame({"a": rng.randn(n), "b": rng.randn(n),
                       "colour": rng.choice(["red", "green", "blue"], n)})
    signal = df.a + 0.8 * rng.randn(n)
    if kind == "binary":
        y = np.where(signal > 0, "Yes", "No")
    else:
        codes = np.digitize(signal, [-0.5, 0.5])
        y = np.array(["alpha", "beta", "gamma"], dtype=object)[codes] if kind == "multiclass" else codes
    df["y"] = y
    encoded = pd.get_dummies(df[["a", "b", "colour"]])
    clf = LogisticRegression(max_iter=500).fit(encoded, df.y)
    seen = []

    def score(batch):
        seen.append(len(batch))
        x = pd.get_dummies(batch).reindex(columns=encoded.columns, fill_value=0)
        pred = clf.predict(x)
        if kind == "binary":
            pred = np.char.lower(pred.astype(str))
        elif kind == "multiclass":
            pred = np.char.upper(pred.astype(str))
        return clf.predict_proba(x), pred

    score.seen = seen
    score.clf = clf
    score.columns = encoded.columns
    return df, score


def trained(kind, **kwargs):
    df, score = make_task(kind)
    m = DriftDetectionModel("y", ["a", "b", "colour"], ["colour"])
    m.generate(score, df, optimise=False, progress_bar=False, **kwargs)
    return m, df, score


@pytest.fixture(scope="module")
def binary_model():
    return trained("binary")


# ---------------------------------------------------------------------------
# Module, constructor, stages, error type
# ---------------------------------------------------------------------------

def test_import_effects_in_a_fresh_process():
    out = run_fresh("""
        import warnings, numpy as np
        import service.core.entity.calvesta as c
        first = warnings.filters[0]
        print(first[0], first[2].__name__, first[1], first[3], first[4])
        drawn = np.random.random(3)
        np.random.seed(111)
        print(np.array_equal(drawn, np.random.random(3)))
        import importlib; importlib.import_module("service.core.entity.calvesta")
        state = np.random.get_state()[1].copy()
        import service.core.entity.calvesta
        print(np.array_equal(state, np.random.get_state()[1]))
        print([k for k in vars(c) if not k.startswith("__")])
        warnings.warn("old", DeprecationWarning)
    """)
    lines = out.splitlines()
    assert lines[0] == "ignore DeprecationWarning None None 0"
    assert lines[1:3] == ["True", "True"]
    # the module's classes, and no logger: training warns through warnings
    assert lines[3] == str(["DriftDetectionModel", "CustomRandomSearch",
                            "DriftModelStage", "DriftException"])
    assert DriftDetectionModel.RANDOM_STATE == 111


@pytest.mark.parametrize("version,ok", [
    ("0.24.2", True), ("1.0.2", True), ("1.1.0", False), ("0.23.2", False),
    ("1.0", False), ("1.0rc1", False)])
def test_release_gate(monkeypatch, version, ok):
    monkeypatch.setattr(sklearn, "__version__", version)
    if ok:
        DriftDetectionModel("y", ["a"])
        return
    with pytest.raises(DriftException) as err:
        DriftDetectionModel("y", ["a"])
    assert err.value.args == (
        "Unsupported version {} of scikit-learn. Use a minor version of 1.0.x.".format(version),)


def test_constructor_fields_and_shared_default():
    feats = ["a", "b"]
    m1, m2 = DriftDetectionModel("y", feats), DriftDetectionModel("y", feats)
    assert list(vars(m1)) == ["label_column", "feature_columns", "categorical_columns",
                              "categorical_map", "training_labels", "predicted_labels",
                              "ddm_features", "dd_model", "base_client_accuracy",
                              "base_predicted_accuracy"]
    assert m1.feature_columns is feats
    assert m1.categorical_columns is m2.categorical_columns == []
    n1, n2 = DriftDetectionModel("y", feats, None), DriftDetectionModel("y", feats, None)
    assert n1.categorical_columns == [] and n1.categorical_columns is not n2.categorical_columns
    assert (m1.categorical_map, m1.training_labels, m1.predicted_labels, m1.ddm_features,
            m1.dd_model) == ({}, [], [], [], None)
    assert type(m1.base_client_accuracy) is int and m1.base_predicted_accuracy == 0
    assert m1.training_labels is not m1.predicted_labels


def test_stages_and_exception():
    assert DriftModelStage("CREATE_DRIFT_MODEL") is DriftModelStage.CREATE_DRIFT_MODEL
    assert [s.value for s in DriftModelStage] == [
        "READ_TRN_DATA", "SCORE_SPLIT_TRN_DATA", "SCORE_SPLIT_TEST_DATA", "CREATE_DRIFT_MODEL",
        "CREATE_OPTIMIZED_DRIFT_MODEL", "STORE_DRIFT_MODEL", "DRIFT_MODEL_COMPLETE",
        "DRIFT_MODEL_TRAINING_FAILED", "POORLY_TRAINED_DRIFT_MODEL"]
    assert DriftModelStage.__doc__ == (
        "Enumerated type for different stages involved in drift model creation.")
    assert pickle.loads(pickle.dumps(DriftModelStage.STORE_DRIFT_MODEL)) is DriftModelStage.STORE_DRIFT_MODEL
    assert DriftException.__bases__ == (Exception,)
    with pytest.raises(Exception) as err:
        raise DriftException("boom")
    assert str(err.value) == "boom"


# ---------------------------------------------------------------------------
# Scoring in batches
# ---------------------------------------------------------------------------

def test_split_and_score_batches_and_joins_in_order():
    m = model_with_labels([0, 1])
    df = pd.DataFrame({"a": np.arange(12.0)}, index=np.arange(100, 112))
    batches = []

    def score(batch):
        batches.append(list(batch.index))
        p = (batch.a.to_numpy() % 2).astype(int)
        return [np.column_stack([1 - p, p]), p.astype(float)]  # a list of two is accepted

    probs, preds = m._split_and_score(score, df, 5, False)
    assert batches == [list(range(100, 105)), list(range(105, 110)), [110, 111]]
    assert probs.dtype == np.float64 and probs.shape == (12, 2)
    assert preds.dtype == np.int64 and list(preds) == [0, 1] * 6
    assert np.array_equal(probs[:, 1], preds)
    calls = []
    with pytest.warns(ZerinHalvoWarning, match=r"^input_df has no rows: nothing was scored"):
        assert m._split_and_score(lambda b: calls.append(1), df.iloc[:0], 5, False) == (None, None)
    assert calls == []
    m._split_and_score(score, df.iloc[:10], 5, False)
    assert len(batches) == 5  # exactly two more calls, none empty


@pytest.mark.parametrize("bad", [0, -3, 2.5, "10", None])
def test_batch_size_must_be_a_positive_integer(bad):
    m = model_with_labels([0, 1])
    df = pd.DataFrame({"a": [1.0, 2.0]})
    with pytest.raises(ValueError, match="batch size must be a positive integer"):
        m._split_and_score(lambda b: None, df, bad, False)


PAIR = "the score function must return a pair (probabilities, predictions): "


@pytest.mark.parametrize("rows,result,error,message", [
    (1, (1, 2, 3), ValueError, "it returned tuple of more than 2 items"),
    (1, (1,), ValueError, "it returned tuple of 1 item(s)"),
    (1, 5, TypeError, "it returned a non-iterable int"),
    # one array, also of two rows, which would unpack into its two rows
    (3, np.full((3, 2), 0.5), ValueError, "it returned one numpy.ndarray of shape (3, 2)"),
    (2, np.full((2, 2), 0.5), ValueError, "it returned one numpy.ndarray of shape (2, 2)"),
])
def test_scoring_output_that_is_not_a_pair(rows, result, error, message):
    m = model_with_labels([0, 1])
    with pytest.raises(error) as err:
        m._split_and_score(lambda b: result, pd.DataFrame({"a": [1.0] * rows}), 5, False)
    assert str(err.value) == PAIR + message


def test_progress_bar_writes_to_stdout_only_when_on(capsys):
    m = model_with_labels([0, 1])
    df = pd.DataFrame({"a": [0.0, 1.0, 0.0]})
    score = lambda b: (np.tile([0.5, 0.5], (len(b), 1)), np.zeros(len(b), dtype=int))
    m._split_and_score(score, df, 2, False)
    assert capsys.readouterr().out == ""
    m._split_and_score(score, df, 2, True)
    # Not a terminal: one plain line per batch, no redrawn bar.
    assert capsys.readouterr().out == ("Scoring training dataframe... 2/3 rows\n"
                                       "Scoring training dataframe... 3/3 rows\n")


class Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_bar_on_a_terminal(monkeypatch):
    terminal = Terminal()
    monkeypatch.setattr(sys, "stdout", terminal)
    m = model_with_labels([0, 1])
    score = lambda b: (np.tile([0.5, 0.5], (len(b), 1)), np.zeros(len(b), dtype=int))
    m._split_and_score(score, pd.DataFrame({"a": [0.0, 1.0, 0.0]}), 2, True)
    out = terminal.getvalue()
    assert "\r" in out and "Scoring training dataframe...: 100%" in out and "3/3" in out


# ---------------------------------------------------------------------------
# Output checks
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("probabilities,message", [
    ([[0.5, 0.5]] * 10, "The probabilities output of score function is not of type numpy.ndarray."),
    (np.full((10, 3), 0.3), "The shape of probabilities output of score function is (10, 3) but should be (10, 2)"),
    (np.full(10, 0.3), "The shape of probabilities output of score function is (10,) but should be (10, 2)"),
    (np.array([["x", 0.1]] * 10, dtype=object),
     "The probabilities output of score function is of type `object` which can not be cast to float."),
    (np.array([[1.5, 0.0]] + [[0.5, 0.5]] * 9), "The probabilities output of score function does not lie between 0 and 1."),
    (np.array([[-0.1, 0.0]] + [[0.5, 0.5]] * 9), "The probabilities output of score function does not lie between 0 and 1."),
    (np.array([[np.nan, 0.0]] + [[0.5, 0.5]] * 9), "The probabilities output of score function does not lie between 0 and 1."),
])
def test_probability_check_failures(probabilities, message):
    m = model_with_labels([0, 1])
    with pytest.raises(Exception) as err:
        m._validate_score_probabilities(probabilities, 10)
    assert type(err.value) is Exception and err.value.args == (message,)


def test_probability_check_accepts_bounds_and_converts():
    m = model_with_labels([0, 1])
    given = np.array([[0, 1], [1, 0]])
    out = m._validate_score_probabilities(given, 2)
    assert out.dtype == np.float64 and out is not given and np.array_equal(out, given)
    with pytest.raises(ValueError) as err:  # the conversion failure is kept as context
        try:
            m._validate_score_probabilities(np.array([["x", "y"]] * 2, dtype=object), 2)
        except Exception as e:
            assert isinstance(e.__context__, ValueError)
            raise ValueError from e


@pytest.mark.parametrize("labels,predictions,error,message", [
    ([0, 1], np.zeros((10, 1)), Exception,
     "The shape of predictions output of score function is (10, 1) but should be (10,)"),
    ([0, 1], [0] * 10, Exception, "The predictions output of score function is not of type numpy.ndarray."),
    ([0, 1], np.array(["no"] * 10), Exception,
     "The predictions output of score function is of type 'str64' and can not be cast to training labels' type 'int64'."),
    (["No", "Yes"], np.array(["yes"] * 9 + ["maybe"]), DriftException,
     "The model predictions ['maybe' 'yes'] are different from class names ['No', 'Yes'] in the training data"),
    ([0, 1, 2], np.array([0] * 9 + [3]), DriftException,
     "The model predictions [0 3] are different from class names [0, 1, 2] in the training data"),
])
def test_prediction_check_failures(labels, predictions, error, message):
    m = model_with_labels(labels)
    with pytest.raises(error) as err:
        m._validate_score_predictions(predictions, 10)
    assert type(err.value) is error and err.value.args == (message,)


@pytest.mark.parametrize("labels,predictions,expected", [
    ([0, 1], np.array([0.0, 1.7, 1.0]), np.array([0, 1, 1])),
    ([0, 1, 2], np.array([0, 2, 2]), np.array([0, 2, 2])),
    (["No", "Yes"], np.array(["yes", "NO", "No"]), np.array(["yes", "NO", "No"])),
    ([True, False], np.array([1, 0, 1]), np.array([True, False, True])),
])
def test_prediction_check_converts_to_label_type(labels, predictions, expected):
    out = model_with_labels(labels)._validate_score_predictions(predictions, 3)
    assert out.dtype == expected.dtype and np.array_equal(out, expected)


# ---------------------------------------------------------------------------
# Which class each probability column holds
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("labels,probabilities,predictions,expected", [
    ([0, 1], [[0.3, 0.7], [0.9, 0.1]], [1, 1], [0, 1]),
    ([0, 1], [[0.7, 0.3], [0.1, 0.9]], [1, 0], [1, 0]),
    ([0, 1], [[0.5, 0.5], [0.2, 0.8]], [0, 0], [1, 0]),  # the tied row tells nothing
    (["a", "b", "c"], [[0.1, 0.8, 0.1], [0.7, 0.2, 0.1], [0.1, 0.1, 0.8]], ["b", "a", "a"],
     ["a", "b", "c"]),
    # 2 overwrites 1 in column 1; two columns stay unresolved
    ([0, 1, 2, 3], [[.1, .6, .2, .1], [.1, .7, .1, .1], [.1, .1, .1, .7]], [1, 2, 3],
     [None, 2, None, 3]),
    # upper-case predictions of lower-case labels: the last column gets the one
    # label not yet present in any letter case, every time
    (["alpha", "beta", "gamma"], [[0.1, 0.8, 0.1], [0.1, 0.1, 0.8]], ["GAMMA", "BETA"],
     ["alpha", "GAMMA", "BETA"]),
])
def test_label_mapping(labels, probabilities, predictions, expected):
    m = model_with_labels(labels)
    out = m._get_predicted_labels(np.array(probabilities), np.array(predictions))
    for got, want in zip(out, expected):
        if want is None:
            assert got.startswith("Missing Label ")
        else:
            assert got == want


def test_label_mapping_placeholders_and_early_stop():
    m = model_with_labels([0, 1, 2])
    probs = np.array([[0.1, 0.1, 0.8]] * 3)
    out = m._get_predicted_labels(probs, np.array([2, 2, 2]))
    assert out[2] == 2 and out[0] != out[1]
    for placeholder in out[:2]:
        prefix, uid = placeholder[:14], placeholder[14:]
        assert prefix == "Missing Label " and len(uid) == 36 and uid.count("-") == 4
    # two labels: the first decisive row settles it; later rows are never read
    probs = np.array([[0.3, 0.7], [np.nan, np.nan]])
    assert model_with_labels([0, 1])._get_predicted_labels(probs, np.array([1, 0])) == [0, 1]


# ---------------------------------------------------------------------------
# Probability features
# ---------------------------------------------------------------------------

def test_probability_dataframe():
    m = model_with_labels([0, 1, 2], predicted=[2, "Missing Label x", 0])
    probs = np.array([[0.25, 0.5, 0.25], [0.6, 0.3, 0.1], [0.4, 0.2, 0.4]])
    frame = m._get_probability_dataframe(probs)
    assert list(frame.columns) == ["Probability of Class '2'", "Probability of Class 'Missing Label x'",
                                   "Probability of Class '0'", "Probability Difference Between Top Two Classes"]
    assert np.allclose(frame.iloc[:, 3], [0.25, 0.3, 0.0])
    assert np.array_equal(frame.iloc[:, :3].to_numpy(), probs)
    two = model_with_labels([0, 1], predicted=[0, 1])
    assert list(two._get_probability_dataframe(np.array([[0.25, 0.75]])).iloc[0]) == [0.25, 0.75, 0.5]
    with pytest.raises(IndexError):
        model_with_labels([0], predicted=[0])._get_probability_dataframe(np.array([[1.0]]))


# ---------------------------------------------------------------------------
# Target balancing
# ---------------------------------------------------------------------------

def balance(correct, incorrect):
    y = pd.Series([1] * correct + [0] * incorrect, dtype="int64")
    train = pd.DataFrame({"row": np.arange(len(y))})
    return DriftDetectionModel("y", ["row"])._balance_data(train, y)


def test_balancing_whole_copies_then_sample():
    train, y = balance(900, 100)
    assert len(train) == 1800 and list(train.index) == list(range(1800))
    assert (y == 0).sum() == (y == 1).sum() == 900
    assert list(train.row[1000:]) == list(range(900, 1000)) * 8
    train, y = balance(100, 350)
    assert len(train) == 700 and (y == 1).sum() == 350
    sampled = train.row[450:500]
    assert sampled.is_unique and sampled.between(0, 99).all()
    assert list(train.row[500:]) == list(range(100)) * 2
    assert (y[450:] == 1).all()
    train, y = balance(50, 50)
    assert list(train.row) == list(range(100)) and list(y) == [1] * 50 + [0] * 50
    train, y = balance(500, 1)
    assert (train.row == 500).sum() == 500


@pytest.mark.parametrize("correct,incorrect,word", [(5, 0, "incorrect"), (0, 0, "incorrect"),
                                                    (0, 5, "correct")])
def test_balancing_refuses_a_missing_class(correct, incorrect, word):
    with pytest.raises(DriftException) as err:
        balance(correct, incorrect)
    fitted = "over-fitted" if word == "incorrect" else "under-fitted"
    assert str(err.value) == (
        "There are no {} predictions from the client model. The client model seems to be {}. "
        "Please retry this configuration after re-training client model.".format(word, fitted))


def test_balancing_sample_is_fixed_in_a_fresh_process():
    code = """
        import numpy as np, pandas as pd
        from service.core.entity.calvesta import DriftDetectionModel
        y = pd.Series([1] * 30 + [0] * 70)
        train, _ = DriftDetectionModel("y", ["r"])._balance_data(pd.DataFrame({"r": range(100)}), y)
        print(list(train.r[100:110]))
    """
    assert run_fresh(code) == run_fresh(code)


# ---------------------------------------------------------------------------
# Training
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("kind", ["binary", "multiclass", "numeric"])
def test_generate_end_to_end(kind):
    calls = []
    # a true answer never stops training outside the search
    m, df, score = trained(kind, callback=lambda *a, **k: calls.append((a, k)) or True,
                           batch_size=300)
    assert calls == [(("SCORE_SPLIT_TRN_DATA",), {}), (("CREATE_DRIFT_MODEL",), {}),
                     (("SCORE_SPLIT_TEST_DATA",), {})]
    assert score.seen == [300, 300, 200, 200]  # 800 training rows, then 200 test rows
    assert list(m.categorical_map["colour"]) == ["blue", "green", "red"]
    labels = sorted(df.y.unique())
    assert list(m.training_labels) == labels
    # each column really holds its class: the labels follow the classifier's classes
    expected = list(score.clf.classes_)
    if kind == "binary":
        assert [str(x).lower() for x in m.predicted_labels] == [x.lower() for x in expected]
    elif kind == "multiclass":
        assert [str(x).lower() for x in m.predicted_labels] == expected
    else:
        assert m.predicted_labels == expected
    assert m.ddm_features == ["a", "b", "colour"] + [
        "Probability of Class '{}'".format(x) for x in m.predicted_labels] + [
        "Probability Difference Between Top Two Classes"]
    assert isinstance(m.dd_model, GradientBoostingClassifier)
    assert list(m.dd_model.classes_) == [0, 1]
    assert (m.feature_columns, m.categorical_columns) == (["a", "b", "colour"], ["colour"])
    # the monitored model is right most of the time whatever the letter case
    assert 0.55 < m.base_client_accuracy <= 1 and 0 < m.base_predicted_accuracy <= 1


def test_generate_accuracies_match_the_test_part():
    from sklearn.model_selection import train_test_split
    m, df, score = trained("numeric")
    train, test, _, test_y = train_test_split(df[["a", "b", "colour"]], df.y, test_size=0.2,
                                              stratify=df.y, random_state=111)
    probs, preds = score(test)
    assert m.base_client_accuracy == pytest.approx((preds == test_y.to_numpy()).mean())
    out = m._predict(test.assign(p=list(probs)), "p")
    assert m.base_predicted_accuracy == pytest.approx(out.prediction.mean())


@pytest.mark.parametrize("kind,dtype", [("binary", object), ("numeric", float)])
def test_generate_drops_rows_without_label(kind, dtype):
    df, score = make_task(kind)
    df["y"] = df.y.astype(dtype)
    df.loc[df.index[:25], "y"] = None  # None among texts, NaN among numbers
    m = DriftDetectionModel("y", ["a", "b", "colour"], ["colour"])
    m.generate(score, df, optimise=False, progress_bar=False)
    assert list(m.training_labels) == sorted(df.y.dropna().unique())
    assert sum(score.seen) == 975 and m.dd_model is not None


def test_generate_object_labels_that_are_not_texts():
    df, score = make_task("numeric")
    df["y"] = df.y.astype(object)  # Python ints in an object column: read as int64
    m = DriftDetectionModel("y", ["a", "b", "colour"], ["colour"])
    m.generate(score, df, optimise=False, progress_bar=False)
    assert m.training_labels.dtype == np.int64
    assert 0.55 < m.base_client_accuracy <= 1


def test_generate_refusals_leave_fields_alone():
    df, score = make_task("binary", n=60)
    m = DriftDetectionModel("y", ["a", "b"])
    for bad in (None, 0, ""):
        with pytest.raises(Exception) as err:
            m.generate(bad, df)
        assert type(err.value) is Exception and str(err.value) == (
            "The score function is invalid. Please send a valid function in input.")
    with pytest.raises(ValueError):
        m.generate(score, df, batch_size=0)
    with pytest.raises(DriftException) as err:
        m.generate(score, df.assign(a=np.nan))
    assert str(err.value).startswith(NO_ROWS_LEFT)
    assert vars(m) == vars(DriftDetectionModel("y", ["a", "b"]))


NO_ROWS_LEFT = ("There are no rows left in the training data after dropping missing values.  "
                "Please fix the missing values in the training data.")


@pytest.mark.parametrize("change, detail", [
    ({"b": np.nan}, " No row has a value in the feature column(s) 'b': fill them, or leave them "
                    "out of feature_columns."),
    ({"a": np.nan, "b": np.nan}, " No row has a value in the feature column(s) 'a', 'b': fill "
                                 "them, or leave them out of feature_columns."),
    ({"y": None}, " No row has a value in the label column 'y'."),
    # no column is empty, yet every row misses one value
    ({"a": [np.nan, 1.0] * 5, "b": [2.0, np.nan] * 5},
     " Each row misses a value in at least one of the columns 'a' (5 of 10 rows), 'b' (5 of 10 "
     "rows)."),
])
def test_generate_names_the_columns_that_left_no_row(change, detail):
    df, _ = make_task("binary", n=10)
    m = DriftDetectionModel("y", ["a", "b"])
    with pytest.raises(DriftException) as err:
        m.generate(never_scored, df.assign(**change))
    assert str(err.value) == NO_ROWS_LEFT + detail


def never_scored(batch):
    raise AssertionError("score must not be called")


def test_generate_refuses_an_empty_frame():
    df, _ = make_task("binary", n=10)
    m = DriftDetectionModel("y", ["a", "b"])
    with pytest.raises(DriftException) as err:
        m.generate(never_scored, df.iloc[:0])
    assert str(err.value) == NO_ROWS_LEFT + (
        " input_df has no rows: the drift detection model is trained from the labelled training "
        "rows, so pass a frame that holds them")
    assert vars(m) == vars(DriftDetectionModel("y", ["a", "b"]))


@pytest.mark.parametrize("repeated", ["a", "y"])
def test_generate_and_predict_refuse_a_repeated_column(binary_model, repeated):
    df, _ = make_task("binary", n=20)
    twice = pd.concat([df, df[[repeated]]], axis=1)
    m = DriftDetectionModel("y", ["a", "b"])
    with pytest.raises(ValueError, match=r"^input_df holds 2 columns named '%s'; the drift model "
                                         r"reads each column by its name" % repeated):
        m.generate(never_scored, twice)
    model, data, score = binary_model
    rows = payload(data, score, slice(0, 5))
    if repeated == "y":
        rows = pd.concat([rows, rows[["probs"]]], axis=1)
        name = "probs"
    else:
        rows = pd.concat([rows, rows[["a"]]], axis=1)
        name = "a"
    with pytest.raises(ValueError, match="^input_df holds 2 columns named '%s'" % name):
        model._predict(rows, "probs")


@pytest.mark.parametrize("features, categorical, arg_name, name", [
    (["a", "b", "a"], [], "feature_columns", "a"),
    (["a", "b", "colour"], ["colour", "colour"], "categorical_columns", "colour"),
])
def test_generate_refuses_a_column_listed_twice_before_scoring(features, categorical, arg_name, name):
    df, score = make_task("binary", n=200)
    scoring = Recording(score)
    m = DriftDetectionModel("y", features, categorical)
    for _ in range(2):
        with pytest.raises(ValueError) as err:
            m.generate(scoring, df, optimise=False, progress_bar=False)
        assert str(err.value) == ("{} names the column {!r} more than once: list each column "
                                  "once".format(arg_name, name))
    assert scoring.calls == [] and vars(m) == vars(DriftDetectionModel("y", features, categorical))


def test_generate_label_lost_with_missing_features():
    df = pd.DataFrame({"a": [1.0, 2.0, np.nan, 4.0], "y": ["a", "b", "c", "a"]})
    m = DriftDetectionModel("y", ["a"])
    with pytest.raises(DriftException) as err:
        m.generate(lambda b: None, df)
    assert str(err.value) == ("The training labels ['a' 'b' 'c'] do not match the labels ['a' 'b'] "
                              "after dropping missing values from training data.")
    assert list(m.training_labels) == ["a", "b"]


def test_generate_perfect_monitored_model_fails_in_balancing():
    df, _ = make_task("numeric", n=200)
    truth = dict(zip(df.a, df.y))

    def score(batch):
        y = batch.a.map(truth).to_numpy()
        return np.eye(3)[y], y

    m = DriftDetectionModel("y", ["a", "b"])
    with pytest.raises(DriftException, match="no incorrect predictions"):
        m.generate(score, df, optimise=False, progress_bar=False)
    assert len(m.ddm_features) == 6 and m.dd_model is None and m.base_client_accuracy == 0



DATES = pd.Series(pd.date_range("2020-01-01", periods=200, freq="D"))


@pytest.mark.parametrize("when, categorical, dtype", [
    (DATES, [], "datetime64[ns]"),
    (DATES.dt.tz_localize("UTC"), [], "datetime64[ns, UTC]"),
    (DATES - DATES[0], [], "timedelta64[ns]"),
    # a categorical feature is coded, whatever its values
    (DATES, ["when"], None),
])
def test_generate_refuses_a_date_feature_before_scoring(when, categorical, dtype):
    df, score = make_task("numeric", n=200)
    scoring = Recording(score)
    m = DriftDetectionModel("y", ["a", "b", "when"], categorical)
    if dtype is None:
        with pytest.warns(ZerinHalvoWarning, match="rest on only"):
            m.generate(scoring, df.assign(when=when), optimise=False, progress_bar=False)
        assert scoring.calls and list(m.categorical_map["when"]) == list(DATES)
        return
    with pytest.raises(TypeError) as err:
        m.generate(scoring, df.assign(when=when), optimise=False, progress_bar=False)
    held = {"datetime64[ns]": "dates", "datetime64[ns, UTC]": "dates with a time zone",
            "timedelta64[ns]": "durations"}[dtype]
    assert str(err.value) == (
        "feature column 'when' ({}) holds {}, which the drift detection model cannot learn "
        "from: convert it to numbers (for instance the seconds or days since a reference "
        "date), or leave it out of feature_columns".format(dtype, held))
    assert scoring.calls == []


def arrow(values, kind):
    import pyarrow as pa
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(list(values), type=kind)))


NESTED_ROW = "several values a row, and each row is read here as one "


def nested_columns(n):
    """{name: (column, the words of its refusal)}: columns whose rows are each
    several values, where each row is one number, category or class."""
    import pyarrow as pa
    lists = [[float(i % 3), 1.0] for i in range(n)]
    return {
        "pyarrow lists": (arrow(lists, pa.list_(pa.float64())), "(list<item: double>[pyarrow]) holds lists, "),
        "pyarrow structs": (arrow([{"k": i % 3} for i in range(n)], pa.struct([("k", pa.int64())])),
                            "(struct<k: int64>[pyarrow]) holds dicts, "),
        "lists held as objects": (pd.Series(lists, dtype=object), "(object) holds lists ([0.0, 1.0] at position 0), "),
    }


# (the column replaced, the form, the start of the refusal: None where a
# feature of lists held as objects is refused with its cast to numbers)
NESTED_CASES = [(column, form) for column in ["b", "colour", "y"]
                for form in ["pyarrow lists", "pyarrow structs", "lists held as objects"]]


def nested_refusal(column, form, words):
    subject = {"b": "", "colour": "categorical feature ", "y": "label "}[column]
    if form != "lists held as objects":
        return "column '{}' ".format(column) + words + NESTED_ROW + "value"
    what = {"b": None, "colour": "category", "y": "class"}[column]
    return what and subject + "column '{}' ".format(column) + words + NESTED_ROW + what


@pytest.mark.parametrize("column, form", NESTED_CASES)
def test_generate_refuses_several_values_a_row_by_name_before_scoring(column, form):
    from zerin_halvo_utils.drift.nettlebry import DriftTrainer
    df, _ = make_task("numeric", n=60)
    given, words = nested_columns(len(df))[form]
    frame = df.assign(**{column: given.values})
    want = nested_refusal(column, form, words)
    trainer = DriftTrainer(frame, {"problem_type": "multiclass", "label_column": "y",
                                   "feature_columns": ["a", "b", "colour"],
                                   "categorical_columns": ["colour"]})
    for train in (lambda: DriftDetectionModel("y", ["a", "b", "colour"], ["colour"]).generate(
                      never_scored, frame, optimise=False, progress_bar=False),
                  lambda: trainer.generate_calvesta(never_scored, optimise=False, progress_bar=False)):
        with pytest.raises(TypeError) as err:
            train()
        if want is None:  # a feature of numbers: its cast to numbers
            assert str(err.value).startswith("feature column 'b' (object) holds lists, but ")
        else:
            assert str(err.value).startswith(want)
    assert trainer.calvesta is None


@pytest.mark.parametrize("column, form", [case for case in NESTED_CASES if case[0] != "y"])
def test_predict_refuses_several_values_a_row_by_name(binary_model, column, form):
    m, df, score = binary_model
    data = payload(df, score, slice(0, 20))
    given, words = nested_columns(len(data))[form]
    before = pickle.dumps(vars(m))
    with pytest.raises(TypeError) as err:
        m._predict(data.assign(**{column: given.values}), "probs")
    want = nested_refusal(column, form, words) or ("feature column 'b' " + words + NESTED_ROW + "number")
    assert str(err.value).startswith(want)
    assert pickle.dumps(vars(m)) == before


# pandas' everyday dtypes, <NA> included, as features and as the label: each
# trains and predicts as the same values in an int64, float64, bool or object
# column do. Label cases compare with the frame whose unlabelled rows are left
# out (training leaves them out too); `classes` are what the monitored model
# predicts (1.0 for the label 1 of an Int64 column, as for an int64 one).
def dtype_frame(n=200):
    rng = np.random.RandomState(7)
    df = pd.DataFrame({"a": rng.randn(n), "n": rng.randint(0, 5, n), "flag": rng.rand(n) > 0.5,
                       "colour": rng.choice(["red", "green", "blue"], n).astype(object)})
    df["y"] = (df.a + 0.8 * rng.randn(n) > 0).astype("int64")
    return df


def with_missing(series, rows=(3, 11), missing=None):
    series = series.astype(object)
    series[list(rows)] = missing
    return series


def dtype_cases():
    df = dtype_frame()
    a, n, flag, colour, y = (df[c] for c in ["a", "n", "flag", "colour", "y"])
    feature = lambda col, got, ref, cats=("colour",): (col, list(cats), df.assign(**{col: got}),
                                                        df.assign(**{col: ref}), [0, 1])
    yield "Float64 feature", feature("a", with_missing(a).astype("Float64"), with_missing(a, missing=np.nan).astype(float))
    yield "float32 feature", feature("a", a.astype("float32"), a.astype("float32").astype(float))
    yield "Int64 feature", feature("n", with_missing(n).astype("Int64"), with_missing(n, missing=np.nan).astype(float))
    yield "int32 feature", feature("n", n.astype("int32"), n)
    yield "boolean feature", feature("flag", with_missing(flag).astype("boolean"), with_missing(flag))
    yield "boolean categorical", feature("flag", with_missing(flag).astype("boolean"), with_missing(flag),
                                         ("colour", "flag"))
    yield "string categorical", feature("colour", with_missing(colour).astype("string"), with_missing(colour))
    yield "category categorical", feature("colour", with_missing(colour).astype("category"),
                                          with_missing(colour))
    kept = df.drop(index=[3, 11])
    label = lambda got, ref, classes: ("y", ["colour"], df.assign(y=got), kept.assign(y=ref), classes)
    yield "Int64 label", label(with_missing(y).astype("Int64"), kept.y, [0.0, 1.0])
    yield "int32 label", ("y", ["colour"], df.assign(y=y.astype("int32")), df, [0.0, 1.0])
    yield "Float64 label", label(with_missing(y).astype("Float64"), kept.y.astype(float), [0, 1])
    yield "float32 label", ("y", ["colour"], df.assign(y=y.astype("float32")), df.assign(y=y.astype(float)), [0, 1])
    yield "boolean label", label(with_missing(y.astype(bool)).astype("boolean"), kept.y.astype(bool), [0, 1])
    texts = np.where(y == 1, "Yes", "No").astype(object)
    yield "string label", label(with_missing(pd.Series(texts)).astype("string"),
                                pd.Series(texts[kept.index], index=kept.index), ["no", "yes"])
    yield "category label", label(with_missing(pd.Series(texts)).astype("category"),
                                  pd.Series(texts[kept.index], index=kept.index), ["no", "yes"])


def dtype_score(classes):
    def score(batch):
        p1 = 1 / (1 + np.exp(-2 * batch["a"].astype(float).to_numpy()))
        return np.column_stack([1 - p1, p1]), np.where(p1 > 0.5, classes[1], classes[0])
    return score


def trained_on(frame, categorical, classes, payload_rows):
    m = DriftDetectionModel("y", ["a", "n", "flag", "colour"], categorical)
    np.random.seed(5)  # the balancing draws from numpy's global generator
    with pytest.warns(ZerinHalvoWarning, match="rest on only"):
        m.generate(dtype_score(classes), frame, optimise=False, progress_bar=False)
    rows = frame.drop(columns="y").loc[payload_rows].copy()
    rows["probs"] = list(dtype_score(classes)(rows.fillna({"a": 0.0}))[0])
    out = m._predict(rows, "probs")
    kinds = lambda values: (list(values), np.asarray(values).dtype.kind)
    return dict(accuracies=(m.base_client_accuracy, m.base_predicted_accuracy),
                training_labels=kinds(m.training_labels),
                predicted_labels=[(np.asarray(v).dtype.kind, v) for v in m.predicted_labels],
                categorical_map={k: kinds(v) for k, v in m.categorical_map.items()},
                ddm_features=m.ddm_features, predictions=list(out.prediction),
                confidence=list(out.prediction_confidence), pickled=pickle.loads(pickle.dumps(m)).ddm_features)


@pytest.mark.parametrize("case", list(dtype_cases()), ids=[c[0] for c in dtype_cases()])
def test_generate_takes_everyday_pandas_dtypes_as_their_plain_values(case):
    _, (column, categorical, frame, reference, classes) = case
    rows = reference.index[:40]  # the rows both frames hold
    assert (trained_on(frame, categorical, classes, rows) ==
            trained_on(reference, categorical, classes, rows))


SPLIT_NEEDS = ": the split into 80% training and 20% held-out rows needs 2 rows or more of every class."
NO_CLASSES = (" A label of continuous values holds no classes: the drift detection model is for "
              "classification models only. For a class label, add rows of the rare classes or "
              "leave their rows out.")


@pytest.mark.parametrize("n, labels, message", [
    # a continuous label: every value a class of its own
    (200, np.linspace(0, 1, 200),
     "The label column 'y' holds 200 classes, 200 of them with a single training row (0.0, "
     "0.005025125628140704, 0.010050251256281407, 0.01507537688442211, 0.020100502512562814, "
     "...)" + SPLIT_NEEDS + NO_CLASSES),
    (200, [0, 1, 2, 7] + [0, 1, 2] * 65 + [0],
     "The label column 'y' holds 4 classes, 1 of them with a single training row (7)" +
     SPLIT_NEEDS + NO_CLASSES),
    # two rows of each class, but too few for the held-out fifth to hold every class
    (12, [0, 1, 2, 3, 4, 5] * 2,
     "The label column 'y' has 6 classes, but its 12 training rows split into 9 to train on and "
     "3 held out: each part needs a row of every class. Train with 26 rows or more, or with "
     "fewer classes."),
])
def test_generate_refuses_labels_the_split_cannot_hold_before_scoring(n, labels, message):
    df, score = make_task("numeric", n=n)
    scoring = Recording(score)
    m = DriftDetectionModel("y", ["a", "b"])
    with pytest.raises(ValueError) as err:
        m.generate(scoring, df.assign(y=labels), optimise=False, progress_bar=False)
    assert str(err.value) == message
    assert scoring.calls == []
    # the labels were read (as before the split), and the model still trains
    assert len(m.training_labels) == len(set(labels)) and m.dd_model is None
    if n == 200:
        with pytest.warns(ZerinHalvoWarning, match="rest on only"):
            m.generate(scoring, df, optimise=False, progress_bar=False)
        assert scoring.calls and list(m.training_labels) == [0, 1, 2]


def drift_warnings(caught):
    return [str(w.message) for w in caught if issubclass(w.category, ZerinHalvoWarning)]


def test_generate_warns_of_the_label_among_features_before_scoring(recwarn):
    df, score = make_task("numeric", n=400)
    before_scoring = []
    scoring = Recording(lambda rows: before_scoring.append(drift_warnings(recwarn)) or score(rows))
    m = DriftDetectionModel("y", ["a", "b", "y"])
    m.generate(scoring, df, optimise=False, progress_bar=False)
    expected = ("The label column 'y' is also listed among feature_columns: the drift detection "
                "model learns from the label itself whether a prediction is correct, so its "
                "predicted accuracy only repeats the monitored model's accuracy on the training "
                "data and tells nothing of new rows, which come without a label. Leave 'y' out "
                "of feature_columns.")
    assert before_scoring[0] == [expected]
    # taken: the model is trained (on the label, as it was told)
    assert m.dd_model is not None and "y" in m.ddm_features


@pytest.mark.parametrize("rows, held_out", [(20, 4), (245, 49), (246, None)])
def test_generate_warns_of_accuracies_on_few_held_out_rows(recwarn, rows, held_out):
    df, score = make_task("binary", n=rows)
    m = DriftDetectionModel("y", ["a", "b"])
    expected = []
    with warnings.catch_warnings():
        warnings.simplefilter("always", ZerinHalvoWarning)
        for _ in range(2):  # each training says it again, with its own accuracies
            m.generate(score, df, optimise=False, progress_bar=False)
            expected.append(
                "The drift detection model's accuracies rest on only {} held-out rows (a fifth "
                "of its {} training rows): base_client_accuracy {} and base_predicted_accuracy "
                "{} may be far from what they are on new rows, and so may the quality check "
                "that compares them. Train with 246 rows or more, so that 50 or more are held "
                "out.".format(held_out, rows, m.base_client_accuracy, m.base_predicted_accuracy))
    assert drift_warnings(recwarn) == ([] if held_out is None else expected)


def test_generate_with_search_stops_on_callback():
    df, score = make_task("binary", n=400)
    calls = []

    def callback(stage, **kw):
        calls.append((stage, kw))
        return stage == "CREATE_OPTIMIZED_DRIFT_MODEL" and kw["progress_step"] == 2

    m = DriftDetectionModel("y", ["a", "b", "colour"], ["colour"])
    m.generate(score, df, callback=callback, progress_bar=False)
    stages = [c[0] for c in calls]
    assert stages == ["SCORE_SPLIT_TRN_DATA", "CREATE_OPTIMIZED_DRIFT_MODEL",
                      "CREATE_OPTIMIZED_DRIFT_MODEL", "SCORE_SPLIT_TEST_DATA"]
    assert [c[1]["progress_step"] for c in calls[1:3]] == [1, 2]
    assert all(c[1]["progress_total_count"] == 40 for c in calls[1:3])
    assert calls[1][1]["start_time"] < calls[2][1]["start_time"]
    assert isinstance(m.dd_model, GradientBoostingClassifier) and m.dd_model.loss == "deviance"
    assert m.dd_model.random_state == 111


def text_refusal(name, text):
    return ("^{} must be True or False; got str {!r}, whose truth value is {} .*: pass True or "
            "False$".format(name, text, bool(text)))


# A flag given as text is refused, naming it, before anything is scored or
# fitted, at every door that reads it; the model keeps its fields.
@pytest.mark.parametrize("name, text, call", [
    ("optimise", "no", lambda m, sc, df: m.generate(sc, df, optimise="no")),
    ("optimise", "False", lambda m, sc, df: m.generate(sc, df, optimise="False", progress_bar=False)),
    ("progress_bar", "", lambda m, sc, df: m.generate(sc, df, optimise=False, progress_bar="")),
    ("progress_bar", "off", lambda m, sc, df: m._split_and_score(sc, df[["a", "b"]], 400, "off")),
    ("progress_bar", "off", lambda m, sc, df: CustomRandomSearch(LogisticRegression(), {"C": [1.0]},
                                                                 progress_bar="off")),
])
def test_flags_given_as_text_are_refused_before_scoring(name, text, call):
    df, score = make_task("binary", n=400)
    scoring = Recording(score)
    m = DriftDetectionModel("y", ["a", "b"])
    for _ in range(2):
        with pytest.raises(TypeError, match=text_refusal(name, text)):
            call(m, scoring, df)
    assert scoring.calls == [] and m.training_labels == [] and m.dd_model is None


def test_search_refuses_a_text_set_after_construction_before_fitting():
    search = CustomRandomSearch(LogisticRegression(), {"C": [1.0, 2.0]}, cv=2, progress_bar=False)
    search.set_params(progress_bar="no")
    with pytest.raises(TypeError, match=text_refusal("progress_bar", "no")):
        search.fit(np.arange(20.0).reshape(-1, 1), [0, 1] * 10)
    assert not hasattr(search, "cv_results_")


# Every other value is read by its truth value, once per call of generate:
# bytes are warned about once, though generate hands progress_bar on to both
# scoring passes and the search.
@pytest.mark.parametrize("optimise, progress_bar, searched, bar, warned", [
    (np.False_, 0, False, False, []),
    (1, None, True, False, []),
    (0, np.True_, False, True, []),
    (np.True_, b"", True, False, ["progress_bar is given as bytes b''"]),
])
def test_generate_reads_other_flags_by_their_truth(capsys, recwarn, optimise, progress_bar,
                                                   searched, bar, warned):
    df, score = make_task("binary", n=400)
    stages = []
    stop_at_first = lambda stage, **kw: stages.append(stage) or stage == "CREATE_OPTIMIZED_DRIFT_MODEL"
    m = DriftDetectionModel("y", ["a", "b"])
    m.generate(score, df, optimise=optimise, callback=stop_at_first, progress_bar=progress_bar)
    assert ("CREATE_OPTIMIZED_DRIFT_MODEL" in stages) is searched
    assert ("CREATE_DRIFT_MODEL" in stages) is not searched
    out = capsys.readouterr().out
    assert ("Scoring training dataframe..." in out) is bar
    assert ("Optimising Drift Detection Model..." in out) is (bar and searched)
    said = drift_warnings(recwarn)
    assert [w.split(", which")[0] for w in said] == warned


# ---------------------------------------------------------------------------
# Prediction
# ---------------------------------------------------------------------------

def payload(df, score, rows=slice(0, 50)):
    part = df.iloc[rows].drop(columns="y").reset_index(drop=True)
    part["probs"] = list(score(part)[0])
    return part


def test_predict_output(binary_model):
    m, df, score = binary_model
    data = payload(df, score)
    data.loc[3, "a"] = np.nan
    data.loc[7, "colour"] = None
    data["probs"] = [list(v) if i == 5 else v for i, v in enumerate(data.probs)]  # lists work too
    data["note"] = None  # missing values elsewhere keep the row
    before = data.copy()
    out = m._predict(data, "probs")
    pd.testing.assert_frame_equal(data, before)
    assert len(out) == 48 and list(out.index) == list(range(48))
    assert list(out.columns) == list(data.columns) + m.ddm_features[3:] + [
        "prediction", "prediction_confidence"]
    assert list(out.colour) == list(data.colour.drop([3, 7]))  # unencoded
    assert list(out.note) == [None] * 48
    # against the classifier called directly on the same input
    rows = out[m.ddm_features].copy()
    rows["colour"] = rows.colour.map({"blue": 0, "green": 1, "red": 2})
    assert np.array_equal(out.prediction.to_numpy(), m.dd_model.predict(rows))
    assert np.allclose(out.prediction_confidence, m.dd_model.predict_proba(rows).max(axis=1))


def test_predict_failures_leave_input_alone(binary_model):
    m, df, score = binary_model
    data = payload(df, score, slice(0, 5))
    data.loc[2, "colour"] = "purple"
    before = data.copy()
    with pytest.raises(ValueError, match="previously unseen labels"):
        m._predict(data, "probs")
    pd.testing.assert_frame_equal(data, before)
    data = payload(df, score, slice(0, 5))
    data.at[1, "probs"] = [0.2, 0.3, 0.5]
    with pytest.raises(ValueError):
        m._predict(data, "probs")
    with pytest.raises(ValueError, match="^input_df has no rows: there is nothing to predict"):
        m._predict(data.iloc[:0], "probs")
    with pytest.raises(ValueError, match="^every row of input_df misses a value in a feature"):
        m._predict(data.assign(b=np.nan), "probs")
    with pytest.raises(KeyError):
        m._predict(data.drop(columns="b"), "probs")


def test_predict_leaves_the_model_as_it_was(binary_model):
    m, df, score = binary_model
    features = m.feature_columns
    before = pickle.dumps(vars(m))
    data = payload(df, score, slice(0, 30))
    first = m._predict(data, "probs")
    for _ in range(2):
        pd.testing.assert_frame_equal(m._predict(data, "probs"), first)
    # another probability column name is no reason to refuse
    other = m._predict(data.rename(columns={"probs": "scores"}), "scores")
    assert list(other.prediction) == list(first.prediction)
    with pytest.raises(KeyError):
        m._predict(data.drop(columns="probs"), "probs")
    assert m.feature_columns is features and features == ["a", "b", "colour"]
    assert pickle.dumps(vars(m)) == before


def test_archived_model_predicts_the_same_in_a_fresh_process(binary_model, tmp_path):
    m, df, score = binary_model
    data = payload(df, score, slice(100, 160))
    DriftDetectionModel.create_model_tar(m, {"version": "0.04"}, {"model_drift_enabled": True},
                                         str(tmp_path))
    data.to_pickle(tmp_path / "data.pkl")
    out = run_fresh("""
        import json, pickle, tarfile, pandas as pd
        with tarfile.open({!r}) as tar:
            m = pickle.loads(tar.extractfile("calvesta.pkl").read())
            props = json.loads(tar.extractfile("ddm_properties.json").read())
        print(type(m).__module__, type(m).__name__, list(vars(m)) == {!r}, sorted(props))
        m._predict(pd.read_pickle({!r}), "probs").to_pickle({!r})
    """.format(str(tmp_path / "calvesta.tar.gz"), list(vars(m)), str(tmp_path / "data.pkl"),
               str(tmp_path / "out.pkl")))
    assert out.split() == ["service.core.entity.calvesta", "DriftDetectionModel", "True",
                           "['drift_model_version',", "'model_drift_enabled']"]
    pd.testing.assert_frame_equal(pd.read_pickle(tmp_path / "out.pkl"), m._predict(data, "probs"))


# ---------------------------------------------------------------------------
# Parameter search
# ---------------------------------------------------------------------------

def small_search(**kw):
    return CustomRandomSearch(LogisticRegression(), {"C": [0.1, 1.0, 10.0]}, n_iter=5, cv=2,
                              random_state=0, **kw)


def test_search_is_a_proper_estimator():
    s = small_search(model_stage="S", progress_bar=False)
    params = s.get_params(deep=False)
    assert list(params)[:3] == ["callback", "cv", "error_score"]
    assert (params["progress_bar"], params["model_stage"], params["n_iter"], params["cv"]) == (
        False, "S", 5, 2)
    copy = clone(s)
    assert type(copy) is CustomRandomSearch
    assert {k: v for k, v in copy.get_params(deep=False).items() if k != "estimator"} == {
        k: v for k, v in params.items() if k != "estimator"}
    assert repr(s).startswith("CustomRandomSearch(cv=2, estimator=LogisticRegression()")
    assert "model_stage='S'" in repr(s) and "callback" not in repr(s)
    assert CustomRandomSearch._required_parameters == ["estimator", "param_distributions"]
    assert pickle.loads(pickle.dumps(s)).get_params(deep=False)["model_stage"] == "S"


def search_data():
    rng = np.random.RandomState(1)
    x = rng.randn(60, 2)
    return x, (x[:, 0] > 0).astype(int)


@pytest.mark.parametrize("stop_after,evaluated", [(None, 3), (1, 1), (2, 2)])
def test_search_stops_when_the_callback_says_so(stop_after, evaluated, capsys):
    calls = []

    def callback(stage, **kw):
        calls.append((stage, kw["progress_step"], kw["progress_total_count"]))
        return stop_after is not None and kw["progress_step"] == stop_after

    s = small_search(callback=callback, model_stage="STAGE", progress_bar=False)
    s.fit(*search_data())
    # three combinations in the grid: the sampler yields each once, not n_iter
    assert len(s.cv_results_["params"]) == evaluated
    assert calls == [("STAGE", i + 1, 3) for i in range(evaluated)]
    assert s.best_estimator_.C in (0.1, 1.0, 10.0)
    assert capsys.readouterr().out == ""


def test_search_without_callback_shows_its_bar(capsys):
    s = small_search(callback=0)
    s.fit(*search_data())
    assert len(s.cv_results_["params"]) == 3
    assert capsys.readouterr().out == "".join(
        "Optimising Drift Detection Model... %d/3 models\n" % i for i in (1, 2, 3))


# ---------------------------------------------------------------------------
# Drift archive
# ---------------------------------------------------------------------------

def members(path):
    with tarfile.open(path, "r:gz") as tar:
        return [(i.name, i.size, i.mode, i.mtime, i.uid, i.gid, i.uname, i.gname, i.isfile(),
                 tar.extractfile(i).read()) for i in tar.getmembers()]


@pytest.mark.parametrize("with_model,constraints,properties,names", [
    (True, None, {"a": 1}, ["calvesta.pkl", "ddm_properties.json"]),
    (False, {"version": "0.04"}, None, ["ddm_properties.json", "data_drift_constraints.json"]),
    (False, None, None, ["ddm_properties.json"]),
    (False, {}, {}, ["ddm_properties.json"]),
])
def test_archive_members(tmp_path, binary_model, with_model, constraints, properties, names):
    model = binary_model[0] if with_model else None
    DriftDetectionModel.create_model_tar(model, constraints, properties, str(tmp_path / "x" / "y"))
    got = members(tmp_path / "x" / "y" / "calvesta.tar.gz")
    assert [g[0] for g in got] == names
    for name, size, mode, mtime, uid, gid, uname, gname, isfile, content in got:
        assert (size, mode, mtime, uid, gid, uname, gname, isfile) == (
            len(content), 0o644, 0, 0, 0, "", "", True)
    props = json.loads(got[names.index("ddm_properties.json")][-1])
    assert props["drift_model_version"] == "scikit-learn-" + sklearn.__version__
    if properties is not None:  # the caller's own dictionary, which keeps the key
        assert properties == props
    assert os.listdir(tmp_path / "x" / "y") == ["calvesta.tar.gz"]


def test_archive_json_text_and_model(tmp_path, binary_model, monkeypatch):
    props = {"drift_model_version": None, "message": "caf\u00e9", "n": float("nan"), "l": [], "d": {}}
    constraints = {"columns": [{"name": "x", "v": 1.5}]}
    monkeypatch.chdir(tmp_path)
    DriftDetectionModel.create_model_tar(binary_model[0], constraints, props)
    # the key keeps its place in the caller's dictionary, with the new value
    assert list(props) == ["drift_model_version", "message", "n", "l", "d"]
    assert props["drift_model_version"] == "scikit-learn-" + sklearn.__version__
    got = {g[0]: g[-1] for g in members(tmp_path / "calvesta.tar.gz")}
    assert got["ddm_properties.json"] == (
        '{\n    "drift_model_version": "scikit-learn-%s",\n    "message": "caf\\u00e9",\n'
        '    "n": NaN,\n    "l": [],\n    "d": {}\n}' % sklearn.__version__).encode()
    assert got["data_drift_constraints.json"] == json.dumps(constraints, indent=4).encode()
    assert type(pickle.loads(got["calvesta.pkl"])) is DriftDetectionModel


class ArchiveBomb:
    """A model stand-in whose serialisation fails with a chosen error."""

    def __init__(self, error):
        self.error = error

    def __reduce__(self):
        raise self.error("cannot")


# numpy's scalars (a boolean column's values among the constraints) are written
# as the Python values they hold; the caller's tree stays as it is.
def test_archive_writes_numpy_scalars_as_their_values(tmp_path):
    constraints = {"content": {np.bool_(True): [np.int64(3), np.float32(0.5), np.float64(0.25)],
                               "n": (np.int32(1), "x")}}
    DriftDetectionModel.create_model_tar(None, constraints, None, str(tmp_path))
    with tarfile.open(tmp_path / "calvesta.tar.gz") as tar:
        text = tar.extractfile("data_drift_constraints.json").read().decode()
    assert text == json.dumps({"content": {True: [3, 0.5, 0.25], "n": [1, "x"]}}, indent=4)
    assert type(next(iter(constraints["content"]))) is np.bool_


class Circular(dict):
    """A properties dictionary that holds itself: JSON refuses it."""

    def __init__(self):
        super().__init__(me=self)


# Failures of the files, of the tar stream and of pickling's own kind are the
# archive error, with the failure as its context; every other failure passes
# through as it is. Either way the archive written before stays as it was,
# no temporary file is left, and a properties dictionary given keeps the key
# once it was set (after the model, before the JSON).
@pytest.mark.parametrize("model, constraints, properties, raised, said, keyed", [
    (ArchiveBomb(pickle.PicklingError), None, {}, pickle.PicklingError, "cannot", False),
    # what JSON cannot write: its TypeError, naming where it is
    ("model", None, {"x": [1, object()]}, TypeError,
     "ddm_properties: holds at ['x'][1] a value <object object", True),
    ("model", {"a": {("a", "b"): 1}}, {}, TypeError,
     "constraints: holds at ['a'] a key ('a', 'b') (tuple), which JSON cannot write as a key", True),
    (None, {"a": float("nan"), "self": Circular()}, None, ValueError, "Circular reference detected",
     None),
    # a model that pickling refuses with an error of another kind (a lock in it)
    (ArchiveBomb(TypeError), None, {}, TypeError, "cannot", False),
    (ArchiveBomb(RuntimeError), None, None, RuntimeError, "cannot", None),
])
def test_archive_failures(tmp_path, binary_model, model, constraints, properties, raised, said,
                          keyed):
    target = tmp_path / "calvesta.tar.gz"
    DriftDetectionModel.create_model_tar(None, {"keep": 1}, None, str(tmp_path))
    previous = target.read_bytes()
    if model == "model":
        model = binary_model[0]
    with pytest.raises(Exception) as err:
        DriftDetectionModel.create_model_tar(model, constraints, properties, str(tmp_path))
    if raised is pickle.PicklingError:
        assert type(err.value) is Exception and err.value.__cause__ is None
        cause = err.value.__context__
        assert str(err.value) == "{} PicklingError: {}".format(ARCHIVE_ERROR, cause)
        assert isinstance(cause, raised) and cause.__traceback__ is not None
    else:
        assert type(err.value) is raised
    assert str(err.value if raised is not pickle.PicklingError else cause).startswith(said)
    if properties is not None:
        assert ("drift_model_version" in properties) is keyed
    assert target.read_bytes() == previous
    assert os.listdir(tmp_path) == ["calvesta.tar.gz"]  # no temporary file left

    DriftDetectionModel.create_model_tar(None, None, None, str(tmp_path))  # replaces it
    assert [g[0] for g in members(target)] == ["ddm_properties.json"]


def test_archive_interrupt_and_bad_properties_pass_through(tmp_path):
    with pytest.raises(KeyboardInterrupt):
        DriftDetectionModel.create_model_tar(ArchiveBomb(KeyboardInterrupt), None, None,
                                             str(tmp_path))
    with pytest.raises(TypeError, match="Argument 'ddm_properties' must be a dict"):
        DriftDetectionModel.create_model_tar(None, None, ["not", "a", "dict"], str(tmp_path))
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("prefix, name, cause", [
    ("file", "calvesta.tar.gz",
     "NotADirectoryError: path_prefix '{dir}/file' is a file, not a directory: give the "
     "directory that is to hold the archive"),
    ("", "calvesta.tar.gz",
     "FileNotFoundError: path_prefix is empty: give the directory that is to hold the archive "
     "('.' for the current one)"),
    ("sub", "", "IsADirectoryError: the archive's path '{dir}/sub/' (path_prefix joined with "
                "file_name) is a directory: give file_name the name of the archive file"),
    (".", "sub", "IsADirectoryError: the archive's path '{dir}/./sub' (path_prefix joined with "
                 "file_name) is a directory: give file_name the name of the archive file"),
])
def test_archive_unusable_place(tmp_path, prefix, name, cause):
    (tmp_path / "file").write_text("x")
    (tmp_path / "sub").mkdir()
    path = str(tmp_path / prefix) if prefix else ""
    if prefix == ".":
        path = str(tmp_path) + "/."
    with pytest.raises(Exception) as err:
        DriftDetectionModel.create_model_tar(None, None, {}, path, name)
    assert type(err.value) is Exception
    assert str(err.value) == ARCHIVE_ERROR + " " + cause.format(dir=tmp_path)
    assert isinstance(err.value.__context__, OSError)
    assert sorted(os.listdir(tmp_path)) == ["file", "sub"] and os.listdir(tmp_path / "sub") == []
