"""LIME explainer hot paths that are ours (not the lime library's).

1. Score replay: answering one lime scoring call from the uploaded scores of
   5000 perturbed rows (element 0 replaced, probability array built, possible
   predictions and label map recorded), repeated as lime calls it per run.
2. Row preparation: missing values and unseen categories filled from the
   training statistics and categories encoded, on a 200,000-row frame.

Each is timed against a straightforward pandas/numpy version of the same
steps on the same data, and both must give identical results.
"""
import time

import numpy as np
import pandas as pd
from sklearn.preprocessing import LabelEncoder

from zerin_halvo_utils.explainability.entity.constants import ProblemType
from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig, TrainingStats
from zerin_halvo_utils.explainability.explainers.lime.fenmarsh import LimeTabularExplainer


def best_of(fn, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t)
    return best, out


# ---------------------------------------------------------------------------
# 1. Score replay
# ---------------------------------------------------------------------------

def reference_replay(cfg, response, prediction, probability, state):
    predictions = response.get("predictions")
    probabilities = response.get("probabilities")
    probabilities[0] = probability
    if predictions:
        predictions[0] = prediction
    else:
        predictions = [p.index(max(p)) for p in probabilities]
    kept = [p for p in predictions if p is not None]
    state["possible_predictions"] = np.unique(np.array(kept)).tolist()
    if len(state["possible_predictions"]) < 2 and cfg.problem_type is ProblemType.BINARY:
        state["possible_predictions"] = cfg.training_stats.class_labels
    if predictions and len(probabilities) == len(predictions):
        for probs, pred in zip(probabilities, predictions):
            if not probs:
                continue
            max_prob = max(probs)
            if probs.count(max_prob) == 1:
                state["label_map"][pred] = probs.index(max_prob)
    return np.array(probabilities)


def bench_replay():
    rng = np.random.RandomState(1)
    n, k, calls = 5000, 3, 10
    raw = rng.dirichlet(np.ones(k), size=n)
    probs = raw.tolist()
    labels = ["low", "mid", "high"]
    preds = [labels[i] for i in raw.argmax(axis=1)]
    cfg = ExplainConfig(["a", "b", "c"], problem_type=ProblemType.MULTICLASS,
                        training_stats=TrainingStats(3, class_labels=labels))
    row_probs = [0.2, 0.5, 0.3]

    ours = LimeTabularExplainer(cfg)
    ours.prediction, ours.probability = "mid", row_probs
    ours.scoring_response = {"predictions": list(preds), "probabilities": [list(p) for p in probs]}

    def run_ours():
        for _ in range(calls):
            out = ours._LimeTabularExplainer__predict_proba(None)
        return out

    state = {"possible_predictions": [], "label_map": {}}
    ref_response = {"predictions": list(preds), "probabilities": [list(p) for p in probs]}

    def run_ref():
        for _ in range(calls):
            out = reference_replay(cfg, ref_response, "mid", row_probs, state)
        return out

    t_ours, a = best_of(run_ours)
    t_ref, b = best_of(run_ref)
    np.testing.assert_array_equal(a, b)
    assert ours.label_map == state["label_map"]
    assert ours.possible_predictions == state["possible_predictions"]
    assert ours.scoring_response == ref_response
    report("score replay ({} rows x {} classes, {} calls)".format(n, k, calls), t_ours, t_ref)


# ---------------------------------------------------------------------------
# 2. Row preparation
# ---------------------------------------------------------------------------

def reference_prepare(cfg, data_rows):
    columns = list(cfg.feature_columns) + [cfg.prediction_column, cfg.probability_column]
    frame = data_rows.loc[:, columns]
    stats = cfg.training_stats
    for i, f in enumerate(cfg.feature_columns):
        to_replace = [np.nan]
        if f in cfg.categorical_columns:
            counts = stats.categorical_counts[i]
            to_replace += [v for v in frame[f].unique() if v not in counts]
            value = min(counts, key=counts.get)
        else:
            value = stats.maxs.get(i)
        frame[f] = frame[f].replace(to_replace, value)
    for k, v in stats.cat_cols_encoding_map.items():
        name = cfg.feature_columns[int(k)]
        frame[name] = LabelEncoder().fit(v).transform(frame[name])
    return frame


def bench_prepare():
    rng = np.random.RandomState(2)
    n = 200_000
    colors = np.array(["red", "green", "blue", "teal", "plum"], dtype=object)
    frame = pd.DataFrame({
        "age": np.where(rng.rand(n) < 0.05, np.nan, rng.uniform(18, 80, n)),
        "income": np.where(rng.rand(n) < 0.05, np.nan, rng.normal(50, 10, n)),
        "color": colors[rng.randint(0, 5, n)],           # teal, plum unseen
        "city": rng.choice(np.array(["x", "y", None], dtype=object), n),
        "prediction": rng.randint(0, 2, n),
    })
    frame["probability"] = [[0.5, 0.5]] * n
    features = ["age", "income", "color", "city"]
    stats = TrainingStats(4, categorical_counts={2: {"red": 9, "green": 4, "blue": 6},
                                                 3: {"x": 3, "y": 3}},
                          maxs={0: 80.0, 1: 99.0},
                          cat_cols_encoding_map={2: ["blue", "green", "red"], 3: ["x", "y"]})
    cfg = ExplainConfig(features, ["color", "city"], training_stats=stats)
    ours = LimeTabularExplainer(cfg)
    t_ours, a = best_of(lambda: ours._LimeTabularExplainer__prepare_data(data_rows=frame), 3)
    t_ref, b = best_of(lambda: reference_prepare(cfg, frame), 3)
    pd.testing.assert_frame_equal(a, b)
    report("row preparation ({} rows, 2 numeric + 2 categorical)".format(n), t_ours, t_ref)


def report(name, ours, ref):
    print("{:<55} ours {:8.4f}s  reference {:8.4f}s  ratio {:6.2f}x".format(
        name, ours, ref, ref / ours))


if __name__ == "__main__":
    bench_replay()
    bench_prepare()
