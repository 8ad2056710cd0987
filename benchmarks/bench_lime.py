"""LIME explainer hot paths that are ours (not the lime library's).

1. Score replay: answering one lime scoring call from the uploaded scores of
   5000 perturbed rows (element 0 replaced, probability array built, possible
   predictions and label map recorded), repeated as lime calls it per run.
2. Row preparation: missing values and unseen categories filled from the
   training statistics and categories encoded, on a 200,000-row frame.
3. The positive-coefficients fallback: rows of a random forest on the "fair"
   data (statsmodels) explained with 5000 perturbations. A row whose first
   explanation is dominated by negative weights is explained again with the
   positive-coefficients regressor; such a fallback row is timed against a
   row without fallback (target: at most 2x), and the regressor's fit against
   the straightforward per-fit cvxpy problem, on the rows' own neighbourhoods.
   The rows without fallback, each run on a lime explainer built for it, are
   timed against lime's own run of each row on a lime explainer built for
   that row from the statistics read anew, given the uploaded scores
   (target: at most 1.3x).

Each is timed against a straightforward pandas/numpy version of the same
steps on the same data, and both must give identical results (the fallback's
coefficients to the solver's tolerance).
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


# ---------------------------------------------------------------------------
# 3. The positive-coefficients fallback
# ---------------------------------------------------------------------------

FAIR_FEATURES = ["rate_marriage", "age", "yrs_married", "children", "religious", "educ",
                 "occupation", "occupation_husb"]
FAIR_CATEGORICAL = ["occupation", "occupation_husb"]


def reference_fit(self, X, y, sample_weight=None):
    """The regressor's fit as stated: a new cvxpy problem per fit, through the hooks."""
    import cvxpy as cp
    if sample_weight is not None:
        X, y = self._rescale_data(X, y, sample_weight)
    np.random.seed(10)
    p = cp.Variable(X.shape[1], nonneg=True)
    q = cp.Variable(X.shape[1], nonneg=True)
    b = cp.Variable(1)
    objective = cp.Minimize(self.objective_fn(X, y, p, q, b))
    if self.use_constraint:
        prob = cp.Problem(objective, [cp.sum(p) >= cp.sum(q)])
    else:
        prob = cp.Problem(objective)
    prob.solve()
    if prob.value is None:
        raise Exception("Unable to find an optimal solution for local ridge model using CVXPY.")
    self.coef_ = p.value - q.value
    self.intercept_ = b.value[0]


def fair_model():
    import statsmodels.api as sm
    from sklearn.ensemble import RandomForestClassifier

    data = sm.datasets.fair.load_pandas().data
    df = data[FAIR_FEATURES].copy()
    for c in FAIR_CATEGORICAL:
        df[c] = df[c].astype(int).map("occ_{}".format)
    df["label"] = (data["affairs"] > 0).astype(int)
    stats = TrainingStats.from_frame(df, FAIR_FEATURES, FAIR_CATEGORICAL, label_column="label")
    encoded = df[FAIR_FEATURES].copy()
    for pos, c in enumerate(FAIR_FEATURES):
        if c in FAIR_CATEGORICAL:
            encoded[c] = encoded[c].map(stats.cat_cols_encoding_map[pos].index)
    X = encoded.to_numpy(dtype=float)
    forest = RandomForestClassifier(n_estimators=60, max_depth=8, random_state=0)
    forest.fit(X, df["label"])
    cfg = ExplainConfig(FAIR_FEATURES, FAIR_CATEGORICAL, training_stats=stats)

    def uploaded_scores(i):
        """The caller's side: lime's sampler with the explainer's settings, scored."""
        sampler = lime_explainer(cfg)
        seen = {}

        def score(rows):
            seen["rows"] = rows.copy()
            return forest.predict_proba(rows)

        sampler.explain_instance(X[i], score, num_features=len(FAIR_FEATURES),
                                 num_samples=cfg.perturbations_count,
                                 labels=[int(forest.predict(X[[i]])[0])])
        probs = forest.predict_proba(seen["rows"])
        return {"predictions": probs.argmax(axis=1).tolist(), "probabilities": probs.tolist()}

    def row_frame(i):
        row = df.iloc[[i]][FAIR_FEATURES].copy()
        row["prediction"] = forest.predict(X[[i]])
        row["probability"] = [list(p) for p in forest.predict_proba(X[[i]])]
        return row

    return cfg, uploaded_scores, row_frame, X, forest


def lime_explainer(cfg):
    """A lime explainer with the settings ours builds, from the statistics
    read anew, as a caller of lime builds one for a row."""
    from lime import lime_tabular

    stats = cfg.training_stats
    return lime_tabular.LimeTabularExplainer(
        np.zeros((1, len(FAIR_FEATURES))), feature_names=np.array(FAIR_FEATURES),
        categorical_features=stats.cat_col_indexes,
        categorical_names=stats.cat_cols_encoding_map, mode="classification",
        random_state=10, training_data_stats=stats.get_lime_stats(),
        discretize_continuous=cfg.discretize_continuous, discretizer=cfg.discretizer,
        feature_selection=cfg.feature_selection.value)


def bench_lime_runs(cfg, cases, falls, X, picked, forest, repeat=5):
    """The rows without fallback, explained by our explainer (which builds a
    lime explainer for every run), against a caller of lime following the
    same rule: for each row, a lime explainer built with the same settings
    from the statistics read anew, then explain_instance given the row's
    uploaded scores (the scoring excluded on both sides). Target: at most
    1.3x."""

    def lime_row(i, scores, labels):
        lime = lime_explainer(cfg)
        return lime.explain_instance(X[i], lambda rows: scores, num_features=len(FAIR_FEATURES),
                                     num_samples=cfg.perturbations_count, labels=labels)

    plain = [k for k in range(len(cases)) if not falls[k]]
    ours_explainer = LimeTabularExplainer(cfg)
    ours_t = np.full(len(plain), np.inf)
    lime_t = np.full(len(plain), np.inf)
    for _ in range(repeat):
        for j, k in enumerate(plain):  # alternating, under the same load
            row, response = cases[k]
            scores = np.array(response["probabilities"])
            t = time.perf_counter()
            ours_explainer.explain(row, response)
            ours_t[j] = min(ours_t[j], time.perf_counter() - t)
            i = picked[k]
            labels = [int(forest.predict(X[[i]])[0])]
            t = time.perf_counter()
            lime_row(i, scores, labels)
            lime_t[j] = min(lime_t[j], time.perf_counter() - t)
    ratio = ours_t.sum() / lime_t.sum()
    print("{:<55} {:8.1f} ms  lime {:8.1f} ms  ratio {:5.2f}x (target <= 1.3x, {})".format(
        "row without fallback, lime explainer built per run (mean)", 1000 * ours_t.mean(),
        1000 * lime_t.mean(), ratio, "met" if ratio <= 1.3 else "NOT MET"))


def record_weights(record):
    return {f["feature_name"]: f["weight"]
            for f in record["predictions"][0]["explanation_features"]}


def bench_fallback(rows=36, repeat=5):
    from zerin_halvo_utils.explainability.explainers.lime.regressors.orrinsfell import (
        PositiveCoefficientsRegressor as Regressor)

    cfg, uploaded_scores, row_frame, X, forest = fair_model()
    picked = np.random.RandomState(3).choice(6366, rows, replace=False)
    cases = [(row_frame(i), uploaded_scores(i)) for i in picked]

    # Which rows fall back, and the neighbourhoods the regressor is given.
    # The class holds its methods wrapped so that they bind to instances: the
    # wrapper itself is what is put back.
    ours_fit = Regressor.fit
    ours_method = Regressor.__dict__["fit"]
    fits = []

    def recording_fit(self, X, y, sample_weight=None):
        ours_fit(self, X, y, sample_weight)
        fits.append((X.copy(), y.copy(), np.array(sample_weight, copy=True)))

    fallback = []
    Regressor.fit = recording_fit
    try:
        for row, response in cases:
            before = len(fits)
            LimeTabularExplainer(cfg).explain(row, response)
            fallback.append(len(fits) > before)
    finally:
        Regressor.fit = ours_method

    def time_rows(fit):
        # Rounds over all rows, each row's best round kept: rows with and
        # without fallback are timed side by side under the same load.
        Regressor.fit = fit
        try:
            times = np.full(len(cases), np.inf)
            records = [None] * len(cases)
            for _ in range(repeat):
                for k, (row, response) in enumerate(cases):
                    explainer = LimeTabularExplainer(cfg)
                    t = time.perf_counter()
                    records[k] = explainer.explain(row, response)
                    times[k] = min(times[k], time.perf_counter() - t)
            return times, records
        finally:
            Regressor.fit = ours_method

    times, records = time_rows(ours_method)
    ref_times, ref_records = time_rows(reference_fit)
    falls = np.array(fallback)
    for a, b in zip(records, ref_records):
        wa, wb = record_weights(a[0]), record_weights(b[0])
        assert wa.keys() == wb.keys()
        np.testing.assert_allclose([wa[k] for k in wa], [wb[k] for k in wa], rtol=0, atol=1e-4)
    plain_row = np.median(times[~falls])
    fallback_row = np.median(times[falls])
    ref_fallback_row = np.median(ref_times[falls])
    print("{} of {} rows fall back to the positive-coefficients regressor".format(
        falls.sum(), len(falls)))
    print("{:<55} {:8.1f} ms".format("row without fallback (median)", 1000 * plain_row))
    print("{:<55} {:8.1f} ms  ratio {:5.2f}x (target <= 2x)".format(
        "fallback row (median)", 1000 * fallback_row, fallback_row / plain_row))
    print("{:<55} {:8.1f} ms  ratio {:5.2f}x".format(
        "fallback row, problem built per fit (median)", 1000 * ref_fallback_row,
        ref_fallback_row / plain_row))

    bench_lime_runs(cfg, cases, falls, X, picked, forest, repeat)

    # The fit alone, on the neighbourhoods the fallback rows produced.
    def fit_all(fit):
        out = []
        for X, y, w in fits:
            r = Regressor()
            fit(r, X, y, w)
            out.append(np.r_[r.coef_, r.intercept_])
        return out

    t_ours, a = best_of(lambda: fit_all(ours_fit), repeat)
    t_ref, b = best_of(lambda: fit_all(reference_fit), 1)
    worst = max(np.abs(x - z).max() for x, z in zip(a, b))
    assert worst < 1e-4, worst
    report("regressor fits ({} neighbourhoods, {} x {}), max diff {:.1e}".format(
        len(fits), *fits[0][0].shape, worst), t_ours, t_ref)


def report(name, ours, ref):
    print("{:<55} ours {:8.4f}s  reference {:8.4f}s  ratio {:6.2f}x".format(
        name, ours, ref, ref / ours))


if __name__ == "__main__":
    bench_replay()
    bench_prepare()
    bench_fallback()
