"""The pandas and online entry points refuse a caller's common mistakes before
they start work, with a message naming the argument or column, what was
expected and what was given; the exception types stay those the callers
catch (KeyError for a missing name, TypeError for a wrong kind of thing,
ValueError for a wrong value)."""
import datetime as dt
import warnings

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.manager import DataConstraintMgr
from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.sallowmere import CategoricalDistributionConstraint as OnlineCD
from service.core.constraints.tivernon import NumericDistributionConstraint
from service.core.entity.calvesta import DriftDetectionModel
from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil
from service.runtime.indirect_bias.utils.iverlund import CoRelationsUtil
from service.runtime.indirect_bias.utils.jasperine import MappingUtil
from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
from zerin_halvo_utils.drift.batch.constraints.mirrowen import CatCatDistributionConstraint
from zerin_halvo_utils.drift.batch.constraints.sallowmere import (
    CategoricalDistributionConstraint)
from zerin_halvo_utils.drift.nettlebry import DriftTrainer, DriftTrainerArgumentError
from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig, TrainingStats
from zerin_halvo_utils.explainability.explainers.contrastive.dornwick import (
    ContrastiveTabularExplainer)
from zerin_halvo_utils.explainability.explainers.explainer import Explainer
from zerin_halvo_utils.explainability.explainers.lime.fenmarsh import LimeTabularExplainer
from zerin_halvo_utils.warnings import ZerinHalvoWarning

from zerin_halvo_utils.warnings import ZerinHalvoWarning

from helpers import refused as refused_as

RANGE_ID = "catnum_range_constraint_5274e32cda2c"


def refused(call, error, *words):
    """Runs `call`, which must raise exactly `error` with every one of `words`
    in its message."""
    return refused_as(call, error, *words, exact=True)


# --------------------------------------------------------------------------- batch checks


def batch_range():
    c = CategoricalNumericRangeConstraint()
    c.from_json({"id": RANGE_ID, "kind": "two_column", "columns": ["city", "income"],
                 "content": {"source_column": "city", "target_column": "income",
                             "ranges": {"east": [{"min": 0, "max": 10, "count": 3}]}}})
    return c


def batch_categories():
    c = CategoricalDistributionConstraint()
    c.from_json({"id": "cd1", "kind": "single_column", "columns": ["city"],
                 "content": {"frequency_distribution": {"east": 3}}})
    return c


def batch_pairs():
    c = CatCatDistributionConstraint()
    c.from_json({"id": "cc1", "kind": "two_column", "columns": ["city", "size"],
                 "content": {"source_column": "city", "target_column": "size",
                             "rare_combinations": [{"source_value": "east",
                                                    "target_values": ["S"]}]}})
    return c


PAYLOAD = {"city": ["east", "east"], "size": ["S", "M"], "income": [1.0, 50.0]}


def named_past_floats(**values):
    """A payload of one row of `values` and a column named by a whole number
    past float64's range (pandas' own inference of such names overflows)."""
    names = pd.Index([10 ** 400, *values], dtype=object)
    return pd.DataFrame([[1.0, *values.values()]], columns=names)


@pytest.mark.parametrize("make, payload, result, error, words", [
    # a payload without a learned feature: the missing column and the close one
    (batch_range, {"city": ["east"], "Income": [1.0]}, {RANGE_ID: [False]}, KeyError,
     [RANGE_ID, "not in the payload", "'income' (did you mean 'Income'?)"]),
    (batch_pairs, {"city": ["east"]}, {"cc1": [False]}, KeyError, ["'cc1'", "'size'"]),
    (batch_categories, named_past_floats(), {"cd1": [0]}, KeyError,
     ["'cd1' names columns that are not in the payload: 'city'"]),
    # text where numbers were learned: the column, the constraint and the text
    (batch_range, {"city": ["east", "east"], "income": [1.0, "high"]}, {RANGE_ID: [0, 0]},
     TypeError, [RANGE_ID, "payload column 'income'", "'high' at position 1"]),
    # a result frame without the column of a two-column constraint
    (batch_range, PAYLOAD, {}, KeyError,
     [f"result_df has no column '{RANGE_ID}'", "create it first"]),
    (batch_pairs, PAYLOAD, {"other": [0, 0]}, KeyError, ["no column 'cc1'", "create it first"]),
    # ... or of a single-column one when no row is left to create it
    (batch_categories, {"city": [None]}, {}, KeyError, ["no column 'cd1'", "create it first"]),
    (batch_categories, [["east"]], {"cd1": [0]}, TypeError, ["payload must be a pandas DataFrame"]),
    (batch_pairs, PAYLOAD, None, TypeError, ["result_df must be a pandas DataFrame, not NoneType"]),
])
def test_batch_violation_checks(make, payload, result, error, words):
    if isinstance(payload, dict):
        payload = pd.DataFrame(payload)
    rows = len(payload) if isinstance(payload, pd.DataFrame) else 1
    result_df = None if result is None else pd.DataFrame(result, index=range(rows))
    before = None if result_df is None else result_df.copy()
    refused(lambda: make().check_violations(payload, result_df), error, *words)
    if result_df is not None:  # nothing was written
        pd.testing.assert_frame_equal(result_df, before)


def test_the_single_column_kind_still_creates_its_result_column():
    result = pd.DataFrame(index=[0, 1])
    batch_categories().check_violations(pd.DataFrame({"city": ["east", "west"]}), result)
    assert result["cd1"].tolist() == [0, 1]


def batch_numeric_range():
    from zerin_halvo_utils.drift.batch.constraints.rostabel import NumericRangeConstraint as Batch
    c = Batch()
    c.from_json({"id": "nr1", "kind": "single_column", "columns": ["income"],
                 "content": {"ranges": {"0": 4, "10": 4}}})
    return c


# Each kind with a payload whose row 7 breaks it (its row 1 does not).
BATCH_KINDS = {
    "categorical distribution": (batch_categories, {"city": ["east", "east", "west"]}),
    "categorical-numeric range": (batch_range, {"city": ["east", "east", "east"],
                                                "income": [1.0, 2.0, 50.0]}),
    "categorical-categorical": (batch_pairs, {"city": ["east", "east", "east"],
                                              "size": ["M", "M", "S"]}),
    "numeric range": (batch_numeric_range, {"income": [1.0, 2.0, 50.0]}),
}


@pytest.mark.parametrize("kind", BATCH_KINDS)
def test_a_result_frame_labelled_otherwise_is_taken_alike_by_every_kind(kind):
    make, columns = BATCH_KINDS[kind]
    payload = pd.DataFrame(columns, index=[0, 1, 7])
    c = make()
    # sharing some labels: told before any write, then each payload row's flag
    # on the row of its label; the payload row without a result row gives none
    result = pd.DataFrame({c.id: [False, False, False]}, index=[0, 1, 2])
    with pytest.warns(ZerinHalvoWarning, match="1 of its 3 rows has no payload row, and 1 of "
                                                "the 3 payload rows has no result_df row"):
        c.check_violations(payload, result)
    assert result[c.id].tolist()[:2] == [0, 0] and result[c.id].dtype == "int64"
    # sharing none: refused before any write, in the same words for every kind
    result = pd.DataFrame({c.id: [True, False, True]}, index=[10, 11, 12])
    before = result.copy()
    refused(lambda: c.check_violations(payload, result), KeyError,
            "result_df shares no row label with the payload (payload: 0, 1, 7; "
            "result_df: 10, 11, 12)")
    pd.testing.assert_frame_equal(result, before)


# --------------------------------------------------------------------------- online checks


def online(kind, columns, content, cid):
    c = kind()
    c.from_json({"id": cid, "kind": "two_column" if len(columns) == 2 else "single_column",
                 "columns": columns, "content": content})
    return c


DIST = {"name": "norm", "parameters": [0.0, 1.0], "p_value": 0.5, "lower": -3.0, "upper": 3.0}
RANGES = {"ranges": [{"min": 0, "max": 10}]}
PELLARDINE = {"source_column": "s", "target_column": "t", "distribution": {"a": DIST}}


@pytest.mark.parametrize("make, payload, error, words", [
    (lambda: online(NumericRangeConstraint, ["income"], RANGES, "r1"),
     {"incme": [1.0]}, KeyError, ["constraint 'r1'", "'income' (did you mean 'incme'?)"]),
    (lambda: online(NumericRangeConstraint, ["income"], RANGES, "r1"),
     named_past_floats(scoring_id=0), KeyError, ["'r1' names columns that are not in the payload: 'income'"]),
    (lambda: online(NumericRangeConstraint, ["income"], RANGES, "r1"),
     {"income": [1.0, "12"]}, TypeError, ["constraint 'r1'", "'income'", "'12' at position 1"]),
    (lambda: online(NumericDistributionConstraint, ["x"], {"distribution": DIST}, "d1"),
     {"x": np.array(["1.5"], dtype=object)}, TypeError, ["constraint 'd1'", "column 'x'"]),
    # the target of a two-column check is named when a stored key selects rows
    (lambda: online(CategoricalNumericDistributionConstraint, ["s", "t"], PELLARDINE, "p1"),
     {"s": ["a"], "T": [1.0]}, KeyError, ["constraint 'p1'", "'t' (did you mean 'T'?)"]),
    (lambda: online(CategoricalNumericDistributionConstraint, ["s", "t"], PELLARDINE, "p1"),
     named_past_floats(s="a", scoring_id=0), KeyError, ["'p1' names columns that are not in the payload: 't'"]),
    (lambda: online(CategoricalNumericDistributionConstraint, ["s", "t"], PELLARDINE, "p1"),
     [["a", 1.0]], TypeError, ["payload must be a pandas DataFrame or a mapping of columns"]),
])
def test_online_kind_checks(make, payload, error, words):
    if isinstance(payload, dict):
        payload = pd.DataFrame({**payload, "scoring_id": range(len(next(iter(payload.values()))))})
    result = pd.DataFrame({"scoring_id": [0, 1]})
    refused(lambda: make()._check_violations(payload, result), error, *words)
    assert list(result.columns) == ["scoring_id"]


def test_a_constraint_set_read_from_its_text_says_to_parse_it():
    refused(lambda: DataConstraintSet().from_json('{"version": "0.04"}'), AttributeError,
            "json_obj must be the constraint set's JSON as a dictionary; got str",
            "json.loads")


def test_the_online_template_names_a_missing_column():
    c = online(OnlineCD, ["city"], {"frequency_distribution": {"east": 1}}, "oc1")
    payload = pd.DataFrame({"City": ["east"], "scoring_id": [0]})
    refused(lambda: c.check_violations(payload, pd.DataFrame({"scoring_id": [0]})), KeyError,
            "constraint 'oc1'", "'city' (did you mean 'City'?)")


# --------------------------------------------------------------------------- drift trainer


def training_frame(n=60):
    rng = np.random.default_rng(4)
    return pd.DataFrame({"income": rng.normal(50, 10, n), "region": rng.choice(["east", "west"], n),
                         "age": rng.integers(18, 70, n), "y": rng.integers(0, 2, n)})


def drift_input(**changes):
    base = {"problem_type": "binary", "label_column": "y",
            "feature_columns": ["income", "region", "age"], "categorical_columns": ["region"]}
    base.update(changes)
    return base


def probabilities_only(rows):
    return np.full((len(rows), 2), 0.5)


def pair(rows):
    return np.full((len(rows), 2), 0.5), np.zeros(len(rows), dtype=int)


class SparkLike:
    """Stands for a Spark frame: a class of another library named DataFrame."""


SparkLike.__name__ = SparkLike.__qualname__ = "DataFrame"
SparkLike.__module__ = "pyspark.sql.dataframe"


@pytest.mark.parametrize("frame, given, error, words", [
    # a TypeError, and the AttributeError these arguments always raised
    (SparkLike(), drift_input(), DriftTrainerArgumentError,
     ["training_dataframe must be a pandas DataFrame; got pyspark.sql.dataframe.DataFrame"]),
    (training_frame(), [("problem_type", "binary")], DriftTrainerArgumentError,
     ["drift_detection_input must be a dictionary", "got list"]),
    (training_frame(), drift_input(label_column="Y"), Exception,
     ["'label_column':Y missing in training data (did you mean 'y'?)"]),
    (training_frame(), drift_input(feature_columns=["incme", "region"]), Exception,
     ["Feature columns missing in training data.Details:['incme']; "
      "'incme' (did you mean 'income'?)"]),
])
def test_drift_trainer_setup(frame, given, error, words):
    refused(lambda: DriftTrainer(frame, given), error, *words)


@pytest.mark.parametrize("method, arguments, error, words", [
    ("learn_constraints", {"two_column_learner_limit": "200"}, TypeError,
     ["'two_column_learner_limit' must be a number, not str"]),
    ("learn_constraints", {"user_overrides": ["income"]}, TypeError,
     ["user_overrides item 0 must be a dictionary", "got str"]),
    # compared only after training: refused before any scoring
    ("generate_calvesta", {"score": pair, "ddm_quality_check_threshold": "0.3"}, TypeError,
     ["'ddm_quality_check_threshold' must be a number, not str"]),
    ("generate_calvesta", {"score": "model"}, TypeError,
     ["score must be a function that takes a DataFrame", "got str"]),
])
def test_drift_trainer_arguments(method, arguments, error, words, capsys):
    """Refused before any work: with progress on, nothing is reported (the
    manager reports each constraint it learns on stderr, the drift model each
    batch it scores on stdout, a terminal or not), no constraint is kept and
    the scoring function is not called."""
    score = arguments.get("score")
    if callable(score):
        arguments = dict(arguments, score=Scoring(score))
    trainer = DriftTrainer(training_frame(), drift_input())
    refused(lambda: getattr(trainer, method)(progress_bar=True, **arguments), error, *words)
    assert trainer.constraints is None
    assert capsys.readouterr() == ("", "")
    if callable(score):
        assert arguments["score"].calls == 0


def test_drift_trainer_work_is_reported(capsys):
    """What the refusals above are told apart from: the same calls with
    right arguments learn and score, and report it."""
    trainer = DriftTrainer(training_frame(), drift_input())
    trainer.learn_constraints(progress_bar=True)
    assert trainer.constraints is not None and "Learning constraints" in capsys.readouterr().err
    score = Scoring(pair)
    with pytest.warns(ZerinHalvoWarning, match="rest on only"):
        trainer.generate_calvesta(score, optimise=False, progress_bar=True)
    assert score.calls > 0 and "Scoring training dataframe" in capsys.readouterr().out


class Scoring:
    """A scoring function that records whether it ran."""

    def __init__(self, result):
        self.result, self.calls = result, 0

    def __call__(self, rows):
        self.calls += 1
        return self.result(rows)


@pytest.mark.parametrize("categorical, frame, score, error, words, scored", [
    # a text feature left out of the categorical columns: nothing is scored
    ([], training_frame(), pair, ValueError,
     ["feature column 'region'", "'east'", "not among categorical_columns"], False),
    (["region"], training_frame().rename(columns={"age": "Age"}), pair, KeyError,
     ["'age' (did you mean 'Age'?)", "input_df"], False),
    (["region"], training_frame().to_dict("list"), pair, TypeError,
     ["input_df must be a pandas DataFrame; got dict"], False),
    # a scoring function that returns one array, refused where first read
    (["region"], training_frame(), probabilities_only, ValueError,
     ["must return a pair (probabilities, predictions)",
      "it returned one numpy.ndarray of shape (48, 2)"], True),
])
def test_drift_model_training(categorical, frame, score, error, words, scored):
    model = DriftDetectionModel("y", ["income", "region", "age"], categorical)
    scoring = Scoring(score)
    refused(lambda: model.generate(scoring, frame, False, None, False), error, *words)
    assert (scoring.calls > 0) is scored


@pytest.mark.parametrize("held, make", [
    ("intervals", lambda age: pd.cut(age, bins=[0, 30, 50, 100])),
    ("complex numbers", lambda age: age + 1j),
    ("times of day", lambda age: age.map(lambda a: dt.time(a % 24))),
])
def test_drift_model_refuses_a_feature_of_what_is_no_number_in_our_words(held, make):
    """Before any scoring: the column, what it holds and a cast the next
    training takes."""
    frame = training_frame()
    given = frame.assign(age=make(frame.age))
    model = DriftDetectionModel("y", ["income", "region", "age"], ["region"])
    scoring = Scoring(pair)
    error = refused(lambda: model.generate(scoring, given, False, None, False), TypeError,
                    "feature column 'age' ({}) holds {}, but the drift detection model learns "
                    "from the numbers of a feature that categorical_columns does not list: cast "
                    "it first: input_df['age'] = ".format(given.age.dtype, held))
    assert scoring.calls == 0
    scope = {"input_df": given.copy(), "pandas": pd}
    exec(str(error).split("cast it first: ", 1)[1], scope)
    with pytest.warns(ZerinHalvoWarning, match="held-out rows"):  # a small frame
        model.generate(scoring, scope["input_df"], False, None, False)  # taken
    assert scoring.calls > 0


def test_drift_model_prediction_names_a_missing_column():
    model = DriftDetectionModel("y", ["income", "region", "age"], ["region"])
    with pytest.warns(ZerinHalvoWarning, match="rest on only"):
        model.generate(pair, training_frame(), False, None, False)
    rows = training_frame(5).drop(columns="y").assign(probs=[[0.5, 0.5]] * 5)
    refused(lambda: model._predict(rows, "prob"), KeyError,
            "probability_column_name", "'prob' (did you mean 'probs'?)")
    refused(lambda: model._predict(rows.drop(columns="age"), "probs"), KeyError, "'age'")


def test_the_trainer_reaches_the_model_check_before_scoring():
    trainer = DriftTrainer(training_frame(), drift_input(categorical_columns=None))
    scoring = Scoring(pair)
    refused(lambda: trainer.generate_calvesta(scoring, optimise=False, progress_bar=False),
            ValueError, "feature column 'region'", "categorical_columns")
    assert scoring.calls == 0


# --------------------------------------------------------------------------- online learning


NATIVE_ONLINE_KINDS = (NumericRangeConstraint, NumericDistributionConstraint,
                       CategoricalNumericDistributionConstraint)


@pytest.mark.parametrize("missing", [
    np.full(80, np.nan), pd.Series([pd.NA] * 80, dtype="Int64"),
    pd.Series([pd.NA] * 80, dtype="Float64"), pd.Series([None] * 80, dtype=object)])
def test_an_all_missing_column_learns_nothing_online(missing):
    frame = training_frame(80).assign(m=missing)
    features = ["income", "region", "age", "m"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        learned = DataConstraintMgr().learn_constraints(frame, features, ["region"], False)
        without = DataConstraintMgr().learn_constraints(frame.drop(columns="m"), features[:3],
                                                        ["region"], False)
    assert not [c for c in learned.constraints.values() if "m" in c.columns]
    assert {k: c.to_json() for k, c in learned.constraints.items()} == {
        k: c.to_json() for k, c in without.constraints.items()}
    payload = frame.head(10).assign(m=1.0, scoring_id=range(10))
    result = pd.DataFrame({"scoring_id": range(10)})
    for c in learned.constraints.values():
        if isinstance(c, NATIVE_ONLINE_KINDS):
            c.check_violations(payload, result)
    assert not result.drop(columns="scoring_id").any().any()


# --------------------------------------------------------------------------- explanations


def small_stats_frame(n=120):
    rng = np.random.RandomState(0)
    df = pd.DataFrame({"age": rng.randint(18, 70, n).astype(float),
                       "income": rng.normal(50, 10, n).round(2),
                       "city": rng.choice(["north", "south", "east"], n)})
    return df.assign(label=((df.age > 40) ^ (df.city == "south")).astype(int))


@pytest.mark.parametrize("features, categorical, label, error, words", [
    (["age", "incme", "city"], ["city"], "label", KeyError,
     ["feature_columns", "'incme' (did you mean 'income'?)"]),
    (["age", "income", "city"], ["city"], "lable", KeyError,
     ["label_column", "'lable' (did you mean 'label'?)"]),
    (["age", "income", "city"], ["cty"], "label", KeyError,
     ["categorical_columns", "'cty' (did you mean 'city'?)"]),
    (["age", "income", "city"], [], "label", ValueError,
     ["feature column 'city' holds text ('south' at position 0) but is not among "
      "categorical_columns"]),
])
def test_training_statistics(features, categorical, label, error, words):
    refused(lambda: TrainingStats.from_frame(small_stats_frame(), features, categorical, label),
            error, *words)


@pytest.fixture(scope="module")
def request_parts():
    df = small_stats_frame()
    stats = TrainingStats.from_frame(df, ["age", "income", "city"], ["city"], "label")
    rows = df.iloc[[1, 2]].drop(columns="label")
    rows["prediction"] = [0, 1]
    rows["probability"] = [[0.6, 0.4], [0.3, 0.7]]
    return stats, rows


def explain_with(explainer, features, categorical, drop=(), with_stats=True):
    def run(parts):
        stats, rows = parts
        cfg = ExplainConfig(features, categorical, training_stats=stats if with_stats else None,
                            perturbations_count=20)
        built = explainer(cfg)
        return built.explain(rows.drop(columns=list(drop)), lambda frame: None)
    return run


@pytest.mark.parametrize("run, error, words", [
    (explain_with(Explainer, ["age", "incme", "city"], ["city"]), KeyError,
     ["explain_config names columns that are not in the columns of data_rows",
      "'incme' (did you mean 'income'?)"]),
    (explain_with(LimeTabularExplainer, ["age", "income", "city"], ["city"], ["prediction"]),
     KeyError, ["data_rows", "'prediction'"]),
    (explain_with(ContrastiveTabularExplainer, ["age", "income", "city"], ["city"],
                  ["probability"]), KeyError, ["data_rows", "'probability'"]),
    (explain_with(ContrastiveTabularExplainer, ["age", "income", "city"], ["cty"]), KeyError,
     ["explain_config.categorical_columns", "'cty' (did you mean 'city'?)"]),
    (explain_with(LimeTabularExplainer, ["age", "income", "city"], ["city"], with_stats=False),
     ValueError, ["explain_config.training_stats is None", "TrainingStats.from_frame"]),
])
def test_explainers(run, error, words, request_parts):
    refused(lambda: run(request_parts), error, *words)


# --------------------------------------------------------------------------- indirect bias


def bias_frame(n=60):
    rng = np.random.default_rng(3)
    x1 = rng.normal(size=n)
    return pd.DataFrame({"age": rng.integers(18, 70, n), "t": rng.integers(0, 2, n),
                         "g": np.where(x1 > 0, "m", "f").astype(object),
                         "c": 3.0 * x1 + 0.1 * rng.normal(size=n)})


@pytest.mark.parametrize("call, error, words", [
    (lambda df: CoRelationsUtil.find_co_related_attributes(df, "agee", "t"), KeyError,
     ["protected_attribute", "'agee' (did you mean 'age'?)"]),
    (lambda df: CoRelationsUtil.find_co_related_attributes(df, "g", "tt"), ValueError,
     ["target", "'tt' (did you mean 't'?)"]),
    (lambda df: CoRelationsUtil.find_co_related_attributes([df], "g", "t"), TypeError,
     ["dataset"]),
    (lambda df: MappingUtil.get_indirect_majority_minority_for_categorical_attr(
        df, "gg", ["c"], ["m"], ["f"]), KeyError, ["protected_attribute", "(did you mean 'g'?)"]),
    (lambda df: MappingUtil.get_mapping_for_co_related_attributes(df, ["c", "cc"]), KeyError,
     ["co_related_attributes", "'cc' (did you mean 'c'?)"]),
    (lambda df: MappingUtil.get_bins_mapping(df, "c", bins_count="4"), TypeError,
     ["'bins_count' must be a number, not str"]),
    (lambda df: IndirectBiasUtil.get_distinct_attribute_values(df, "agee"), KeyError,
     ["attribute", "'agee' (did you mean 'age'?)"]),
    (lambda df: IndirectBiasUtil.get_distinct_attribute_values(df.to_dict("list"), "age"),
     TypeError, ["df must be a pandas DataFrame; got dict"]),
    (lambda df: IndirectBiasUtil.get_attr_value_disribution(df, "m", 1, "T", True, 10), KeyError,
     ["label_column", "'T' (did you mean 't'?)"]),
])
def test_online_indirect_bias(call, error, words):
    refused(lambda: call(bias_frame()), error, *words)


# Columns a step reads as numbers holding what is no number: what they hold
# in our words, and a cast the next call takes.
NO_NUMBERS = [
    ("periods", pd.Series(pd.period_range("2024-01", periods=6, freq="M"))),
    ("complex numbers", pd.Series([1 + 1j, 2j, 3 + 0j, 4j, 5 + 2j, 6j])),
    ("times of day", pd.Series([dt.time(h) for h in (1, 5, 9, 13, 17, 21)])),
    ("intervals", pd.cut(pd.Series([1, 3, 5, 7, 9, 11]), bins=[0, 4, 8, 12])),
    ("numbers and booleans mixed", pd.Series([True, 1, 5, 7, False, 11], dtype=object)),
    ("numbers and dates mixed", pd.Series([1, dt.date(2024, 1, 2), 5, 7, 9, 11])),
    ("lists", pd.Series([[1], [3], [5], [7], [9], [11]])),
]


@pytest.mark.parametrize("held, column", NO_NUMBERS, ids=[h for h, _ in NO_NUMBERS])
def test_bins_of_what_is_no_number_are_refused_with_a_cast_the_next_call_takes(held, column):
    df = pd.DataFrame({"x": column, "t": range(6)})
    for _ in range(2):
        error = refused(lambda: MappingUtil.get_bins_mapping(df, "x"), TypeError,
                        "dataset column 'x' ({}) holds {}, but its bins are the natural breaks "
                        "of numbers: cast it first: dataset['x'] = ".format(column.dtype, held))
    scope = {"dataset": df.copy(), "pandas": pd}
    exec(str(error).split("cast it first: ", 1)[1], scope)
    assert scope["dataset"]["x"].dtype.kind in "if"
    assert MappingUtil.get_bins_mapping(scope["dataset"], "x")  # taken


# Values without a hash, one a row, where the online indirect-bias utilities
# count or code each value.
NO_HASH = {
    "lists": [[1], [2], [1], [3], [2], [1]],
    "dicts": [{"a": 1}, {"a": 2}, {"a": 1}, {"a": 3}, {"a": 2}, {"a": 1}],
    "sets": [{1}, {2}, {1}, {3}, {2}, {1}],
}
HASHING_STEPS = {
    "mapping": (lambda df: MappingUtil.get_mapping_for_co_related_attributes(df, ["x"]),
                "its values cannot be keyed by their shares"),
    "majority/minority mapping": (
        lambda df: MappingUtil.get_indirect_majority_minority_for_categorical_attr(
            df, "p", ["x"], ["a"], ["b"]),
        "its values cannot be keyed by their shares"),
    "frame preparation": (lambda df: CoRelationsUtil.pre_processing_df(df, "p", "t"),
                          "the co-relation model cannot code it by its categories"),
    "co-relation finder": (lambda df: CoRelationsUtil.find_co_related_attributes(df, "p", "t"),
                           "the co-relation model cannot code it by its categories"),
}


@pytest.mark.parametrize("step", list(HASHING_STEPS))
@pytest.mark.parametrize("held", list(NO_HASH))
def test_values_without_a_hash_are_refused_by_name_with_the_cast_to_text(held, step):
    """Where each value is counted or coded, lists, dicts and sets are refused
    naming the column, in place of Python's "unhashable type", and the cast
    the refusal gives is taken."""
    call, cannot = HASHING_STEPS[step]
    df = pd.DataFrame({"x": pd.Series(NO_HASH[held], dtype=object), "p": list("ababab"),
                       "f": [0.5, 1.5, 0.25, 2.0, 1.0, 3.0], "t": range(6)})
    for _ in range(2):
        error = refused(lambda: call(df), TypeError,
                        "dataset column 'x' (object) holds {}, which have no hash, so {}: cast "
                        "it first: dataset['x'] = dataset['x'].astype(str)".format(held, cannot))
    assert df["x"].tolist() == NO_HASH[held]  # left as it was
    scope = {"dataset": df}
    exec(str(error).split("cast it first: ", 1)[1], scope)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        call(scope["dataset"])  # taken


def test_distinct_values_of_dicts_are_refused_with_the_cast_to_text():
    df = pd.DataFrame({"x": [{"a": 1}, {"a": 2}, {"a": 1}]})
    error = refused(lambda: IndirectBiasUtil.get_distinct_attribute_values(df, "x"), TypeError,
                    "df column 'x' (object) holds dicts, which have no hash, so its distinct "
                    "values cannot be told: cast it first: df['x'] = df['x'].astype(str)")
    scope = {"df": df.copy()}
    exec(str(error).split("cast it first: ", 1)[1], scope)
    assert IndirectBiasUtil.get_distinct_attribute_values(scope["df"], "x") == [
        {"feature_value": "{'a': 1}"}, {"feature_value": "{'a': 2}"}]
