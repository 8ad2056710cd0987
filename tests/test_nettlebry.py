"""The drift trainer: input validation, constraint learning through the
manager, drift model training under the quality gate, and the archive step.

Test doubles stand in for the manager and the drift detection model where a
call's arguments or a failure path must be observed; the last group runs the
trainer on the real online constraint set, the manager and the drift model.
"""
import io
import json
import pickle
import tarfile
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.entity import DataConstraintSet
from service.core.entity.calvesta import DriftDetectionModel, DriftException
from zerin_halvo_utils.drift import nettlebry
from zerin_halvo_utils.drift.nettlebry import DriftTrainer
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from helpers import Recording, run_python

DDM_MESSAGE = ("The trained drift detection model did not meet quality standards . "
               "Drop in accuracy cannot be detected.")


def gate_message(client, predicted, threshold=0.3):
    """The failed gate's message: the fixed sentence, then the figures."""
    return (f"{DDM_MESSAGE} The monitored model's accuracy (base_client_accuracy {client:.3f}) "
            f"and the drift model's predicted accuracy (base_predicted_accuracy "
            f"{predicted:.3f}) differ by {abs(client - predicted):.3f}, more than "
            f"ddm_quality_check_threshold {threshold}.")


REFUSAL = ("Archive creation cannot proceed as drift detection model or constraints json "
           "does not exist")
DEPRECATED = "Call to deprecated method. This method will be removed in the next release."


def frame():
    return pd.DataFrame({"a": [1.0, 2.0], "b": ["x", "y"], "c": [3, 4], "y": [0, 1]})


def drift_input(**changes):
    base = {"problem_type": "binary", "label_column": "y", "feature_columns": ["a", "b", "c"],
            "categorical_columns": ["b"], "check_for_ddm_quality": False}
    base.update(changes)
    return {k: v for k, v in base.items() if v is not ABSENT}


ABSENT = object()


def members(path):
    with tarfile.open(path, "r:gz") as tar:
        return {m.name: tar.extractfile(m).read() for m in tar.getmembers()}, tar.getnames()


# ---------------------------------------------------------------------------
# Doubles
# ---------------------------------------------------------------------------

class RecordingManager:
    """Records each learn_constraints call and returns `result`."""
    calls = []
    result = "constraint set"
    error = None

    def learn_constraints(self, *args, **kwargs):
        RecordingManager.calls.append((args, kwargs))
        if RecordingManager.error is not None:
            raise RecordingManager.error
        return RecordingManager.result


class FakeModel:
    """Drift model double: `accuracies` become its two accuracies on generate."""
    built = []
    accuracies = (0.5, 0.5)
    generate_error = None
    create_model_tar = staticmethod(DriftDetectionModel.create_model_tar)

    def __init__(self, *args, **kwargs):
        self.init_args, self.init_kwargs = args, kwargs
        self.base_client_accuracy = self.base_predicted_accuracy = 0
        FakeModel.built.append(self)

    def generate(self, *args, **kwargs):
        self.generate_args, self.generate_kwargs = args, kwargs
        if FakeModel.generate_error is not None:
            raise FakeModel.generate_error
        self.base_client_accuracy, self.base_predicted_accuracy = FakeModel.accuracies


class FakeSet:
    def __init__(self, truth=True):
        self.truth = truth
        self.json = {"version": "0.04", "columns": [], "constraints": []}

    def __bool__(self):
        return self.truth

    def to_json(self):
        return self.json


@pytest.fixture
def doubles(monkeypatch):
    RecordingManager.calls, RecordingManager.result, RecordingManager.error = [], "set", None
    FakeModel.built, FakeModel.accuracies, FakeModel.generate_error = [], (0.5, 0.5), None
    monkeypatch.setattr(nettlebry, "DataConstraintMgr", RecordingManager)
    monkeypatch.setattr(nettlebry, "DriftDetectionModel", FakeModel)


def never_called(_):
    raise AssertionError("score must not be called")


# ---------------------------------------------------------------------------
# Construction and validation
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("problem_type, model_drift", [
    ("binary", True), ("multiclass", True), ("regression", False)])
def test_problem_type_sets_switches_and_attributes(recwarn, problem_type, model_drift):
    df = frame()
    inp = drift_input(problem_type=problem_type, check_for_ddm_quality="kept as given")
    t = DriftTrainer(df, inp)
    # The input's flag is only stored: a text is kept, with a warning, where it is read.
    said = [str(w.message) for w in recwarn if w.category is ZerinHalvoWarning]
    assert said == (["check_for_ddm_quality is given as str 'kept as given', which is copied "
                     "into the record as it is, where a reader takes it by its truth value: "
                     "True (every text but the empty one is true). Pass True or False."]
                    if model_drift else [])
    expected = ["_enable_model_drift", "_enable_data_drift"]
    expected += ["_problem_type", "check_for_ddm_quality"] if model_drift else []
    expected += ["training_data_frame", "label_column", "feature_columns", "categorical_columns",
                 "calvesta", "constraints", "ddm_message", "ddm_properties"]
    assert list(vars(t)) == expected
    assert (t._enable_model_drift, t._enable_data_drift) == (model_drift, True)
    if model_drift:
        assert t.check_for_ddm_quality == "kept as given"
    else:
        assert not hasattr(t, "check_for_ddm_quality")
    # The caller's frame and lists are stored as they are, not copied.
    assert t.training_data_frame is df
    assert t.feature_columns is inp["feature_columns"]
    assert t.categorical_columns is inp["categorical_columns"]
    assert (t.label_column, t.calvesta, t.constraints, t.ddm_message, t.ddm_properties) == (
        "y", None, None, None, None)


SUPPORTED = (". Supported types for model drift are: ['binary', 'multiclass']. "
             "Supported types for data drift are: ['binary', 'multiclass', 'regression']")


class ListChild(list):
    pass


FEATURE_LIST = "'feature_columns should be a non empty list; got "


@pytest.mark.parametrize("changes, message", [
    ({"problem_type": "Binary"}, "Drift detection is not supported for Binary" + SUPPORTED),
    ({"problem_type": ABSENT}, "Drift detection is not supported for None" + SUPPORTED),
    # the problem type is checked before the columns
    ({"problem_type": "ranking", "label_column": "nope", "feature_columns": None},
     "Drift detection is not supported for ranking" + SUPPORTED),
    ({"label_column": "nope"}, "'label_column':nope missing in training data"),
    ({"label_column": ABSENT}, "'label_column':None missing in training data"),
    # what stands in place of the list, and how to write it as one
    ({"feature_columns": None}, FEATURE_LIST + "None"),
    ({"feature_columns": []}, FEATURE_LIST + "an empty list: name the feature columns of the training frame"),
    ({"feature_columns": ("a", "b")}, FEATURE_LIST + "tuple: give its names as a list, list(feature_columns)"),
    ({"feature_columns": pd.Index(["a", "b"])},
     FEATURE_LIST + "a pandas Index: give its names as a list, list(index)"),
    ({"feature_columns": pd.RangeIndex(2)},
     FEATURE_LIST + "a pandas RangeIndex: give its names as a list, list(index)"),
    ({"feature_columns": ListChild(["a"])},
     FEATURE_LIST + "ListChild: give its names as a list, list(feature_columns)"),
    ({"feature_columns": "a, b"},
     FEATURE_LIST + "the single text 'a, b': give one text per column, as in ['a', 'b']"),
    ({"feature_columns": ["a", "zz"], "categorical_columns": None},
     "Feature columns missing in training data.Details:['zz']"),
    ({"categorical_columns": ("b",)}, "'categorical_columns' should be a list of values"),
    # "y" is a column of the frame but not a feature
    ({"categorical_columns": ["b", "y"]},
     "'categorical_columns' should be subset of feature columns.Details:['y']"),
])
def test_invalid_input_raises_plain_exception(changes, message):
    with pytest.raises(Exception) as info:
        DriftTrainer(frame(), drift_input(**changes))
    assert type(info.value) is Exception
    assert str(info.value) == message


def test_several_missing_features_listed_in_set_order():
    features = ["a", "m1", "m2", "m3", "m4"]
    with pytest.raises(Exception) as info:
        DriftTrainer(frame(), drift_input(feature_columns=features, categorical_columns=None))
    expected = list(set(features) - set(frame().columns.values))
    assert str(info.value) == "Feature columns missing in training data.Details:{}".format(expected)


@pytest.mark.parametrize("changes", [
    {"categorical_columns": ABSENT}, {"categorical_columns": None}, {"categorical_columns": []},
    {"feature_columns": ["a", "y"], "categorical_columns": ["y"]},  # label among the features
    {"check_for_ddm_quality": ABSENT},
])
def test_accepted_inputs(changes):
    t = DriftTrainer(frame(), drift_input(**changes))
    assert t.categorical_columns == drift_input(**changes).get("categorical_columns")


def labelled(labels):
    n = len(labels)
    return pd.DataFrame({"a": np.arange(n, dtype=float), "b": ["x"] * n, "c": [1] * n,
                         "y": labels})


# Construction takes any label (it checks the drift input's entries only); the
# training takes a "binary" label of more classes as "multiclass", and says so
# before anything is scored.
@pytest.mark.parametrize("problem_type, labels, classes", [
    ("binary", [0, 1, 2, 1], "3 classes (0, 1, 2)"),
    # texts are classes as they are spelled
    ("binary", ["Yes", "No", "yes"], "3 classes ('Yes', 'No', 'yes')"),
    # a continuous label: the first ten values are shown
    ("binary", [i / 8 for i in range(12)],
     "12 classes (0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0, 1.125, ...)"),
    # missing labels are no class; equal values are one
    ("binary", [0, 1, np.nan, 1.0], None),
    ("binary", pd.Series([1, 1.0, True, 0, None], dtype=object), None),
    ("binary", pd.Series([1, 0, pd.NA], dtype="Int64"), None),
    # values that cannot be classes are left to the model
    ("binary", pd.Series([[0], [1], [2]]), None),
    ("multiclass", [0, 1, 2, 1], None),
])
def test_binary_problem_type_trains_a_label_of_more_classes_as_multiclass(
        doubles, recwarn, problem_type, labels, classes):
    t = DriftTrainer(labelled(labels), drift_input(problem_type=problem_type))
    assert (t._enable_model_drift, t._enable_data_drift) == (True, True)
    t.generate_calvesta(never_called)
    (model,) = FakeModel.built
    assert model.generate_args[1]["y"].equals(labelled(labels)["y"])
    told = [str(w.message) for w in recwarn if issubclass(w.category, ZerinHalvoWarning)]
    assert told == ([] if classes is None else [
        "'problem_type' 'binary' names a model of two classes, but the label column 'y' holds " +
        classes + ": the drift detection model is trained on them as for 'multiclass'. Give the "
        "problem type 'multiclass' for a model of more classes, or 'regression' for a label of "
        "continuous values (data drift only)."])


@pytest.mark.parametrize("changes, entry", [
    ({"feature_columns": ["a", ["b"]]}, "'feature_columns'"),
    ({"categorical_columns": [{"b": 1}]}, "'categorical_columns'"),
])
def test_unhashable_column_names_are_refused_by_entry(changes, entry):
    with pytest.raises(TypeError, match=entry + " must be a list of column names"):
        DriftTrainer(frame(), drift_input(**changes))


def test_constructor_arguments_and_foreign_inputs():
    t = DriftTrainer(training_dataframe=frame(), drift_detection_input=drift_input())
    assert t.label_column == "y"
    with pytest.raises(TypeError):
        DriftTrainer(frame(), drift_input(), extra=1)
    with pytest.raises(TypeError):
        DriftTrainer(frame())


@pytest.mark.parametrize("args, message", [
    ((frame(), [("problem_type", "binary")]), "drift_detection_input must be a dictionary .*got list"),
    ((frame(), None), "drift_detection_input must be a dictionary .*got NoneType"),
    (([[1, 2]], drift_input()), "training_dataframe must be a pandas DataFrame; got list"),
])
def test_foreign_arguments_are_type_and_attribute_errors(args, message):
    # Handlers of the attribute error these inputs always raised still catch it.
    for caught in (TypeError, AttributeError):
        with pytest.raises(caught, match=message) as info:
            DriftTrainer(*args)
    assert type(info.value) is nettlebry.DriftTrainerArgumentError


def test_validation_only_switches_on():
    t = DriftTrainer(frame(), drift_input(problem_type="regression"))
    t._validate_drift_input(frame(), drift_input(problem_type="binary"))
    assert (t._enable_model_drift, t._enable_data_drift) == (True, True)
    t._validate_drift_input(frame(), drift_input(problem_type="regression"))
    assert t._enable_model_drift is True


# ---------------------------------------------------------------------------
# learn_constraints
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("problem_type", ["binary", "regression"])
def test_learn_constraints_calls_manager_with_trainer_state(doubles, problem_type):
    inp = drift_input(problem_type=problem_type, categorical_columns=ABSENT)
    t = DriftTrainer(frame(), inp)
    overrides = [{"learn": False}]
    assert t.learn_constraints(False, 5, 0.5, True, overrides) is None
    (args, kwargs), = RecordingManager.calls
    assert args[0] is t.training_data_frame and args[1] is inp["feature_columns"]
    assert args[2:] == (None, False)
    assert list(kwargs.items()) == [("enable_two_col_learner", True),
                                    ("categorical_unique_threshold", 0.5), ("debug", True),
                                    ("user_overrides", overrides)]
    assert kwargs["user_overrides"] is overrides
    assert t.constraints == "set"


# Flags of other kinds than text are passed on as given: the manager and the
# model read them by their truth value.
@pytest.mark.parametrize("flags", [dict(progress_bar=np.bool_(False), debug=0, optimise=np.True_),
                                   dict(progress_bar=None, debug=np.False_, optimise=0)])
def test_flags_of_other_kinds_pass_unchanged(doubles, flags):
    t = DriftTrainer(frame(), drift_input())
    t.learn_constraints(progress_bar=flags["progress_bar"], debug=flags["debug"])
    (args, kwargs), = RecordingManager.calls
    assert args[3] is flags["progress_bar"] and kwargs["debug"] is flags["debug"]
    t.generate_calvesta(never_called, optimise=flags["optimise"], progress_bar=flags["progress_bar"])
    model, = FakeModel.built
    assert model.generate_args[2] is flags["optimise"]
    assert model.generate_args[4] is flags["progress_bar"]


def text_refusal(name, text):
    return ("^{} must be True or False; got str {!r}, whose truth value is {} .*: pass True or "
            "False$".format(name, text, bool(text)))


# A flag given as text is refused before the manager or the model is built,
# naming it; the trainer stays as it was. It is refused also where the problem
# type trains no model: the call is wrong all the same.
@pytest.mark.parametrize("problem_type, call, name, text", [
    ("binary", lambda t: t.learn_constraints(progress_bar="no"), "progress_bar", "no"),
    ("binary", lambda t: t.learn_constraints(debug="False"), "debug", "False"),
    ("binary", lambda t: t.generate_calvesta(never_called, optimise="False"), "optimise", "False"),
    ("binary", lambda t: t.generate_calvesta(never_called, progress_bar="no"), "progress_bar", "no"),
    ("binary", lambda t: t.generate_calvesta(never_called, check_for_ddm_quality="no"),
     "check_for_ddm_quality", "no"),
    ("binary", lambda t: t.generate_calvesta(never_called, check_for_ddm_quality=""),
     "check_for_ddm_quality", ""),
    ("regression", lambda t: t.generate_calvesta(never_called, optimise="no"), "optimise", "no"),
    # an override's "learn", which the manager reads by its truth value
    ("binary", lambda t: t.learn_constraints(user_overrides=[{"learn": True}, {"name": "x", "learn": "False"}]),
     r"user_overrides\[1\]\['learn'\]", "False"),
])
def test_flags_given_as_text_are_refused_before_any_work(doubles, problem_type, call, name, text):
    t = DriftTrainer(frame(), drift_input(problem_type=problem_type))
    before = dict(vars(t))
    for _ in range(2):
        with pytest.raises(TypeError, match=text_refusal(name, text)):
            call(t)
    assert RecordingManager.calls == [] and FakeModel.built == []
    assert vars(t) == before


@pytest.mark.parametrize("n_features, limit, enabled", [
    (200, None, True), (201, None, False), (3, 3, True), (3, 2, False), (1, 0, False)])
def test_two_column_learner_limit(doubles, n_features, limit, enabled):
    names = ["f{}".format(i) for i in range(n_features)]
    df = pd.DataFrame({n: [0.0] for n in names + ["y"]})
    t = DriftTrainer(df, drift_input(feature_columns=names, categorical_columns=None))
    if limit is None:
        t.learn_constraints()
    else:
        t.learn_constraints(two_column_learner_limit=limit)
    assert RecordingManager.calls[0][1]["enable_two_col_learner"] is enabled


HUGE = 10 ** 5000


@pytest.mark.parametrize("threshold, warned", [
    (0.0, None), (1, None), (0.8, None), (np.float32(0.5), None),
    (80, "got 80:"), (-0.1, "got -0.1:"), (float("nan"), "got nan:"),
    ("0.5", "got '0.5':"), (None, "got None:"),
    pytest.param(HUGE, "(5001 digits):", id="huge")])
def test_unique_threshold_is_handed_on_as_given(doubles, threshold, warned):
    # The manager reads the threshold: the trainer hands it on unchanged and
    # only tells a value that is no share of the rows.
    t = DriftTrainer(frame(), drift_input())
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        t.learn_constraints(categorical_unique_threshold=threshold)
    said = [str(w.message) for w in seen if w.category is ZerinHalvoWarning]
    if warned is None:
        assert said == []
    else:
        assert len(said) == 1 and said[0].startswith(
            "categorical_unique_threshold should be a share of the rows between 0 and 1; ")
        assert warned in said[0] and said[0].endswith("handed to the constraint manager as given")
    assert RecordingManager.calls[0][1]["categorical_unique_threshold"] is threshold


def test_default_user_overrides_is_one_shared_list(doubles):
    t1, t2 = DriftTrainer(frame(), drift_input()), DriftTrainer(frame(), drift_input())
    t1.learn_constraints()
    t2.learn_constraints()
    first, second = (kw["user_overrides"] for _, kw in RecordingManager.calls)
    assert first == [] and first is second
    assert RecordingManager.calls[0][0][3] is True  # progress_bar default
    assert RecordingManager.calls[0][1]["categorical_unique_threshold"] == 0.8
    assert RecordingManager.calls[0][1]["debug"] is False
    # A manager that changes the default changes it for later calls.
    first.append("changed")
    try:
        t1.learn_constraints()
        assert RecordingManager.calls[-1][1]["user_overrides"] == ["changed"]
    finally:
        first.clear()


def test_manager_failure_passes_through_and_keeps_constraints(doubles):
    t = DriftTrainer(frame(), drift_input())
    t.learn_constraints()
    RecordingManager.error = ValueError("manager broke")
    with pytest.raises(ValueError, match="manager broke"):
        t.learn_constraints()
    assert t.constraints == "set"


# ---------------------------------------------------------------------------
# generate_calvesta and the quality gate
# ---------------------------------------------------------------------------

def test_regression_trains_no_model(doubles):
    t = DriftTrainer(frame(), drift_input(problem_type="regression"))
    assert t.generate_calvesta(never_called) is None
    assert FakeModel.built == [] and t.calvesta is None


def test_training_works_on_a_copy_with_arguments_in_order(doubles):
    df = frame()
    inp = drift_input()
    t = DriftTrainer(df, inp)
    score, callback = (lambda x: x), (lambda *a, **k: None)
    t.generate_calvesta(score, False, callback, False, 7)
    model, = FakeModel.built
    assert t.calvesta is model
    assert model.init_kwargs == {}
    assert model.init_args[0] == "y"
    assert model.init_args[1] is inp["feature_columns"]
    assert model.init_args[2] is inp["categorical_columns"]
    args = model.generate_args
    assert model.generate_kwargs == {} and len(args) == 6
    assert args[0] is score and args[2:] == (False, callback, False, 7)
    assert args[1] is not df and args[1].equals(df)

    t.generate_calvesta(score)
    assert FakeModel.built[1].generate_args[2:] == (True, None, True, 5000)
    assert t.calvesta is FakeModel.built[1]


@pytest.mark.parametrize("accuracies, check, threshold, dropped", [
    ((0.75, 0.5), True, 0.25, False),     # a gap equal to the threshold is accepted
    ((0.75, 0.5), True, 0.24, True),
    ((0.5, 0.75), True, 0.24, True),      # the gap is absolute
    ((0.9, 0.65), True, None, False),     # default threshold 0.3
    ((0.9, 0.55), True, None, True),
    ((0.8, 0.8), True, 0, False),
    ((0.8, 0.75), True, 0, True),
    ((0.8, 0.8), True, -0.1, True),       # a negative threshold drops every model
    ((0.9, 0.1), False, 0.3, False),
    ((0.9, 0.1), None, 0.3, False),
    ((0.9, 0.1), 0, 0.3, False),
    ((0.9, 0.1), np.False_, 0.3, False),  # flags of other kinds: by their truth value
    ((0.9, 0.1), np.True_, 0.3, True),
    ((0.9, 0.1), 1, 0.3, True),
])
def test_quality_gate(doubles, accuracies, check, threshold, dropped):
    # The input dictionary says False: the gate follows the argument only.
    t = DriftTrainer(frame(), drift_input(check_for_ddm_quality=False))
    FakeModel.accuracies = accuracies
    kwargs = {"check_for_ddm_quality": check}
    if threshold is not None:
        kwargs["ddm_quality_check_threshold"] = threshold
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        t.generate_calvesta(never_called, **kwargs)
    model, = FakeModel.built
    if not dropped:
        assert t.calvesta is model and t._enable_model_drift is True
        assert (t.ddm_message, t.ddm_properties) == (None, None)
        assert caught == []
        return
    assert t.calvesta is None and t._enable_model_drift is False
    message = gate_message(*accuracies, 0.3 if threshold is None else threshold)
    assert t.ddm_message == message
    assert list(t.ddm_properties.items()) == [
        ("model_drift_enabled", "false"), ("base_model_accuracy", accuracies[0]),
        ("base_predicted_accuracy", accuracies[1]), ("message", message)]
    assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, message)]


def test_gate_applies_even_when_input_asked_for_no_check(doubles):
    t = DriftTrainer(frame(), drift_input(check_for_ddm_quality=False))
    FakeModel.accuracies = (1.0, 0.0)
    with pytest.warns(UserWarning):
        t.generate_calvesta(never_called)
    assert t.calvesta is None


def test_failed_gate_switches_model_drift_off_for_good(doubles):
    t = DriftTrainer(frame(), drift_input())
    FakeModel.accuracies = (1.0, 0.0)
    with pytest.warns(UserWarning):
        t.generate_calvesta(never_called)
    properties = t.ddm_properties
    FakeModel.accuracies = (0.5, 0.5)
    assert t.generate_calvesta(never_called, check_for_ddm_quality=False) is None
    assert len(FakeModel.built) == 1
    assert t.calvesta is None and t.ddm_properties is properties
    assert t.ddm_message == gate_message(1.0, 0.0)


def test_warning_as_error_after_the_state_change(doubles):
    t = DriftTrainer(frame(), drift_input())
    FakeModel.accuracies = (1.0, 0.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            t.generate_calvesta(never_called)
    assert t.calvesta is None and t._enable_model_drift is False


def test_training_failures_pass_through_and_keep_the_previous_model(doubles, monkeypatch):
    t = DriftTrainer(frame(), drift_input())
    FakeModel.generate_error = RuntimeError("score broke")
    with pytest.raises(RuntimeError, match="score broke"):
        t.generate_calvesta(never_called)
    # The model of the failed call is not the trainer's; model drift stays on.
    assert t.calvesta is None and t._enable_model_drift is True
    FakeModel.generate_error = None
    t.generate_calvesta(never_called)
    previous = t.calvesta
    assert previous is FakeModel.built[1]
    FakeModel.generate_error = RuntimeError("score broke")
    with pytest.raises(RuntimeError):
        t.generate_calvesta(never_called)
    assert t.calvesta is previous

    def refuse(*args):
        raise KeyError("constructor")
    monkeypatch.setattr(nettlebry, "DriftDetectionModel", refuse)
    with pytest.raises(KeyError):
        t.generate_calvesta(never_called)
    assert t.calvesta is previous


EMPTY_ROWS = "training_dataframe has no rows: {} from the training rows, so build the DriftTrainer " \
             "with a frame that holds them"


@pytest.mark.parametrize("problem_type", ["binary", "regression"])
def test_empty_training_frame_is_refused_where_it_is_used(doubles, problem_type):
    df = frame()
    t = DriftTrainer(df, drift_input(problem_type=problem_type))
    df.drop(df.index, inplace=True)  # the caller's frame, emptied after construction
    with pytest.raises(ValueError) as info:
        t.learn_constraints()
    assert str(info.value) == EMPTY_ROWS.format("the data constraints are learned")
    assert RecordingManager.calls == [] and t.constraints is None
    if problem_type == "regression":  # no model to train: nothing to refuse
        assert t.generate_calvesta(never_called) is None
        return
    with pytest.raises(DriftException) as info:
        t.generate_calvesta(never_called)
    # the drift detection model's own words first, then which frame and why
    assert str(info.value) == (
        "There are no rows left in the training data after dropping missing values.  Please fix "
        "the missing values in the training data. " +
        EMPTY_ROWS.format("the drift detection model is trained"))
    assert FakeModel.built == [] and t.calvesta is None


def test_repeated_training_column_is_refused_by_name(doubles):
    df = pd.concat([frame(), frame()[["a"]]], axis=1)
    t = DriftTrainer(df, drift_input())
    message = (r"^training_dataframe holds 2 columns named 'a'; the drift trainer reads each "
               r"column by its name: rename or drop the repeated one")
    with pytest.raises(ValueError, match=message):
        t.learn_constraints()
    with pytest.raises(ValueError, match=message):
        t.generate_calvesta(never_called)
    assert RecordingManager.calls == [] and FakeModel.built == []
    # a repeated column the trainer does not read is no obstacle
    z = pd.DataFrame({"z": [5, 6]})
    t = DriftTrainer(pd.concat([frame(), z, z], axis=1), drift_input())
    t.learn_constraints()
    assert len(RecordingManager.calls) == 1


# ---------------------------------------------------------------------------
# create_archive and the deprecated create_model_tar
# ---------------------------------------------------------------------------

class RecordingWriter:
    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))


def test_create_archive_refused_without_model_and_constraints(doubles, tmp_path):
    t = DriftTrainer(frame(), drift_input())
    for state in [{}, {"constraints": FakeSet(truth=False)}, {"calvesta": 0}]:
        vars(t).update(state)
        with pytest.raises(Exception) as info:
            t.create_archive(str(tmp_path))
        assert type(info.value) is Exception and str(info.value) == REFUSAL
    # Also after a failed gate when no constraints were learned.
    FakeModel.accuracies = (1.0, 0.0)
    t.constraints = None
    with pytest.warns(UserWarning):
        t.generate_calvesta(never_called)
    with pytest.raises(Exception, match="^Archive creation cannot proceed"):
        t.create_archive(str(tmp_path))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("model, constraints, expected_json", [
    ("model", FakeSet(), "json"), ("model", None, None), ("model", FakeSet(truth=False), None),
    (None, FakeSet(), "json")])
def test_create_archive_hands_state_to_writer(doubles, monkeypatch, model, constraints,
                                              expected_json):
    writer = RecordingWriter()
    monkeypatch.setattr(FakeModel, "create_model_tar", writer)
    t = DriftTrainer(frame(), drift_input())
    t.calvesta, t.constraints, t.ddm_properties = model, constraints, {"p": 1}
    assert t.create_archive() is None
    t.create_archive("out", "x.tar.gz")
    (args, kwargs), (args2, kwargs2) = writer.calls
    assert kwargs == kwargs2 == {}
    assert args[0] == model and args[2] is t.ddm_properties
    assert args[1] is (constraints.json if expected_json else None)
    assert args[3:] == (".", "calvesta.tar.gz") and args2[3:] == ("out", "x.tar.gz")


def test_failed_gate_archive_holds_constraints_and_five_properties(doubles, tmp_path):
    t = DriftTrainer(frame(), drift_input())
    t.constraints = FakeSet()
    FakeModel.accuracies = (0.75, 0.25)
    with pytest.warns(UserWarning):
        t.generate_calvesta(never_called)
    t.create_archive(str(tmp_path / "deep" / "er"), "drift.tar.gz")
    content, names = members(tmp_path / "deep" / "er" / "drift.tar.gz")
    assert names == ["ddm_properties.json", "data_drift_constraints.json"]
    properties = json.loads(content["ddm_properties.json"])
    assert list(properties) == ["model_drift_enabled", "base_model_accuracy",
                                "base_predicted_accuracy", "message", "drift_model_version"]
    assert properties["base_model_accuracy"] == 0.75
    assert json.loads(content["data_drift_constraints.json"]) == t.constraints.json
    # The writer adds the version to the trainer's own dictionary.
    assert t.ddm_properties == properties


def test_deprecated_create_model_tar(doubles, monkeypatch, tmp_path):
    with pytest.warns(DeprecationWarning, match="^" + DEPRECATED + "$"):
        assert DriftTrainer.create_model_tar(None, path_prefix=str(tmp_path)) is None
    content, names = members(tmp_path / "calvesta.tar.gz")
    assert names == ["ddm_properties.json"]
    assert list(json.loads(content["ddm_properties.json"])) == ["drift_model_version"]

    writer = RecordingWriter()
    monkeypatch.setattr(FakeModel, "create_model_tar", writer)
    t = DriftTrainer(frame(), drift_input())
    constraints = FakeSet()
    with pytest.warns(DeprecationWarning):
        t.create_model_tar("model", constraints, "p", "f")
        t.create_model_tar("model", FakeSet(truth=False))
    assert writer.calls == [
        ((), {"calvesta": "model", "constraints": constraints.json, "ddm_properties": None,
              "path_prefix": "p", "file_name": "f"}),
        ((), {"calvesta": "model", "constraints": None, "ddm_properties": None,
              "path_prefix": ".", "file_name": "calvesta.tar.gz"})]


def test_deprecation_warning_hidden_by_the_import_time_filter(tmp_path):
    # pytest shows deprecation warnings inside tests, so check a fresh process.
    code = textwrap.dedent("""
        import warnings
        from zerin_halvo_utils.drift.nettlebry import DriftTrainer
        with warnings.catch_warnings(record=True) as hidden:
            DriftTrainer.create_model_tar(None, path_prefix=%r)
        with warnings.catch_warnings(record=True) as shown:
            warnings.simplefilter("always")
            DriftTrainer.create_model_tar(None, path_prefix=%r)
        print(len(hidden), [str(w.message) for w in shown])
    """ % (str(tmp_path), str(tmp_path)))
    out = run_python(code, 300, check=True)
    assert out.stdout.strip() == "0 [{!r}]".format(DEPRECATED)


# ---------------------------------------------------------------------------
# With the real constraint set, manager and drift detection model
# ---------------------------------------------------------------------------

def training_frame(n=600, seed=5):
    rng = np.random.default_rng(seed)
    x1 = rng.normal(0, 1, n)
    x2 = rng.integers(0, 10, n)
    colour = rng.choice(["red", "green", "blue"], n)
    y = (x1 + rng.normal(0, 0.6, n) + (colour == "red") > 0.3).astype(int)
    return pd.DataFrame({"x1": x1, "x2": x2, "colour": colour, "y": y})


def score(df):
    """A fixed monitored model: probability of class 1 from x1 alone."""
    p1 = 1 / (1 + np.exp(-2 * df["x1"].to_numpy()))
    return np.column_stack([1 - p1, p1]), (p1 > 0.5).astype(int)


BINARY = {"problem_type": "binary", "label_column": "y", "feature_columns": ["x1", "x2", "colour"],
          "categorical_columns": ["colour"]}


def test_end_to_end_archive_reads_back(tmp_path):
    df = training_frame()
    t = DriftTrainer(df, dict(BINARY))
    t.learn_constraints(progress_bar=False)
    t.generate_calvesta(score, optimise=False, progress_bar=False)
    assert isinstance(t.calvesta, DriftDetectionModel)
    assert 0 <= t.calvesta.base_client_accuracy <= 1
    t.create_archive(str(tmp_path))

    content, names = members(tmp_path / "calvesta.tar.gz")
    assert names == ["calvesta.pkl", "ddm_properties.json", "data_drift_constraints.json"]
    assert list(json.loads(content["ddm_properties.json"])) == ["drift_model_version"]

    constraint_json = json.loads(content["data_drift_constraints.json"])
    read_back = DataConstraintSet()
    read_back.from_json(constraint_json)
    assert list(read_back.constraints) == list(t.constraints.constraints)
    assert list(read_back.columns) == ["x1", "x2", "colour"]

    model = pickle.loads(content["calvesta.pkl"])
    payload = df.head(20).copy()
    payload["probabilities"] = list(score(payload)[0])
    out = model._predict(payload, "probabilities")
    assert len(out) == 20 and set(out["prediction"]) <= {0, 1}
    # the caller's lists are only read
    assert BINARY["feature_columns"] == ["x1", "x2", "colour"]
    assert BINARY["categorical_columns"] == ["colour"]


def test_end_to_end_failed_training_archives_the_earlier_model(tmp_path):
    df = training_frame()
    t = DriftTrainer(df, dict(BINARY))

    def broken(rows):
        raise RuntimeError("monitored model down")

    with pytest.raises(RuntimeError, match="monitored model down"):
        t.generate_calvesta(broken, optimise=False, progress_bar=False)
    assert t.calvesta is None
    with pytest.raises(Exception, match="^Archive creation cannot proceed"):
        t.create_archive(str(tmp_path))

    t.generate_calvesta(score, optimise=False, progress_bar=False)
    good = t.calvesta
    with pytest.raises(RuntimeError):
        t.generate_calvesta(broken, optimise=False, progress_bar=False)
    assert t.calvesta is good
    t.create_archive(str(tmp_path))
    content, names = members(tmp_path / "calvesta.tar.gz")
    archived = pickle.loads(content["calvesta.pkl"])
    assert archived.dd_model is not None and archived.ddm_features == good.ddm_features


def test_end_to_end_all_missing_feature_is_named():
    df = training_frame().assign(x2=np.nan)
    t = DriftTrainer(df, dict(BINARY))
    with pytest.raises(DriftException, match="No row has a value in the feature column\\(s\\) 'x2'"):
        t.generate_calvesta(score, optimise=False, progress_bar=False)
    assert t.calvesta is None


def test_end_to_end_binary_of_three_classes_is_the_multiclass_model(tmp_path):
    df = training_frame(n=300)
    df["y"] = np.digitize(df.x1 + 0.3 * df.x2 / 10, [-0.5, 0.5])  # 0, 1, 2

    def scoring(rows):
        x = rows["x1"].to_numpy()
        p = np.column_stack([np.exp(-(x + 1) ** 2), np.exp(-x ** 2), np.exp(-(x - 1) ** 2)])
        p = p / p.sum(axis=1, keepdims=True)
        return p, p.argmax(axis=1)

    models = {}
    for problem_type in ("binary", "multiclass"):
        t = DriftTrainer(df, dict(BINARY, problem_type=problem_type))
        np.random.seed(5)  # the balancing draws from numpy's global generator
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            t.generate_calvesta(scoring, optimise=False, progress_bar=False,
                                check_for_ddm_quality=False)
        models[problem_type] = t.calvesta
        told = [str(w.message) for w in seen if w.category is ZerinHalvoWarning]
        assert any("label column 'y' holds 3 classes (" in m for m in told) is (
            problem_type == "binary")
    binary, multiclass = models["binary"], models["multiclass"]
    assert list(binary.training_labels) == [0, 1, 2] and binary.ddm_features == multiclass.ddm_features
    assert (binary.base_client_accuracy, binary.base_predicted_accuracy) == (
        multiclass.base_client_accuracy, multiclass.base_predicted_accuracy)
    rows = df.drop(columns="y").head(40).copy()
    rows["p"] = list(scoring(rows)[0])
    pd.testing.assert_frame_equal(binary._predict(rows, "p"), multiclass._predict(rows, "p"))


@pytest.mark.parametrize("change, changes, error, words", [
    # a multiclass label of continuous values
    ({"y": np.linspace(0, 1, 600)}, {"problem_type": "multiclass"}, ValueError,
     "The label column 'y' holds 600 classes, 600 of them with a single training row"),
    ({"when": pd.date_range("2021-01-01", periods=600, freq="H")},
     {"feature_columns": ["x1", "x2", "colour", "when"]}, TypeError,
     "feature column 'when' (datetime64[ns]) holds dates, which the drift detection model "
     "cannot learn from: convert it to numbers"),
    # a feature listed twice would reach the monitored model twice
    ({}, {"feature_columns": ["x1", "x2", "colour", "x1"]}, ValueError,
     "feature_columns names the column 'x1' more than once: list each column once"),
])
def test_end_to_end_refusals_before_scoring(change, changes, error, words):
    t = DriftTrainer(training_frame().assign(**change), dict(BINARY, **changes))
    scoring = Recording(score)
    with pytest.raises(error) as info:
        t.generate_calvesta(scoring, optimise=False, progress_bar=False)
    assert str(info.value).startswith(words)
    assert scoring.calls == [] and t.calvesta is None and t._enable_model_drift is True


def test_end_to_end_label_among_features_is_taken_with_a_warning_before_scoring(recwarn):
    said = lambda: [str(w.message) for w in recwarn if w.category is ZerinHalvoWarning]
    warned = []
    scoring = Recording(lambda rows: warned.append(said()) or score(rows))
    t = DriftTrainer(training_frame(), dict(BINARY, feature_columns=["x1", "x2", "colour", "y"]))
    t.generate_calvesta(scoring, optimise=False, progress_bar=False)
    assert len(warned[0]) == 1 and warned[0][0].startswith(
        "The label column 'y' is also listed among feature_columns")
    assert t.calvesta is not None and "y" in t.calvesta.ddm_features


def test_end_to_end_failed_gate_and_regression(tmp_path):
    df = training_frame()
    t = DriftTrainer(df, dict(BINARY))
    t.learn_constraints(progress_bar=False)
    with pytest.warns(UserWarning, match="did not meet quality standards"):
        t.generate_calvesta(score, optimise=False, progress_bar=False,
                            ddm_quality_check_threshold=-1)
    t.create_archive(str(tmp_path), "dropped.tar.gz")
    content, names = members(tmp_path / "dropped.tar.gz")
    assert names == ["ddm_properties.json", "data_drift_constraints.json"]
    properties = json.loads(content["ddm_properties.json"])
    assert properties["model_drift_enabled"] == "false" and len(properties) == 5
    assert properties["message"] == t.ddm_message == gate_message(
        properties["base_model_accuracy"], properties["base_predicted_accuracy"], -1)

    reg = dict(BINARY, problem_type="regression", label_column="x1",
               feature_columns=["x2", "colour"])
    t = DriftTrainer(df, reg)
    t.generate_calvesta(never_called)
    t.learn_constraints(progress_bar=False)
    t.create_archive(str(tmp_path), "regression.tar.gz")
    content, names = members(tmp_path / "regression.tar.gz")
    assert names == ["ddm_properties.json", "data_drift_constraints.json"]


# pandas' everyday dtypes, <NA> included, through the whole trainer: each
# learns the constraints of the same kinds, trains the same model as the same
# values in an int64, float64, bool or object column, and its archive is
# written and reads back. Label cases compare with the frame whose unlabelled
# rows are left out, as training leaves them out.
def dtype_trainer_cases():
    df = training_frame(n=300)
    missing = [4, 9]

    def holes(series, value=None):
        series = series.astype(object)
        series[missing] = value
        return series

    flag = df.x2 > 4
    texts = pd.Series(np.where(df.y == 1, "Yes", "No"), dtype=object)
    kept = df.drop(index=missing)
    yield "Float64 feature", df.assign(x1=holes(df.x1).astype("Float64")), df.assign(x1=holes(df.x1, np.nan).astype(float)), [0, 1], []
    yield "Int64 feature", df.assign(x2=holes(df.x2).astype("Int64")), df.assign(x2=holes(df.x2, np.nan).astype(float)), [0, 1], []
    yield "float32 feature", df.assign(x1=df.x1.astype("float32")), df.assign(x1=df.x1.astype("float32").astype(float)), [0, 1], []
    yield "boolean feature", df.assign(f=holes(flag).astype("boolean")), df.assign(f=holes(flag)), [0, 1], ["f"]
    yield "string categorical", df.assign(colour=holes(df.colour).astype("string")), df.assign(colour=holes(df.colour)), [0, 1], []
    yield "category categorical", df.assign(colour=holes(df.colour).astype("category")), df.assign(colour=holes(df.colour)), [0, 1], []
    yield "Int64 label", df.assign(y=holes(df.y).astype("Int64")), kept, [0.0, 1.0], []
    yield "boolean label", df.assign(y=holes(df.y.astype(bool)).astype("boolean")), kept.assign(y=kept.y.astype(bool)), [0, 1], []
    yield "string label", df.assign(y=holes(texts).astype("string")), kept.assign(y=texts[kept.index]), ["no", "yes"], []


def trained_trainer(frame, classes, extra, path):
    features = ["x1", "x2", "colour"] + extra
    t = DriftTrainer(frame, dict(BINARY, feature_columns=features,
                                 categorical_columns=["colour"] + extra))

    def scoring(rows):
        p1 = 1 / (1 + np.exp(-2 * rows["x1"].astype(float).to_numpy()))
        return np.column_stack([1 - p1, p1]), np.where(p1 > 0.5, classes[1], classes[0])

    t.learn_constraints(progress_bar=False)
    np.random.seed(5)  # the balancing draws from numpy's global generator
    t.generate_calvesta(scoring, optimise=False, progress_bar=False, check_for_ddm_quality=False)
    t.create_archive(str(path))
    content, names = members(path / "calvesta.tar.gz")
    model = pickle.loads(content["calvesta.pkl"])
    kinds = [(c["name"], c["columns"]) for c in json.loads(content["data_drift_constraints.json"])["constraints"]]
    return names, kinds, (model.base_client_accuracy, model.base_predicted_accuracy), model.ddm_features


@pytest.mark.parametrize("case", list(dtype_trainer_cases()), ids=[c[0] for c in dtype_trainer_cases()])
def test_end_to_end_everyday_pandas_dtypes(tmp_path, case):
    _, frame, reference, classes, extra = case
    (tmp_path / "got").mkdir()
    (tmp_path / "ref").mkdir()
    assert (trained_trainer(frame, classes, extra, tmp_path / "got") ==
            trained_trainer(reference, classes, extra, tmp_path / "ref"))
