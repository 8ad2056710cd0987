"""The contrastive explainer's model adapter against a literal pandas version.

`CemModel.predict` runs for every batch of candidate points that the engine
and the single-feature search score, several times per explained row. The
reference follows the steps one by one: a frame of the candidates, integer
casts, one column per fixed feature and meta field, the configured column
selection, the scoring call, and the label map learnt row by row with a
Counter. Both score through the same cheap function (a fixed rule on two
columns), so the adapter's own work dominates; frames handed to the scoring
function, results and label maps must be identical.

Cases: the search's adapter (every feature controllable, batches of 10);
the engine's adapter of a row with fixed features and meta fields (object
batches of 13); large batches of 2000 points.
"""
import math
import time
from collections import Counter
from types import SimpleNamespace as NS

import numpy as np
import pandas as pd

from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig
from zerin_halvo_utils.explainability.explainers.contrastive.dornwick import (
    CemModel, Transaction)


class RefCemModel:
    def __init__(self, transaction, scoring_fn, meta_values=None):
        self.transaction = transaction
        self.label_map = {}
        self.meta_values = meta_values
        self.scoring_fn = scoring_fn

    def predict(self, data):
        t = self.transaction
        cfg = t.config
        df = pd.DataFrame(data, columns=t.controllable_features)
        for name in cfg.numeric_features:
            if name in t.controllable_features:
                entry = cfg.features_schema.get(name)
                kind = entry.get("type") if entry else None
                if kind:
                    kind = kind.lower()
                    if any(s in kind for s in ("int", "integer", "long")):
                        df[name] = df[name].astype(int)
        n = len(df)
        for name in t.const_features_indexes_dict:
            df[name] = [t.data_row[name]] * n
        fields = cfg.meta_fields
        if isinstance(fields, list) and len(fields) > 0:
            for field in fields:
                df[field] = [self.meta_values[field].iloc[0]] * n
            frame = df[cfg.feature_columns + fields]
        else:
            frame = df[cfg.feature_columns]
        result = self.scoring_fn(frame)
        predictions = result[cfg.prediction_column]
        probabilities = np.asarray(result[cfg.probability_column])
        self.update_label_map(predictions, probabilities)
        return probabilities, predictions

    def update_label_map(self, predictions, probabilities):
        if predictions is None or len(probabilities) != len(predictions):
            return
        for row, label in zip(probabilities, predictions):
            if row is None or len(row) == 0:
                continue
            largest = max(row)
            if Counter(row)[largest] == 1:
                self.label_map[int(np.argmax(row))] = label


FEATURES = ["f%d" % i for i in range(10)] + ["c0", "c1"]


def scoring(captured):
    def fn(frame):
        captured.append(frame)
        x = frame["f0"].to_numpy(dtype=float) + frame["f1"].to_numpy(dtype=float)
        p = 1.0 / (1.0 + np.exp(-(x - 100.0) / 10.0))
        labels = np.where(p > 0.5, "yes", "no")
        return {"prediction": labels.tolist(), "probability": np.column_stack([1 - p, p])}
    return fn


def make_case(rng, row_list, meta, batch, calls, as_object):
    schema = {"f3": {"type": "BIGINT"}, "f4": {"type": "double"}}
    cfg = ExplainConfig(list(FEATURES), ["c0", "c1"], features_schema=schema,
                        meta_fields=["id", "region"] if meta else None)
    stats = {"base_values": np.zeros(12), "stds": np.ones(12), "mins": np.zeros((1, 12)),
             "maxs": np.full((1, 12), 100.0),
             "categorical_counts": {10: {"a": 2, "b": 3}, 11: {"x": 1, "y": 4}}}
    row = {f: float(v) for f, v in zip(FEATURES[:10], rng.uniform(0, 100, 10))}
    row.update(c0="a", c1="y", id=7, region="north")
    if row_list is not None:
        row["controllable_features"] = row_list
    meta_values = pd.DataFrame([[7, "north"]], columns=["id", "region"]) if meta else None
    t = Transaction(cfg, stats, row)
    names = list(t.controllable_features)
    batches = []
    for _ in range(calls):
        points = []
        for _ in range(batch):
            point = [row[n] for n in names]
            j = int(rng.integers(0, len(names)))
            if names[j] in ("c0", "c1"):
                point[j] = "b" if names[j] == "c0" else "x"
            else:
                point[j] = float(np.round(rng.uniform(0, 100), 3))
            points.append(point)
        batches.append(np.array(points, dtype=object if as_object else float))
    return t, meta_values, batches


def run(cls, case):
    t, meta_values, batches = case
    captured = []
    model = cls(t, scoring(captured), meta_values)
    out = []
    start = time.perf_counter()
    for data in batches:
        out.append(model.predict(data))
    return time.perf_counter() - start, out, model.label_map, captured


def main():
    rng = np.random.default_rng(3)
    numeric_only = [f for f in FEATURES if f.startswith("f")]
    cases = [
        ("search adapter: 12 features, 3000 x 10 points",
         make_case(rng, list(FEATURES), False, 10, 3000, True)),
        ("engine adapter: 4 fixed + 2 meta, 3000 x 13 points",
         make_case(rng, numeric_only[:6] + ["c0", "c1"], True, 13, 3000, True)),
        ("large batches: 12 features, 50 x 2000 points",
         make_case(rng, None, False, 2000, 50, True)),
    ]
    for label, case in cases:
        ours = ref = math.inf
        for _ in range(3):
            t_ours, out_ours, map_ours, frames_ours = run(CemModel, case)
            t_ref, out_ref, map_ref, frames_ref = run(RefCemModel, case)
            ours, ref = min(ours, t_ours), min(ref, t_ref)
        assert map_ours == map_ref, label
        for (p1, l1), (p2, l2) in zip(out_ours, out_ref):
            assert np.array_equal(p1, p2) and l1 == l2, label
        for a, b in zip(frames_ours, frames_ref):
            pd.testing.assert_frame_equal(a, b)
        print("{:<52} ours {:7.3f}s  reference {:7.3f}s  ratio {:5.2f}x".format(
            label, ours, ref, ref / ours))


if __name__ == "__main__":
    main()
