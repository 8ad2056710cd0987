"""Single-feature counterfactual search: candidates, refinement and the search itself."""
from types import SimpleNamespace as NS

import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.explainability.explainers.contrastive.holtspur import SingleFeatureCf

LINE = "Exiting optimization as max recursion limit reached.\n"


class Model:
    """Model adapter: labels rows with `rule(row_dict)`, records every scored table."""

    def __init__(self, features, categorical=(), rule=lambda r: "A", probs=None):
        self.transaction = NS(config=NS(features=features, categorical_features=list(categorical)))
        self.rule = rule
        self.probs = probs or {"A": [0.7, 0.3], "B": [0.2, 0.8], "C": [0.1, 0.9]}
        self.calls = []

    def predict(self, data):
        self.calls.append(data)
        frame = pd.DataFrame(data, columns=self.transaction.config.features)
        preds = [self.rule(r) for r in frame.to_dict("records")]
        return np.array([self.probs[p] for p in preds]), preds


def search(model, counts=None, lb=None, ub=None, cls=SingleFeatureCf):
    n = len(model.transaction.config.features)
    return cls(model=model, base_values=np.zeros(n), categorical_counts=counts or {},
               standard_devs=np.ones(n),
               lower_bounds=np.array([lb if lb is not None else [0] * n]),
               upper_bounds=np.array([ub if ub is not None else [100] * n]))


def private(obj, name):
    return getattr(obj, "_SingleFeatureCf__" + name)


# --------------------------------------------------------------------------- setup


def test_constructor_reads_the_configuration_through_the_adapter():
    features = ["age", "city"]
    m = Model(features, ["city"])
    s = SingleFeatureCf(m, "base", {1: {"x": 1}}, "sd", "lo", "hi")
    assert s.feature_columns is features
    assert s.categorical_columns == ["city"]
    assert list(vars(s)) == ["model", "feature_columns", "categorical_columns", "base_values",
                             "categorical_counts", "standard_devs", "upper_bounds",
                             "lower_bounds"]
    assert (s.lower_bounds, s.upper_bounds) == ("lo", "hi")
    assert (s.INTERVALS, s.DECIMALS, s.MAX_RECURSION) == (10, 3, 15)
    with pytest.raises(AttributeError):
        SingleFeatureCf(NS(), None, None, None, None, None)
    with pytest.raises(TypeError):
        SingleFeatureCf(m, None, None, None, None)


# --------------------------------------------------------------------------- candidates


def test_categorical_candidates_keep_key_order_and_skip_the_row_value():
    s = search(Model(["n", "c"], ["c"]), counts={1: {"z": 1, 1: 2, "a": 3, 1.0: 4}})
    row = [5, 1]
    df = private(s, "get_cat_feature_perturbs")(input_data=row, feature="c")
    assert list(df.columns) == ["n", "c"]
    assert df["c"].tolist() == ["z", "a"]  # 1 and 1.0 both equal the row's 1
    assert df["n"].tolist() == [5, 5] and row == [5, 1]

    s = search(Model(["c"], ["c"]), counts={0: {"only": 5}})
    df = private(s, "get_cat_feature_perturbs")(input_data=["only"], feature="c")
    assert list(df.columns) == ["c"] and len(df) == 0


@pytest.mark.parametrize("feature, counts, error", [
    ("nope", {0: {"a": 1}}, ValueError),
    ("c", {}, AttributeError),
])
def test_categorical_candidate_failures(feature, counts, error):
    s = search(Model(["c"], ["c"]), counts=counts)
    with pytest.raises(error):
        private(s, "get_cat_feature_perturbs")(input_data=["a"], feature=feature)


@pytest.mark.parametrize("lb, ub, x, grid, order", [
    (0, 3, 1, [0, 1, 2, 3], [1, 0, 2, 3]),
    (0, 100, 50, [0, 11, 22, 33, 44, 55, 66, 77, 88, 100],
     [55, 44, 66, 33, 77, 22, 88, 11, 0, 100]),
    (0, 1, 0.3, [0.0, 0.111, 0.222, 0.333, 0.444, 0.556, 0.667, 0.778, 0.889, 1.0],
     [0.333, 0.222, 0.444, 0.111, 0.556, 0.0, 0.667, 0.778, 0.889, 1.0]),
    (0, 1, 5.0, [0.0, 0.111, 0.222, 0.333, 0.444, 0.556, 0.667, 0.778, 0.889, 1.0], None),
    (0, 9, np.int64(2), [0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0], None),
    (-5, 5, 0, [-5, -4, -3, -2, -1, 0, 1, 2, 3, 5], None),  # floored, not truncated
    (4, 4, 4, [4], [4]),
])
def test_numeric_grid_and_closeness_order(lb, ub, x, grid, order):
    s = search(Model(["f", "g"]), lb=[lb, 0], ub=[ub, 0])
    store = {7: "kept"}
    df = private(s, "get_num_feature_perturbs")(input_data=[x, "g"], feature="f",
                                                num_feature_perturbs=store)
    assert store[0].tolist() == grid and store[7] == "kept"
    expected_kind = "i" if type(x) is int else "f"
    assert store[0].dtype.kind == df["f"].dtype.kind == expected_kind
    if order is not None:
        assert df["f"].tolist() == order
    assert list(df.index) == list(range(len(grid))) and set(df["g"]) == {"g"}


# --------------------------------------------------------------------------- refinement


def test_integer_refinement_narrows_to_the_first_changing_value(capsys):
    m = Model(["f"], rule=lambda r: "B" if r["f"] >= 38 else "A")
    out = private(search(m), "get_optimized_num_cf")([2], 0, "A", 33, 44, 0)
    assert out == [38]
    assert [c[:, 0].tolist() for c in m.calls] == [
        [33, 34, 35, 36, 37, 39, 40, 41, 42, 44], [37, 38, 39]]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("lb, ub, levels", [
    (0.59, 0.6, 1),         # narrowed to 0.599 / 0.6: within 0.001, stops
    (0.58, 0.6, 2),         # narrowed to 0.598 / 0.6: one more level
    (999.92, 1000.01, 1),   # 1000.0 / 1000.01: the relative part widens the tolerance
])
def test_float_refinement_stop_test(lb, ub, levels):
    m = Model(["f"], rule=lambda r: "B" if r["f"] >= ub else "A")
    assert private(search(m), "get_optimized_num_cf")([0.0], 0, "A", lb, ub, 0) == [ub]
    assert len(m.calls) == levels


def test_refinement_bounds_when_the_closest_candidate_changes():
    seen = []

    class Spy(SingleFeatureCf):
        def _SingleFeatureCf__get_optimized_num_cf(self, input_data, index, prediction, lb, ub,
                                                   recursion):
            seen.append((lb, ub, recursion))
            if recursion:
                return ["stop"]
            return super()._SingleFeatureCf__get_optimized_num_cf(
                input_data, index, prediction, lb, ub, recursion)

    m = Model(["f"], rule=lambda r: "B")
    assert search(m, cls=Spy)._SingleFeatureCf__get_optimized_num_cf(
        [50], 0, "A", 0, 90, 0) == ["stop"]
    # the closest candidate (50, the row's own value) changes: ub moves to it, lb stays
    assert seen[1] == (0, 50, 1)


def test_refinement_without_change_returns_none_and_depth_limit_prints_once(capsys):
    m = Model(["f"])
    assert private(search(m), "get_optimized_num_cf")([2.0], 0, "A", 0.0, 1.0, 0) is None
    assert capsys.readouterr().out == ""

    # A wide bracket shrinks ninefold per level and is still wide at the limit.
    m = Model(["f"], rule=lambda r: "B" if r["f"] >= 0.1234567 else "A")
    s = search(m)
    out = private(s, "get_optimized_num_cf")([0.0], 0, "A", 0.0, 1e13, 0)
    assert capsys.readouterr().out == LINE and len(m.calls) == 16
    assert 0.1234567 <= out[0] < 1

    s.MAX_RECURSION = 1  # the instance's value takes precedence
    m.calls.clear()
    private(s, "get_optimized_num_cf")([0.0], 0, "A", 0.0, 1e13, 0)
    assert capsys.readouterr().out == LINE and len(m.calls) == 2


# --------------------------------------------------------------------------- search


@pytest.mark.parametrize("features, counts", [
    ([], {}),
    (["c"], {1: {"x": 2}}),  # the row's own category is the only one
])
def test_no_candidates_gives_empty_result_without_scoring(features, counts):
    m = Model(["n", "c"], ["c"], rule=lambda r: "B")
    assert search(m, counts=counts).explain(np.array([1, "x"], dtype="O"), "A", features) == {}
    assert m.calls == []


def test_no_label_change_gives_empty_result():
    m = Model(["n", "c"], ["c"])
    s = search(m, counts={1: {"x": 2, "y": 1}})
    assert s.explain(np.array([1, "x"], dtype="O"), "A", ["n", "c"]) == {}
    assert len(m.calls) == 1 and m.calls[0].shape == (11, 2)


def test_categorical_counterfactual_first_feature_wins_without_refinement():
    rule = lambda r: "B" if r["c"] == "y" or r["n"] > 1 else "A"
    m = Model(["n", "c"], ["c"], rule=rule)
    s = search(m, counts={1: {"x": 2, "y": 1, "z": 4}})
    data = np.array([1, "x"], dtype="O")
    r = s.explain(data=data, prediction="A", explanation_features=["c", "n"])
    assert r == {"counterfactual": [1, "y"], "feature_importance": [0, 1.0], "outcome": "B",
                 "probability": 0.8}
    assert list(r) == ["counterfactual", "feature_importance", "outcome", "probability"]
    assert [type(v) for v in r["feature_importance"]] == [int, float]
    assert len(m.calls) == 1 and data.tolist() == [1, "x"]


def test_numeric_counterfactual_is_refined_but_outcome_is_the_grid_candidate():
    m = Model(["age", "c"], ["c"], rule=lambda r: "C" if r["age"] >= 61 else "A",
              probs={"A": [0.6, 0.3, 0.1], "C": [0.05, 0.15, 0.8]})
    s = search(m, counts={1: {"x": 1}})
    r = s.explain(np.array([50, "x"], dtype="O"), "A", ["c", "age"])
    assert r["counterfactual"] == [61, "x"] and r["feature_importance"] == [1.0, 0]
    assert r["outcome"] == "C" and r["probability"] == 0.8  # the largest, not by label
    assert m.calls[0][:, 0].tolist()[:3] == [55, 44, 66]  # grid candidate was 66


@pytest.mark.parametrize("x, bounds, changes, bracket", [
    (150, (0, 100), lambda v: True, (100, 150)),       # below the row, last grid point
    (-5, (0, 100), lambda v: True, (-5, 0)),           # above the row, first grid point
    (1.23456, (0, 1), lambda v: True, (1.0, 1.235)),   # rounded row value as the end
    (95, (0, 100), lambda v: v <= 0, (0, 11)),
    (5, (0, 100), lambda v: v >= 100, (88, 100)),
    (0.3336, (0, 1), lambda v: v >= 0.34, (0.334, 0.444)),  # next grid point 0.333 < row
])
def test_bracket_passed_to_the_refinement(x, bounds, changes, bracket):
    seen = []

    class Spy(SingleFeatureCf):
        def _SingleFeatureCf__get_optimized_num_cf(self, input_data, index, prediction, lb, ub,
                                                   recursion):
            seen.append((lb, ub, recursion))
            return None

    m = Model(["f"], rule=lambda r: "B" if changes(r["f"]) else "A")
    r = search(m, cls=Spy, lb=[bounds[0]], ub=[bounds[1]]).explain(
        np.array([x], dtype="O"), "A", ["f"])
    assert [(float(lo), float(hi), d) for lo, hi, d in seen] == [bracket + (0,)]
    grid_point = bracket[0] if changes(bracket[0]) and bracket[0] != round(x, 3) else bracket[1]
    assert r["counterfactual"] == [grid_point]  # a None refinement keeps the grid candidate


@pytest.mark.parametrize("prediction, expected", [
    ("1", None),          # the label 1 stored as text is the same label
    ("0", (["y"], 1)),    # another label as text: the first candidate changes it
    (1.0, None),          # equal numbers
    ("one", (["y"], 1)),
])
def test_a_prediction_stored_as_text_is_compared_by_the_labels_text(prediction, expected):
    m = Model(["c"], ["c"], rule=lambda r: 1, probs={1: [0.4, 0.6]})
    r = search(m, counts={0: {"x": 1, "y": 1, "z": 1}}).explain(
        np.array(["x"], dtype="O"), prediction, ["c"])
    assert (r["counterfactual"], r["outcome"]) == expected if expected else r == {}


def test_refined_counterfactual_reports_its_own_class_and_probability():
    # P(B) falls with the value: 0.56 at the grid candidate 33, 0.51 at 38.
    def probs(f):
        q = round(0.5 + (39 - f) * 0.01, 10)
        return [1 - q, q]

    class Graded(Model):
        def predict(self, data):
            self.calls.append(data)
            values = [row[0] for row in data]
            return (np.array([probs(v) for v in values]),
                    ["B" if probs(v)[1] > 0.5 else "A" for v in values])

    m = Graded(["f"])
    r = search(m).explain(np.array([50], dtype="O"), "A", ["f"])
    assert r["counterfactual"] == [38]
    assert (r["outcome"], r["probability"]) == ("B", pytest.approx(0.51))
    assert len(m.calls) == 3  # the table and two refinement levels, nothing more


def test_a_missing_value_in_another_feature_keeps_the_search_going():
    m = Model(["g", "f", "c"], ["c"], rule=lambda r: "B" if r["f"] >= 61 else "A")
    for missing in (float("nan"), None):
        r = search(m, counts={2: {"x": 1}}).explain(
            np.array([missing, 50, "x"], dtype="O"), "A", ["f"])
        assert r["feature_importance"] == [0, 1.0, 0]
        assert r["counterfactual"][1:] == [61, "x"] and r["outcome"] == "B"


def test_a_replaced_refinement_step_gets_its_row_scored_once():
    class Coarse(SingleFeatureCf):
        def _SingleFeatureCf__get_optimized_num_cf(self, input_data, index, prediction, lb, ub,
                                                   recursion):
            return [ub]

    m = Model(["f"], rule=lambda r: "C" if r["f"] >= 90 else "B" if r["f"] >= 61 else "A")
    r = search(m, cls=Coarse).explain(np.array([50], dtype="O"), "A", ["f"])
    assert r["counterfactual"] == [66] and r["outcome"] == "B" and len(m.calls) == 2


@pytest.mark.parametrize("features, error", [(["nope"], ValueError), (["f"], IndexError)])
def test_search_failures(features, error):
    # A model that relabels the unchanged row: the chosen candidate equals the row.
    m = Model(["f"], rule=lambda r: "B")
    with pytest.raises(error):
        search(m, lb=[1], ub=[1]).explain(np.array([1], dtype="O"), "A", features)


class PandasSteps(SingleFeatureCf):
    """Replaces the candidate steps by themselves: the search then appends real frames."""

    def _SingleFeatureCf__get_cat_feature_perturbs(self, input_data, feature):
        return super()._SingleFeatureCf__get_cat_feature_perturbs(input_data=input_data,
                                                                 feature=feature)

    def _SingleFeatureCf__get_num_feature_perturbs(self, input_data, feature,
                                                   num_feature_perturbs):
        return super()._SingleFeatureCf__get_num_feature_perturbs(
            input_data=input_data, feature=feature, num_feature_perturbs=num_feature_perturbs)


def typed(value):
    if isinstance(value, list):
        return [typed(v) for v in value]
    return type(value).__name__, repr(value)


@pytest.mark.parametrize("row, counts, features, change_at", [
    ([3, 2.5, "s"], {2: {"a": 1, "s": 2}}, ["c2", "c0", "c1"], 1),
    ([3, 2.5, "s"], {2: {1: 1, "b": 2}}, ["c2", "c0"], 1),
    ([np.int64(4), 7, "s"], {2: {1.5: 1, 2: 2}}, ["c0", "c2", "c1"], 12),
    ([np.float64(1.5), 7, 2], {2: {"a": 1, 4: 2}}, ["c1", "c2"], 10),
    ([True, 7, None], {0: {False: 1}, 2: {"a": 1}}, ["c0", "c2", "c1"], 2),
    ([3, 7, "s"], {2: {"s": 1}}, ["c2", "c0"], 4),  # an empty block shapes the types
    ([3, np.int32(7), float("nan")], {2: {1: 1}}, ["c1", "c2", "c0"], 11),
])
def test_candidate_table_matches_appended_pandas_frames(row, counts, features, change_at):
    names = ["c0", "c1", "c2"]
    cat_names = [names[i] for i in counts]
    results = []
    for cls in (SingleFeatureCf, PandasSteps):
        scored = []

        class Flip:
            transaction = NS(config=NS(features=names, categorical_features=cat_names))

            def predict(self, data):
                scored.append((data.dtype, [typed(list(r)) for r in data]))
                labels = ["B" if i == change_at else "A" for i in range(len(data))]
                return np.full((len(data), 2), 0.5), labels

        s = cls(Flip(), None, counts, None, np.array([[0, 0, 0]]), np.array([[9, 9, 9]]))
        try:
            out = typed(s.explain(np.array(row, dtype="O"), "A", features).get("counterfactual"))
        except IndexError:  # the chosen candidate equals the row
            out = "IndexError"
        results.append((out, scored))
    assert results[0] == results[1]


# --------------------------------------------------------------------------- malformed input


class Answers(Model):
    """A model adapter whose answer is rewritten by `shape(probabilities, labels)`."""

    def __init__(self, features, shape, **kw):
        super().__init__(features, **kw)
        self.shape = shape

    def predict(self, data):
        probs, labels = super().predict(data)
        return self.shape(probs, labels)


@pytest.mark.parametrize("model, data, prediction, error", [
    # rows and answers that do not line up
    (Model(["f", "g"]), [1.0], "A", ValueError),
    (Model(["f"]), [1.0, 2.0], "A", ValueError),
    (Answers(["f"], lambda p, l: (p, l[:3]), rule=lambda r: "B"), [50], "A", ValueError),
    (Answers(["f"], lambda p, l: (p, l + ["B"]), rule=lambda r: "B"), [50], "A", ValueError),
    (Answers(["f"], lambda p, l: (pd.DataFrame(p), l), rule=lambda r: "B"), [50], "A", None),
    (Answers(["f"], lambda p, l: (p[:1], l), rule=lambda r: "B" if r["f"] >= 61 else "A"), [50],
     "A", IndexError),
    (Answers(["f"], lambda p, l: (p, pd.Series(l)), rule=lambda r: "B"), [50], "A", None),
    (Answers(["f"], lambda p, l: None), [50], "A", TypeError),
    # numpy arrays where a label goes
    (Model(["f"], rule=lambda r: "B"), [50], np.array(["A", "B"]), ValueError),
    (Answers(["f"], lambda p, l: (p, [np.array([1, 2])] * len(l))), [50], "A", None),
    # values the grid cannot be laid around
    (Model(["f"], rule=lambda r: "B"), [float("nan")], "A", None),
    (Model(["f"], rule=lambda r: "B"), [float("inf")], "A", None),
    (Model(["f"], rule=lambda r: "B"), [10 ** 30], "A", TypeError),
    (Model(["f"], rule=lambda r: "B"), ["text"], "A", TypeError),
    (Model(["f"], rule=lambda r: "B"), [None], "A", TypeError),
    # names and labels that are awkward texts
    (Model(["\udc80"], rule=lambda r: "\udc81", probs={"\udc81": [0.1, 0.9]}), [50], "A",
     None),
])
def test_malformed_input_gives_an_exception_or_a_result(model, data, prediction, error):
    s = search(model)
    run = lambda: s.explain(np.array(data, dtype="O"), prediction, model.transaction.config.features[:1])
    if error is None:
        assert isinstance(run(), dict)
    else:
        with pytest.raises(error):
            run()


@pytest.mark.parametrize("lb, ub, index, error", [
    (0, 100, 5, IndexError),
    (0, 100, -1, IndexError),
    (float("nan"), 100, 0, None),
    (0, float("inf"), 0, None),
    (0, 10 ** 30, 0, TypeError),
    ("0", "1", 0, TypeError),
])
def test_malformed_refinement_bounds(lb, ub, index, error):
    m = Model(["f"], rule=lambda r: "B")
    run = lambda: private(search(m), "get_optimized_num_cf")([50.0], index, "A", lb, ub, 0)
    if error is None:
        run()
    else:
        with pytest.raises(error):
            run()


def test_huge_decimals_do_not_hang():
    m = Model(["f"], rule=lambda r: "B" if r["f"] > 0.5 else "A")
    s = search(m)
    s.DECIMALS = 10 ** 12
    out = private(s, "get_optimized_num_cf")([0.0], 0, "A", 0.0, 1.0, 0)
    assert out is None or 0.5 < out[0] <= 1.0


def test_a_row_list_changed_by_the_model_is_not_read_again():
    text = "".join(["x", "y"])  # a text only the row holds
    row = [2, text]
    del text

    class Meddling(Model):
        def predict(self, data):
            row.clear()
            row.extend([object(), object()])
            return super().predict(data)

    m = Meddling(["f", "c"], ["c"], rule=lambda r: "B" if r["f"] >= 38 else "A")
    out = private(search(m, counts={1: {"x": 1}}), "get_optimized_num_cf")(row, 0, "A", 37, 39, 0)
    assert out == [38, "xy"] and len(row) == 2 and row[1] != "xy"


def test_a_row_list_emptied_by_a_replaced_candidate_step_is_refused_not_read():
    class Emptying(SingleFeatureCf):
        def _SingleFeatureCf__get_cat_feature_perturbs(self, input_data, feature):
            frame = super()._SingleFeatureCf__get_cat_feature_perturbs(input_data=input_data,
                                                                       feature=feature)
            input_data.clear()
            return frame

    m = Model(["n", "c"], ["c"], rule=lambda r: "B" if r["c"] == "y" else "A")
    s = search(m, counts={1: {"x": 2, "y": 1}}, cls=Emptying)
    with pytest.raises(IndexError, match="list index out of range"):
        s.explain(np.array([1, "x"], dtype="O"), "A", ["c"])
