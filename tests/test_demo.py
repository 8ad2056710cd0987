"""The demo: the LIME picture draws every explained row with its
baseline (the class explained, its probability and the row's values), and
the age-group picture tells how many rows each bar rests on, and the drift
model's probabilities with the balancing taken out."""
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "demo"))
plots = pytest.importorskip("plots")  # matplotlib
import explain_rows  # noqa: E402  (from demo/, put on the path above)


def texts_of(ax):
    return [t.get_text() for t in ax.texts] + [ax.get_title(loc="left"), ax.get_title()]


def lime_feature(name, weight, low=None, high=None):
    return {"feature_name": name, "weight": weight,
            "feature_range": {"min": low, "max": high, "min_inclusive": False,
                              "max_inclusive": True}}


def explained_rows():
    """(row, LIME record, contrastive record) triples as explain_rows.explain
    returns them: two explained rows and one LIME could not explain."""
    def row(age, prediction, probability):
        return {"age": age, "occupation": "occ_3", "prediction": prediction,
                "probability": probability}
    record = lambda value, features: {"predictions": [{"value": value,  # noqa: E731
                                                       "explanation_features": features}]}
    return [
        (row(22.0, "yes", [0.3, 0.7]), record("yes", [lime_feature("age", 0.21, high=27),
                                                       lime_feature("educ", -0.05, 12, 14)]), {}),
        (row(37.0, "no", [0.91, 0.09]), record("no", [lime_feature("age", 0.12, low=32)]), {}),
        (row(42.0, "no", [0.6, 0.4]), {"error": {"message": "3 scores for 2000 perturbations"}}, {}),
    ]


def test_lime_picture_draws_every_row_with_its_baseline():
    panels = explain_rows.pictured(explained_rows(), ["age", "occupation"], ["no", "yes"])
    assert [(p["prediction"], p["probability"]) for p in panels] == [
        ("yes", 0.7), ("no", 0.91), ("no", 0.6)]
    assert panels[0]["conditions"] == ["age <= 27", "12 < educ <= 14"]
    fig = plots.lime_figure(panels)
    try:
        assert len(fig.axes) == 3
        for ax, (age, baseline) in zip(fig.axes, [(22, "predicted 'yes' with probability 0.70"),
                                                  (37, "predicted 'no' with probability 0.91"),
                                                  (42, "predicted 'no' with probability 0.60")]):
            said = " ".join(texts_of(ax))
            assert baseline in said and "age={}".format(age) in said and "occupation=occ_3" in said
        assert [len(ax.patches) for ax in fig.axes] == [2, 1, 0]
        assert "not explained: 3 scores for 2000 perturbations" in " ".join(texts_of(fig.axes[2]))
    finally:
        plots.plt.close(fig)


def test_age_group_picture_shows_rows_and_intervals_per_bar():
    rows = [("age [27, 42]", "majority", "[0, 5)", 700, 1032),
            ("age [27, 42]", "majority", "[5, 23]", 40, 60),
            ("age [17.5, 22]", "minority", "[0, 5)", 3, 5)]
    fig = plots.favourable_figure(rows, "yrs_married", "no")
    try:
        ax = fig.axes[0]
        labels = [t.get_text() for t in ax.texts]
        assert sorted(labels) == ["n=0", "n=1,032", "n=5", "n=60"]  # n=0: no minority rows
        bars = {round(p.get_height(), 6): p for p in ax.patches}
        assert bars[round(100 * 3 / 5, 6)].get_alpha() == 0.35  # 5 rows: drawn faint
        assert bars[round(100 * 700 / 1032, 6)].get_alpha() is None
        # a whisker per bar with rows, the one of 5 rows far longer than the one of 1,032
        whiskers = [c for c in ax.containers if hasattr(c, "lines") and c.lines[2]]
        spans = sorted(seg[1][1] - seg[0][1] for c in whiskers
                       for seg in c.lines[2][0].get_segments())
        assert len(spans) == 3 and spans[-1] > 5 * spans[0]
    finally:
        plots.plt.close(fig)


@pytest.mark.parametrize("favourable, total, interval", [
    (5, 10, (0.2366, 0.7634)), (0, 5, (0.0, 0.4345)), (5, 5, (0.5655, 1.0)),
    (700, 1032, (0.6492, 0.7061)), (0, 0, (0.0, 1.0))])
def test_wilson_interval(favourable, total, interval):
    low, high = plots.wilson_interval(favourable, total)
    assert (round(low, 4), round(high, 4)) == interval


def test_unbalanced_mean_moves_balanced_probabilities_to_the_accuracy_odds():
    import pandas as pd
    import drift_training

    # rows the balanced drift model finds even, sure right, sure wrong, 80% right
    output = pd.DataFrame({"prediction": [1, 1, 0, 1],
                           "prediction_confidence": [0.5, 1.0, 1.0, 0.8]})
    # at 75% accuracy the odds triple: 0.5 -> 0.75, 0.8 (odds 4) -> odds 12 -> 12/13
    expected = (0.75 + 1.0 + 0.0 + 12 / 13) / 4
    assert drift_training.unbalanced_mean(output, 0.75) == pytest.approx(expected)
    # at 50% accuracy nothing moves
    assert drift_training.unbalanced_mean(output, 0.5) == pytest.approx((0.5 + 1 + 0 + 0.8) / 4)
