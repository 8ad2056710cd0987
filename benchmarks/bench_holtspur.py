"""Single-feature counterfactual search against a literal pandas version.

The reference follows the steps one by one: a frame of row copies per tried
feature, appended to the candidate table in turn, `.values` for scoring and
`iloc[...].to_list()` for the chosen row, a new frame per refinement level.
Both run on the same rows with the same cheap model adapter (a fixed linear
score on the numeric columns, so the search itself dominates), and must give
identical results and score identical tables.

Cases: 10 numeric features; 30 features of which 10 categorical (6 known
categories each); 60 numeric features with the change found late.
"""
import math
import time
from types import SimpleNamespace as NS

import numpy as np
import pandas as pd

from zerin_halvo_utils.explainability.explainers.contrastive.holtspur import SingleFeatureCf


class RefSingleFeatureCf:
    INTERVALS = 10
    DECIMALS = 3
    MAX_RECURSION = 15

    def __init__(self, model, base_values, categorical_counts, standard_devs, lower_bounds,
                 upper_bounds):
        self.model = model
        self.feature_columns = self.model.transaction.config.features
        self.categorical_columns = self.model.transaction.config.categorical_features
        self.base_values = base_values
        self.categorical_counts = categorical_counts
        self.standard_devs = standard_devs
        self.upper_bounds = upper_bounds
        self.lower_bounds = lower_bounds

    def _grid(self, lb, ub, x):
        if type(x) is int:
            grid = np.unique(np.linspace(lb, ub, self.INTERVALS, dtype=np.int_))
        else:
            grid = np.unique(np.round(np.linspace(lb, ub, self.INTERVALS, dtype=float),
                                      decimals=self.DECIMALS))
        return grid, np.array(sorted(grid, key=lambda v: abs(v - x)))

    def _cat(self, input_data, feature):
        idx = self.feature_columns.index(feature)
        categories = [c for c in list(self.categorical_counts.get(idx).keys())
                      if c != input_data[idx]]
        df = pd.DataFrame(data=[input_data] * len(categories), columns=self.feature_columns)
        df[feature] = categories
        return df

    def _num(self, input_data, feature, num_feature_perturbs):
        idx = self.feature_columns.index(feature)
        grid, values = self._grid(self.lower_bounds[0][idx], self.upper_bounds[0][idx],
                                  input_data[idx])
        num_feature_perturbs[idx] = grid
        df = pd.DataFrame(data=[input_data] * len(values), columns=self.feature_columns)
        df[feature] = values
        return df

    def _optimize(self, input_data, index, prediction, lb, ub, recursion):
        feature_name = self.feature_columns[index]
        _, values = self._grid(lb, ub, input_data[index])
        df = pd.DataFrame(data=[input_data] * len(values), columns=self.feature_columns)
        df[feature_name] = values
        response = self.model.predict(df.values)
        cf_index = None
        for i, p in enumerate(response[1]):
            if p != prediction:
                cf_index = i
                break
        if cf_index is None:
            return None
        # the row this level would return, with its own label and probability
        self.found = (df.iloc[cf_index].to_list(), response[1][cf_index],
                      np.max(response[0][cf_index]))
        value = df[feature_name].iloc[cf_index]
        if value < np.round(input_data[index], decimals=self.DECIMALS):
            lb = values[cf_index]
            if cf_index - 1 >= 0:
                ub = values[cf_index - 1]
        else:
            if cf_index - 1 >= 0:
                lb = values[cf_index - 1]
            ub = values[cf_index]
        recursion = recursion + 1
        if recursion > self.MAX_RECURSION:
            print("Exiting optimization as max recursion limit reached.")
            return df.iloc[cf_index].to_list()
        if np.issubdtype(df[feature_name].dtype, np.integer):
            if np.abs(ub - lb) > 1:
                return self._optimize(input_data, index, prediction, lb, ub, recursion)
            return df.iloc[cf_index].to_list()
        if np.isclose(ub, lb, atol=1 / 10 ** self.DECIMALS):
            return df.iloc[cf_index].to_list()
        return self._optimize(input_data, index, prediction, lb, ub, recursion)

    def explain(self, data, prediction, explanation_features):
        perturbs = pd.DataFrame()
        input_data = list(data.copy())
        num_feature_perturbs = {}
        for feature in explanation_features:
            if feature in self.categorical_columns:
                block = self._cat(input_data, feature)
            else:
                block = self._num(input_data, feature, num_feature_perturbs)
            perturbs = pd.concat([perturbs, block])
        if len(perturbs) == 0:
            return {}
        response = self.model.predict(perturbs.values)
        probabilities, predictions = response[0], response[1]
        cf_index = None
        for i, p in enumerate(predictions):
            if p != prediction:
                cf_index = i
                break
        if cf_index is None:
            return {}
        cf = perturbs.iloc[cf_index].to_list()
        changed = [i for i in range(len(cf)) if cf[i] != input_data[i]][0]
        if changed not in self.categorical_counts.keys():
            values = num_feature_perturbs[changed].tolist()
            changed_feature = cf[changed]
            index = values.index(changed_feature)
            row_value = np.round(input_data[changed], decimals=self.DECIMALS)
            if changed_feature < row_value:
                lb = values[index]
                if index == len(values) - 1:
                    ub = row_value
                elif values[index + 1] < row_value:
                    ub = values[index + 1]
                else:
                    ub = row_value
            else:
                if index == 0:
                    lb = row_value
                elif values[index - 1] > row_value:
                    lb = values[index - 1]
                else:
                    lb = row_value
                ub = values[index]
            outcome, probability = predictions[cf_index], np.max(probabilities[cf_index])
            refined = self._optimize(input_data, changed, prediction, lb, ub, 0)
            if refined:
                cf, outcome, probability = self.found
            return {"counterfactual": cf, "feature_importance": self._fi(input_data, changed),
                    "outcome": outcome, "probability": probability}
        return {"counterfactual": cf, "feature_importance": self._fi(input_data, changed),
                "outcome": predictions[cf_index], "probability": np.max(probabilities[cf_index])}

    @staticmethod
    def _fi(input_data, changed):
        fi = [0] * len(input_data)
        fi[changed] = 1.0
        return fi


class LinearAdapter:
    """Labels a row "B" when the weighted sum of its numeric columns passes a threshold."""

    def __init__(self, features, categorical, weights, threshold):
        self.transaction = NS(config=NS(features=features, categorical_features=categorical))
        self.numeric = [i for i, f in enumerate(features) if f not in categorical]
        self.categorical = [i for i, f in enumerate(features) if f in categorical]
        self.weights = np.asarray(weights, dtype=float)
        self.threshold = threshold
        self.scored = []

    def predict(self, data):
        data = np.asarray(data)
        self.scored.append(data)
        score = data[:, self.numeric].astype(float) @ self.weights
        for i in self.categorical:  # category "c5" adds a bonus
            score = score + (data[:, i] == "c5") * 5.0
        labels = np.where(score > self.threshold, "B", "A")
        p = 1.0 / (1.0 + np.exp(-(score - self.threshold)))
        return np.column_stack([1 - p, p]), labels.tolist()


def make_case(rng, n_numeric, n_categorical, n_rows, late):
    features = ["f%d" % i for i in range(n_numeric + n_categorical)]
    categorical = features[n_numeric:]
    counts = {n_numeric + j: {"c%d" % k: int(rng.integers(2, 50)) for k in range(6)}
              for j in range(n_categorical)}
    lb = np.array([[0.0] * n_numeric + [0.0] * n_categorical])
    ub = np.array([[100.0] * n_numeric + [5.0] * n_categorical])
    weights = np.zeros(n_numeric)
    weights[-1 if late else 0] = 1.0
    rows = []
    for _ in range(n_rows):
        numeric = [int(v) if i % 2 else round(float(v), 4)
                   for i, v in enumerate(rng.uniform(0, 60, n_numeric))]
        cats = ["c%d" % rng.integers(0, 5) for _ in range(n_categorical)]
        rows.append(np.array(numeric + cats, dtype=object))
    return features, categorical, counts, lb, ub, weights, rows


def run(cls, case, threshold):
    features, categorical, counts, lb, ub, weights, rows = case
    adapter = LinearAdapter(features, categorical, weights, threshold)
    out = []
    t = time.perf_counter()
    for row in rows:
        s = cls(model=adapter, base_values=None, categorical_counts=counts, standard_devs=None,
                lower_bounds=lb, upper_bounds=ub)
        out.append(s.explain(data=row, prediction="A", explanation_features=features))
    return time.perf_counter() - t, out, adapter.scored


def typed(value):
    if isinstance(value, dict):
        return {k: typed(v) for k, v in value.items()}
    if isinstance(value, list):
        return [typed(v) for v in value]
    return type(value).__name__, repr(value)


def main():
    rng = np.random.default_rng(7)
    cases = [
        ("10 numeric features, 200 rows", make_case(rng, 10, 0, 200, False), 70.0),
        ("20 numeric + 10 categorical, 100 rows", make_case(rng, 20, 10, 100, False), 70.0),
        ("60 numeric, change on the last, 50 rows", make_case(rng, 60, 0, 50, True), 70.0),
    ]
    for label, case, threshold in cases:
        ours = ref = math.inf
        for _ in range(3):
            t_ours, out_ours, scored_ours = run(SingleFeatureCf, case, threshold)
            t_ref, out_ref, scored_ref = run(RefSingleFeatureCf, case, threshold)
            ours, ref = min(ours, t_ours), min(ref, t_ref)
        assert typed(out_ours) == typed(out_ref), label
        assert len(scored_ours) == len(scored_ref)
        for a, b in zip(scored_ours, scored_ref):
            assert a.dtype == b.dtype and a.shape == b.shape and typed(a.tolist()) == typed(
                b.tolist()), label
        found = sum(1 for r in out_ours if r)
        print("{:<42} ours {:8.4f}s  reference {:8.4f}s  ratio {:6.1f}x  ({} counterfactuals)"
              .format(label, ours, ref, ref / ours, found))


if __name__ == "__main__":
    main()
