"""A caller's value in a message: every refusal and warning writes it one way
(zh::message_repr in the native layer, `shown` in the stand-ins), repr() as
Python writes it, but a whole number past the interpreter's digit limit (4300
digits by default), whose repr() and str() fail, is shortened, so that the
message arrives instead of Python's bare "Exceeds the limit"."""
import json
import sys
import warnings
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from helpers import INCOME, INPUTS, protected_frame
from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.tivernon import NumericDistributionConstraint
from service.core.entity.calvesta import DriftDetectionModel
from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil
from service.runtime.indirect_bias.utils.iverlund import CoRelationsUtil
from service.runtime.indirect_bias.utils.jasperine import MappingUtil
from zerin_halvo_utils.drift.batch.constraints.brenhold import UnifiedConstraintLearner
from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
from zerin_halvo_utils.drift.batch.util.constants import ColumnType
from zerin_halvo_utils.drift.nettlebry import DriftTrainer
from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig, TrainingStats
from zerin_halvo_utils.explainability.explainers.contrastive.holtspur import SingleFeatureCf
from zerin_halvo_utils.explainability.explainers.lime.fenmarsh import LimeTabularExplainer
from zerin_halvo_utils.standin_messages import (repeated_column_refusal, require_each_column_once,
                                                shown, text_flag_refusal)
from zerin_halvo_utils.warnings import ZerinHalvoWarning

HUGE = 10 ** 5000
LIMIT = "xceeds the limit"


class Whole(int):
    """An int subclass: its repr() fails past the digit limit as int's does."""


@pytest.fixture(scope="module")
def forms(native):
    return native.text_forms


# ---------------------------------------------------------------------------
# The one form, native and stand-in alike
# ---------------------------------------------------------------------------

class Loop(list):
    pass


def looped():
    out = [HUGE]
    out.append(out)
    return out


@pytest.mark.parametrize("value, text", [
    (HUGE, "10000000…00000000 (5001 digits)"),
    (-7 * HUGE - 12, "-70000000…00000012 (5001 digits)"),
    (Whole(HUGE - 1), "99999999…99999999 (5000 digits)"),
    (10 ** 4300, "10000000…00000000 (4301 digits)"),          # one digit past the limit
    (10 ** 4299, "1" + "0" * 4299),                            # at the limit: repr itself
    (2 ** 400000, "…{:08d} (about 120412 digits)".format(pow(2, 400000, 10 ** 8))),  # no head
    ([HUGE, "a", None], "[10000000…00000000 (5001 digits), 'a', None]"),
    ((HUGE,), "(10000000…00000000 (5001 digits),)"),
    ({"k": (1, -HUGE)}, "{'k': (1, -10000000…00000000 (5001 digits))}"),
    ({HUGE: 1}, "{10000000…00000000 (5001 digits): 1}"),
    (looped(), "[10000000…00000000 (5001 digits), [...]]"),
    (Loop([HUGE]), "a Loop holding a whole number too long to write out"),
    (np.array([HUGE], dtype=object), "a numpy.ndarray holding a whole number too long to write out"),
    # Every other value is its repr.
    ("income", "'income'"), (3, "3"), (2.5, "2.5"), (None, "None"), (["a", 1], "['a', 1]"),
], ids=lambda case: case if isinstance(case, str) else type(case).__name__)
def test_a_value_is_written_one_way(forms, value, text):
    assert forms.message_repr(value) == text
    assert shown(value) == text
    # str() is repr() for these, but for a text
    assert forms.message_str(value) == (value if isinstance(value, str) else text)


class Broken:
    """A value whose repr() and str() fail with `error`, or return `result`."""

    def __init__(self, error=None, result=None):
        self.error, self.result = error, result

    def __repr__(self):
        if self.error is not None:
            raise self.error
        return self.result
    __str__ = __repr__


class Refused(Exception):
    pass


def test_forms_keep_references_and_escape_what_has_no_utf8_form(forms):
    value = [HUGE, "x", Broken(KeyError("mine"))]
    before = sys.getrefcount(value), sys.getrefcount(HUGE), sys.getrefcount(value[2])
    for _ in range(200):
        forms.message_repr(value)
        forms.message_str(value)
    assert (sys.getrefcount(value), sys.getrefcount(HUGE), sys.getrefcount(value[2])) == before
    # A text without a UTF-8 form is escaped, as repr escapes it.
    assert forms.message_repr("a\udc80") == "'a\\udc80'"


# A value whose repr() fails otherwise than by the digit limit is named by its
# type and the error: only an int past the limit is "too long to write out".
@pytest.mark.parametrize("value, text", [
    (Broken(ValueError("bad")), "a Broken whose repr() raised ValueError"),
    (Broken(ValueError("Exceeds the limit (4300 digits) for integer string conversion")),
     "a Broken holding a whole number too long to write out"),
    (Broken(TypeError("no")), "a Broken whose repr() raised TypeError"),
    (Broken(KeyError("mine")), "a Broken whose repr() raised KeyError"),
    (Broken(Refused()), "a Broken whose repr() raised Refused"),
    (Broken(result=3), "a Broken whose repr() raised TypeError"),  # no text returned
    ([1, Broken(ValueError("bad"))], "[1, a Broken whose repr() raised ValueError]"),
    ({"k": Broken(TypeError())}, "{'k': a Broken whose repr() raised TypeError}"),
    ([HUGE, Broken(TypeError())], "[10000000…00000000 (5001 digits), a Broken whose repr() raised TypeError]"),
], ids=["ValueError", "digit-limit-like", "TypeError", "KeyError", "own-error", "non-text",
        "in-a-list", "in-a-dict", "beside-a-huge-int"])
def test_a_failing_repr_is_named_by_type_and_error(forms, value, text):
    assert forms.message_repr(value) == text
    assert shown(value) == text
    # str() of a list or dict writes its items' repr()
    assert forms.message_str(value) == (text if isinstance(value, (list, dict)) else
                                        text.replace("repr()", "str()"))


class SmallWhole(int):
    def __repr__(self):
        raise ValueError("not mine to say")


@pytest.mark.parametrize("error", [MemoryError(), RecursionError("deep"), KeyboardInterrupt()],
                         ids=["MemoryError", "RecursionError", "KeyboardInterrupt"])
def test_errors_a_message_must_not_hide_pass_on(forms, error):
    for write in (forms.message_repr, forms.message_str, shown):
        with pytest.raises(type(error)):
            write(Broken(error))
    # A small int whose own repr fails is no number too long to write out.
    assert forms.message_repr(SmallWhole(5)) == shown(SmallWhole(5)) == \
        "a SmallWhole whose repr() raised ValueError"


def test_a_nest_deeper_than_repr_goes_is_refused_not_a_crash(forms):
    deep = [HUGE]
    for _ in range(100000):
        deep = [deep]
    for write in (forms.message_repr, shown):
        with pytest.raises(RecursionError):
            write(deep)


def test_data_str_refuses_what_has_no_text(forms):
    assert forms.data_str(12.5, "range_str") == "12.5"
    # Any other failure of str() is the value's own, passed on.
    with pytest.raises(ValueError, match="^bad$"):
        forms.data_str(Broken(ValueError("bad")), "range_str")
    with pytest.raises(ValueError) as raised:
        forms.data_str(-HUGE, "range_str")
    assert str(raised.value).startswith("range_str -10000000…00000000 (5001 digits) has no text form")
    assert LIMIT not in str(raised.value)


# ---------------------------------------------------------------------------
# Every entry point that writes a caller's value into a refusal or a warning
# ---------------------------------------------------------------------------

def model():
    m = DriftDetectionModel("y", ["a"])
    m.training_labels = np.array([0, 1])
    return m


def distribution(fairness_attribute="sex", group="m", inputs=INPUTS, frame=None, stored=None):
    entry = {"feature": stored or fairness_attribute,
             "correlated_minority": [{"feature_value": group, "correlations": INCOME}]}
    return IndirectBiasUtil.compute_correlated_attr_distribution(
        protected_frame() if frame is None else frame, {"parameters": {"features": [entry]}},
        inputs, fairness_attribute, group)


def reversed_range(v):
    """A range written high bound first, whatever the sign of v."""
    return [v, 1] if v > 0 else [1, v]


CATEGORICAL = pd.DataFrame({"p": ["a", "a", "a", "b"], "x": ["p", "p", "q", "q"]})
NUMERICAL = pd.DataFrame({"age": [18.0, 25.0, 30.0, 40.0], "c": ["x", "y", "y", "x"]})
CORRELATED = pd.DataFrame({"g": np.arange(60) % 2, "a": np.linspace(0, 1, 60),
                           "t": np.arange(60) // 30})


def online(kind, id="c1", content=None):
    c = kind()
    content = content or ({"ranges": [{"min": 0, "max": 10}]} if kind is NumericRangeConstraint else
                          {"distribution": {"name": "norm", "parameters": [0.0, 1.0],
                                            "p_value": 0.5, "lower": -3.0, "upper": 3.0}})
    c.from_json({"id": id, "kind": "single_column", "columns": ["x"], "content": content})
    return c


def check(c, payload):
    return c.check_violations(payload, pd.DataFrame({"scoring_id": payload["scoring_id"]}))


def lime_explain(key):
    stats = TrainingStats(3, categorical_counts={2: {"red": 5}}, maxs={0: 99.0, 1: 7.5},
                          cat_cols_encoding_map={key: ["red"]})
    cfg = ExplainConfig(["age", "income", "color"], ["color"], training_stats=stats)
    frame = pd.DataFrame({"age": [1.0], "income": [2.0], "color": ["red"], "prediction": [1],
                          "probability": [[0.0, 1.0]]})
    return LimeTabularExplainer(cfg).explain(frame, {"predictions": [], "probabilities": []})


def categories(distribution, values):
    """A batch categorical check of `values` against a stored distribution."""
    c = CategoricalDistributionConstraint()
    c.from_json({"id": "cid", "kind": "single_column", "columns": ["c"],
                 "content": {"frequency_distribution": distribution}})
    c.check_violations(pd.DataFrame({"c": pd.Series(values, dtype=object)}),
                       pd.DataFrame({"cid": [False] * len(values)}))


def drift_trainer(**changes):
    given = {"problem_type": "binary", "label_column": "y", "feature_columns": ["a"],
             "categorical_columns": None, "check_for_ddm_quality": False}
    return DriftTrainer(pd.DataFrame({"a": [1.0, 2.0], "y": [0, 1]}), dict(given, **changes))


PROBABILITIES = np.array([[0.2, 0.8], [0.7, 0.3], [0.9, 0.1]])


def text_model(*labels):
    """A drift model whose training labels are compared by their text."""
    m = DriftDetectionModel("y", ["a"])
    m.training_labels = np.array(labels, dtype=object)
    return m


def scored(m, prediction):
    """_split_and_score of three rows whose every prediction is `prediction`."""
    def score(rows):
        return np.tile([0.2, 0.8], (len(rows), 1)), np.array([prediction] * len(rows), dtype=object)
    return m._split_and_score(score, pd.DataFrame({"a": [1.0, 2.0, 3.0]}), 2, False)


def scored_with_column(name):
    """_split_and_score of a frame whose column is `name`, by a score
    function that writes out its column names (as a model checking its
    feature names does)."""
    frame = pd.DataFrame({"a": [1.0, 2.0]})
    frame.columns = pd.Index([name], dtype=object)
    return DriftDetectionModel("y", ["a"])._split_and_score(
        lambda rows: [str(c) for c in rows.columns], frame, 2, False)


def predicted_with(label):
    """_predict of a model whose second probability column holds `label`."""
    m = DriftDetectionModel("y", ["a"])
    m.training_labels = np.array([0, 1])
    m.predicted_labels = [0, label]
    m.categorical_columns, m.categorical_map = [], {}
    return m._predict(pd.DataFrame({"a": [1.0, 2.0], "p": [[0.2, 0.8], [0.6, 0.4]]}), "p")


def predicted_category(value):
    """_predict of a row whose categorical feature holds a value training never saw."""
    m = DriftDetectionModel("y", ["a", "c"])
    m.training_labels = np.array([0, 1])
    m.predicted_labels = [0, 1]
    m.categorical_columns, m.categorical_map = ["c"], {"c": np.array(["x", "y"], dtype=object)}
    return m._predict(pd.DataFrame({"a": [1.0, 2.0], "c": pd.Series(["x", value], dtype=object),
                                    "p": [[0.2, 0.8], [0.6, 0.4]]}), "p")


def named_category(name):
    """generate with a categorical feature named `name`, then _predict of a
    row whose value there is `name` itself, which training never saw."""
    frame = pd.DataFrame({"a": np.arange(40) % 7 * 1.0, "c": ["x", "y"] * 20, "y": [0, 0, 1, 1] * 10})
    frame.columns = pd.Index(["a", name, "y"], dtype=object)  # pandas' inference refuses the name

    def score(rows):
        p = (rows["a"].to_numpy() > 3).astype(float)
        return np.column_stack([1 - p, p]), p.astype(int)
    m = DriftDetectionModel("y", ["a", name], [name])
    m.generate(score, frame, optimise=False, progress_bar=False)
    rows = frame.drop(columns="y").head(2)
    rows[name] = pd.Series(["x", name], index=rows.index, dtype=object)
    rows["p"] = [[0.2, 0.8], [0.6, 0.4]]
    return m._predict(rows, "p")


def archived(**given):
    """create_model_tar of the given properties and constraints."""
    import tempfile

    with tempfile.TemporaryDirectory() as where:
        DriftDetectionModel.create_model_tar(None, given.get("constraints"),
                                             given.get("properties"), where, "m.tar.gz")


def unified(bucket_columns=("x_buckets",), pairs=(("c", "d"),)):
    """A one-pass partition of a few rows."""
    rows = [("a", 1, 0.5, 0.0), ("b", 2, 1.5, 1.0)] * 3
    learner = UnifiedConstraintLearner(
        columns=["c", "d", "x"] + list(bucket_columns), bucket_columns=list(bucket_columns),
        buckets={"x": [(0, 1), (1, 2)]}, categorical_columns=["c", "d"],
        categorical_categories={"c": ["a", "b"], "d": [1, 2]},
        numerical_range_columns=[DataColumn("x", ColumnType.NUMERIC_CONTINUOUS)],
        catcat_distribution_columns=list(pairs))
    return list(learner(iter(rows)))


def counterfactual(features):
    model = SimpleNamespace(transaction=SimpleNamespace(config=SimpleNamespace(
        features=["n", "c"], categorical_features=["c"])))
    search = SingleFeatureCf(model=model, base_values=np.zeros(2), categorical_counts={1: {"x": 2}},
                             standard_devs=np.ones(2), lower_bounds=np.array([[0, 0]]),
                             upper_bounds=np.array([[100, 100]]))
    return search.explain(np.array([1, "x"], dtype=object), "A", features)


NO_TEXT = "has no text form: Python writes out whole numbers of at most its digit limit"

# (entry point and argument, call with the value, what arrives, words of its text)
ENTRY_POINTS = [
    ("DriftDetectionModel._get_predicted_labels a prediction, text labels",
     lambda v: text_model("a", "b")._get_predicted_labels(PROBABILITIES, np.array([v, "a", "a"], dtype=object)),
     ValueError, ["the prediction ", NO_TEXT]),
    ("DriftDetectionModel._get_predicted_labels a training label",
     lambda v: text_model("a", v)._get_predicted_labels(PROBABILITIES, np.array(["a", "a", "a"], dtype=object)),
     ValueError, ["the label ", NO_TEXT]),
    ("DriftDetectionModel._split_and_score a training label",
     lambda v: scored(text_model(0, v), 0), ValueError, ["the label ", NO_TEXT]),
    ("DriftDetectionModel._split_and_score a prediction cast to text labels",
     lambda v: scored(text_model("a", "b"), v), Exception,
     ["The predictions output of score function is of type 'object' and can not be cast to "
      "training labels' type 'str'.", "the prediction ", NO_TEXT]),
    ("DriftDetectionModel._split_and_score a column's name, written out by the score function",
     lambda v: scored_with_column(v), ValueError,
     ["input_df: the column named ", NO_TEXT, "the score function failed writing it out"]),
    ("DriftDetectionModel._predict a categorical feature's value",
     predicted_category, ValueError, ["y contains previously unseen labels: ", "(column 'c')"]),
    ("DriftDetectionModel.generate and _predict a categorical feature's name and value",
     named_category, ValueError, ["y contains previously unseen labels: ", " (column "]),
    ("DriftDetectionModel._predict a predicted label",
     predicted_with, ValueError, ["predicted_labels: the label ", NO_TEXT]),
    ("DriftDetectionModel.create_model_tar a property",
     lambda v: archived(properties={"k": [1, v]}), ValueError, ["ddm_properties: a value ", NO_TEXT]),
    ("DriftDetectionModel.create_model_tar a property's key",
     lambda v: archived(properties={v: 1}), ValueError, ["ddm_properties: a key ", NO_TEXT]),
    ("DriftDetectionModel.create_model_tar a constraint value",
     lambda v: archived(constraints={"c": [{"min": v}]}), ValueError,
     ["constraints: a value ", NO_TEXT]),
    ("UnifiedConstraintLearner bucket_columns",
     lambda v: unified(bucket_columns=("x_buckets", v)), ValueError,
     ["bucket_columns: the name ", NO_TEXT]),
    ("UnifiedConstraintLearner catcat_distribution_columns",
     lambda v: unified(pairs=[("c", v)]), KeyError, ["columns: no entry "]),
    ("SingleFeatureCf.explain explanation_features",
     lambda v: counterfactual(["c", v]), ValueError, [" is not in list"]),
    ("DriftTrainer problem_type", lambda v: drift_trainer(problem_type=v), Exception,
     ["Drift detection is not supported for "]),
    ("DriftTrainer label_column", lambda v: drift_trainer(label_column=v), Exception,
     ["'label_column':", " missing in training data"]),
    ("DriftTrainer feature_columns", lambda v: drift_trainer(feature_columns=["a", v]), Exception,
     ["Feature columns missing in training data.Details:["]),
    ("DriftDetectionModel.generate batch_size",
     lambda v: model().generate(lambda rows: None, pd.DataFrame({"a": [1.0], "y": [0]}),
                                batch_size=-abs(v)),
     ValueError, ["The batch size must be a positive integer, not -"]),
    ("DriftDetectionModel._validate_score_probabilities expected rows",
     lambda v: model()._validate_score_probabilities(np.full((2, 2), 0.5), v),
     Exception, ["The shape of probabilities output of score function is (2, 2) but should be ("]),
    ("DriftDetectionModel._validate_score_predictions expected rows",
     lambda v: model()._validate_score_predictions(np.array([0, 1]), v),
     Exception, ["The shape of predictions output of score function is (2,) but should be ("]),
    ("IndirectBiasUtil.compute_correlated_attr_distribution fairness_attribute",
     lambda v: distribution(fairness_attribute=v), KeyError,
     ["fairness_attribute names columns that are not in the columns of data: "]),
    ("IndirectBiasUtil.compute_correlated_attr_distribution group of a text column",
     lambda v: distribution(group=v), ValueError, ["the group ", "has no text form"]),
    ("IndirectBiasUtil.compute_correlated_attr_distribution reversed range group",
     lambda v: distribution("age", reversed_range(v)), ZerinHalvoWarning,
     ["maj_min: the range [", "write it low bound first"]),
    ("IndirectBiasUtil.compute_correlated_attr_distribution inputs favourable_class",
     lambda v: distribution(inputs=dict(INPUTS, favourable_class=v)), TypeError,
     ["inputs['favourable_class'] must be a list of classes"]),
    ("IndirectBiasUtil.compute_correlated_attr_distribution inputs class_label",
     lambda v: distribution(inputs=dict(INPUTS, class_label=v)), KeyError,
     ["inputs['class_label'] names columns that are not in the columns of data: "]),
    ("IndirectBiasUtil.get_numerical_range range_str",
     lambda v: IndirectBiasUtil.get_numerical_range(v), ValueError,
     ["range_str ", "has no text form"]),
    ("IndirectBiasUtil.get_formatted_range range",
     lambda v: IndirectBiasUtil.get_formatted_range([1, v]), ValueError,
     ["range: the bound ", "has no text form"]),
    ("MappingUtil.get_indirect_majority_minority_for_categorical_attr majority",
     lambda v: MappingUtil.get_indirect_majority_minority_for_categorical_attr(
         CATEGORICAL, "p", ["x"], [v], []), ValueError, ["the group ", "has no text form"]),
    ("MappingUtil.get_indirect_majority_minority_for_categorical_attr protected_attribute",
     lambda v: MappingUtil.get_indirect_majority_minority_for_categorical_attr(
         CATEGORICAL, v, ["x"], ["a"], []), KeyError, ["protected_attribute names columns"]),
    ("MappingUtil.get_indirect_majority_minority_for_categorical_attr co_related_attributes",
     lambda v: MappingUtil.get_indirect_majority_minority_for_categorical_attr(
         CATEGORICAL, "p", [v], ["a"], []), KeyError, ["co_related_attributes names columns"]),
    ("MappingUtil.get_indirect_majority_minority_for_numerical_attr majority",
     lambda v: MappingUtil.get_indirect_majority_minority_for_numerical_attr(
         NUMERICAL, "age", ["c"], [v], []), TypeError,
     ["majority: item 0 must be a range [low, high]; got "]),
    ("MappingUtil.get_indirect_majority_minority_for_numerical_attr bare bounds",
     lambda v: MappingUtil.get_indirect_majority_minority_for_numerical_attr(
         NUMERICAL, "age", ["c"], [v, 1], []), TypeError,
     ["majority: item 0 must be a range [low, high]; got ", "(for the one range from "]),
    ("MappingUtil.get_indirect_majority_minority_for_numerical_attr reversed range",
     lambda v: MappingUtil.get_indirect_majority_minority_for_numerical_attr(
         NUMERICAL, "age", ["c"], [reversed_range(v)], []), ZerinHalvoWarning,
     ["majority: the range [", "write it low bound first"]),
    ("CoRelationsUtil.find_co_related_attributes target",
     lambda v: CoRelationsUtil.find_co_related_attributes(CORRELATED, "g", v), ValueError,
     ["target names columns that are not in the columns of dataset: "]),
    ("CoRelationsUtil.find_co_related_attributes protected_attribute",
     lambda v: CoRelationsUtil.find_co_related_attributes(CORRELATED, v, "t"), KeyError,
     ["protected_attribute names columns that are not in the columns of dataset: "]),
    ("NumericRangeConstraint.check_violations id, payload of text",
     lambda v: check(online(NumericRangeConstraint, id=v),
                     pd.DataFrame({"x": ["a"], "scoring_id": [0]})), TypeError,
     ["compares payload column 'x' with numbers, but it holds text"]),
    ("NumericDistributionConstraint.check_violations id, column without values",
     lambda v: check(online(NumericDistributionConstraint, id=v),
                     pd.DataFrame({"x": [np.nan], "scoring_id": [0]})), ZerinHalvoWarning,
     ["payload column 'x' holds no value in any of its 1 rows: constraint "]),
    ("NumericRangeConstraint.check_violations id, payload without its column",
     lambda v: check(online(NumericRangeConstraint, id=v),
                     pd.DataFrame({"y": [50.0], "scoring_id": [0]})), KeyError,
     ["names columns that are not in the payload: 'x'"]),
    ("CategoricalDistributionConstraint.check_violations a stored category",
     lambda v: categories({v: 7}, ["x"]), ValueError,
     ["the value matched by its text ", "has no text form"]),
    ("CategoricalDistributionConstraint.check_violations a payload value",
     lambda v: categories({"1": 7}, ["1", v]), ValueError,
     ["the value matched by its text ", "has no text form"]),
    ("LimeTabularExplainer.explain cat_cols_encoding_map key",
     lambda v: lime_explain(v), ValueError,
     ["cat_cols_encoding_map: the key ", "names no feature"]),
]

FORMS = [pytest.param(HUGE, id="huge"), pytest.param(-7 * HUGE, id="negative"),
         pytest.param(Whole(HUGE), id="int subclass")]


def outcome(call, value):
    """The text of what `call(value)` raises or warns of our own; the
    warnings are recorded, never shown."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        try:
            call(value)
        except Exception as e:  # noqa: BLE001 - the table names the class
            return e, str(e)
    ours = [w for w in seen if issubclass(w.category, ZerinHalvoWarning)]
    return (ours[0].category, str(ours[0].message)) if ours else (None, None)


@pytest.mark.parametrize("value", FORMS)
@pytest.mark.parametrize("where, call, arrives, words", ENTRY_POINTS,
                         ids=[case[0] for case in ENTRY_POINTS])
def test_our_refusal_or_warning_arrives_with_the_value_shortened(where, call, arrives, words,
                                                                 value):
    if where.endswith("cast to text labels") and type(value) is Whole:
        pytest.skip("numpy refuses to cast an int subclass to text with a TypeError of its own, "
                    "which passes on as it stands")
    got, text = outcome(call, value)
    assert text is not None, "neither refused nor warned"
    assert LIMIT not in text, text
    if isinstance(got, BaseException):
        assert isinstance(got, arrives), (type(got), text)
        for linked in (got.__cause__, got.__context__):
            assert LIMIT not in str(linked or ""), linked
        # what the value has no text form for may be told by the error's cause
        text += " " + str(got.__cause__ or got.__context__ or "")
    else:
        assert got is arrives, text
    for word in words:
        assert word in text, (word, text)
    assert "(5001 digits)" in text, text


@pytest.mark.parametrize("call", [
    lambda v: MappingUtil.get_indirect_majority_minority_for_categorical_attr(
        CATEGORICAL, "p", ["x"], v, []),
    lambda v: model().generate(lambda rows: None, pd.DataFrame({"a": [1.0], "y": [0]}),
                               batch_size=-v),
    lambda v: IndirectBiasUtil.get_numerical_range(v),
    lambda v: text_model("a", "b")._get_predicted_labels(
        PROBABILITIES, np.array([v, "a", "a"] + [None], dtype=object)[:3]),
    lambda v: archived(properties={"k": [1, int(v[0])]}),
    lambda v: counterfactual(["c", v]),
], ids=["majority", "batch_size", "range_str", "predictions", "archive", "explanation_features"])
def test_a_numpy_object_array_holding_one(call):
    held = np.array([HUGE], dtype=object)
    got, text = outcome(call, held)
    assert isinstance(got, Exception) and LIMIT not in text, text
    assert LIMIT not in str(got.__context__ or "")
    assert "(5001 digits)" in text or "a numpy.ndarray holding a whole number too long" in text


NAME_WRITERS = {
    "str": lambda rows: [str(c) for c in rows.columns],
    "f-string": lambda rows: [f"{c}" for c in rows.columns],
    "format": lambda rows: ["{:d}".format(c) for c in rows.columns],
    "printf": lambda rows: ["%d" % c for c in rows.columns],
    "json": lambda rows: json.dumps([int(c) for c in rows.columns]),
    "csv": lambda rows: rows.to_csv(),
    "index astype": lambda rows: rows.columns.astype(str),  # pandas wraps it as a TypeError
    "frame repr": repr,  # pandas reads the label as a float: OverflowError
    "frame str": str,
}
LABEL_WORDS = {"frame repr": "is a whole number past float64's range, which pandas cannot write out",
               "frame str": "is a whole number past float64's range, which pandas cannot write out"}


@pytest.mark.parametrize("writer", list(NAME_WRITERS))
def test_split_and_score_names_a_column_the_score_function_cannot_write_out(writer):
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0]})
    frame.columns = pd.Index([10 ** 5000], dtype=object)
    m = DriftDetectionModel("y", ["a"])
    m.training_labels = np.array([0, 1])
    for _ in range(2):
        with pytest.raises(ValueError) as refused:
            m._split_and_score(NAME_WRITERS[writer], frame, 2, False)
        assert str(refused.value) == (
            "input_df: the column named 10000000…00000000 (5001 digits) "
            + LABEL_WORDS.get(writer, "has no text form: Python writes out whole numbers of at most its "
                                      "digit limit (4300 digits by default, sys.set_int_max_str_digits)")
            + "; the score function failed writing it out: rename the column")

    def score(rows):  # a score function that does not write the name out is served
        return np.tile([0.2, 0.8], (len(rows), 1)), np.array([1] * len(rows))
    probabilities, predictions = m._split_and_score(score, frame, 2, False)
    assert probabilities.shape == (3, 2) and list(predictions) == [1, 1, 1]


def test_a_value_within_the_limit_is_written_in_full():
    """The shortened form is for values past the limit only: below it the
    message holds the value's own repr, every digit."""
    value = 10 ** 4299
    with pytest.raises(ValueError) as raised:
        model().generate(lambda rows: None, pd.DataFrame({"a": [1.0], "y": [0]}),
                         batch_size=-value)
    assert str(raised.value) == "The batch size must be a positive integer, not -{}.".format(value)


@pytest.mark.parametrize("value", FORMS[:2] + [pytest.param(np.array([-HUGE], dtype=object), id="object array")])
def test_a_column_skipped_for_too_few_bins_writes_the_limit_shortened(value, caplog):
    """A histogram that no max_bins_for_range_constraint below zero admits
    skips the column; the reason and the log lines write the limit as a
    message writes it."""
    column = DataColumn("x", ColumnType.NUMERIC_CONTINUOUS)
    column.summary = pd.Series({"count": 100.0, "mean": 50.0, "stddev": 10.0, "min": 0.0,
                                "25%": 20.0, "50%": 50.0, "75%": 80.0, "max": 100.0, "1%": 2.0,
                                "99%": 96.0, "bin_width": 4.0, "bins": 25.0})
    column.is_integer = False
    limit = -abs(value) if not isinstance(value, np.ndarray) else value
    with caplog.at_level("INFO"):
        column.set_numeric_stats(limit, 0.01)
    assert column.skip_learning is True
    assert column.skip_learning_reason.startswith("Total bins[24] are more than the specified limit[")
    assert ("(5001 digits)]" in column.skip_learning_reason
            or "too long to write out]" in column.skip_learning_reason)
    assert any("bins >" in r.getMessage() and "limit" in r.getMessage() for r in caplog.records)
    assert all(LIMIT not in r.getMessage() for r in caplog.records)


# The stand-ins give the library's refusals in the library's words: each
# text compared with the native one for the same value.
@pytest.mark.parametrize("value", ["no", "", "False", "a\udc80", "x" * 50])
def test_the_stand_ins_refuse_a_text_flag_in_the_librarys_words(native, value):
    with pytest.raises(TypeError) as library:
        native.warnings.flag_truth(value, "discretize_continuous")
    assert str(text_flag_refusal("discretize_continuous", value)) == str(library.value)


@pytest.mark.parametrize("names, twice", [
    (["age", "city", "age"], "'age'"), ((1, 2.0, 3, 2), "2"),
    (["b", ["unhashable"], "a", "a", "b"], "'a'"),  # what is no set member is passed over
    ([HUGE, "x", HUGE], "10000000…00000000 (5001 digits)"), (["a", "b"], None), ([], None),
], ids=["texts", "numbers", "unhashable", "huge", "each-once", "empty"])
def test_the_stand_ins_refuse_a_name_listed_twice_in_the_librarys_words(native, names, twice):
    def refusal(check):
        try:
            check(names, "feature_columns")
        except ValueError as e:
            return str(e)
        return None

    library = refusal(native.arguments.require_each_column_once)
    assert refusal(require_each_column_once) == library
    assert library == (None if twice is None else
                       "feature_columns names the column {} more than once: list each column "
                       "once".format(twice))


def test_the_explain_configuration_stand_in_words_its_refusals_as_the_library():
    from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig as Config

    with pytest.raises(ValueError) as twice:
        Config(["age", "city", "age"])
    assert str(twice.value) == str(repeated_column_refusal("feature_columns", "age"))
    with pytest.raises(TypeError) as flag:
        Config(["age"], sample_around_instance="False")
    assert str(flag.value) == str(text_flag_refusal("sample_around_instance", "False"))
