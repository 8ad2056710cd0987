"""A caller's value in a message: every refusal and warning writes it one way
(zh::message_repr in the native layer, `shown` in the stand-ins), repr() as
Python writes it, but a whole number past the interpreter's digit limit (4300
digits by default), whose repr() and str() fail, is shortened, so that the
message arrives instead of Python's bare "Exceeds the limit"."""
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.tivernon import NumericDistributionConstraint
from service.core.entity.calvesta import DriftDetectionModel
from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil
from service.runtime.indirect_bias.utils.iverlund import CoRelationsUtil
from service.runtime.indirect_bias.utils.jasperine import MappingUtil
from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
from zerin_halvo_utils.drift.nettlebry import DriftTrainer
from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig, TrainingStats
from zerin_halvo_utils.explainability.explainers.lime.fenmarsh import LimeTabularExplainer
from zerin_halvo_utils.standin_messages import shown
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


def test_forms_keep_references_and_pass_other_errors_on(forms):
    value = [HUGE, "x"]
    before = sys.getrefcount(value), sys.getrefcount(HUGE)
    for _ in range(200):
        forms.message_repr(value)
        forms.message_str(value)
    assert (sys.getrefcount(value), sys.getrefcount(HUGE)) == before
    # A text without a UTF-8 form is escaped, as repr escapes it.
    assert forms.message_repr("a\udc80") == "'a\\udc80'"

    class Broken:
        def __repr__(self):
            raise KeyError("mine")
        __str__ = __repr__

    for write in (forms.message_repr, forms.message_str):
        with pytest.raises(KeyError, match="mine"):
            write(Broken())


def test_data_str_refuses_what_has_no_text(forms):
    assert forms.data_str(12.5, "range_str") == "12.5"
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


def protected_frame():
    return pd.DataFrame({"sex": ["m"] * 8 + ["f"] * 2,
                         "age": [18, 25, 30, 40, 41, 55, 60, 70, 20, 22],
                         "income": [10.0, 30.0, 35.0, 40.0, 50.0, 60.0, 70.0, 80.0, 30.0, 45.0],
                         "y": [1, 0, 1, 1, 0, 0, 1, 1, 0, 1]})


INPUTS = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}
INCOME = [{"feature": "income", "values": [{"feature_value": [30, 40]}]}]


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


# (entry point and argument, call with the value, what arrives, words of its text)
ENTRY_POINTS = [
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
    got, text = outcome(call, value)
    assert text is not None, "neither refused nor warned"
    assert LIMIT not in text, text
    if isinstance(got, BaseException):
        assert isinstance(got, arrives), (type(got), text)
        assert LIMIT not in str(got.__cause__ or "")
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
], ids=["majority", "batch_size", "range_str"])
def test_a_numpy_object_array_holding_one(call):
    held = np.array([HUGE], dtype=object)
    got, text = outcome(call, held)
    assert isinstance(got, (TypeError, ValueError)) and LIMIT not in text, text
    assert "(5001 digits)" in text or "a numpy.ndarray holding a whole number too long" in text


def test_a_value_within_the_limit_is_written_in_full():
    """The shortened form is for values past the limit only: below it the
    message holds the value's own repr, every digit."""
    value = 10 ** 4299
    with pytest.raises(ValueError) as raised:
        model().generate(lambda rows: None, pd.DataFrame({"a": [1.0], "y": [0]}),
                         batch_size=-value)
    assert str(raised.value) == "The batch size must be a positive integer, not -{}.".format(value)
