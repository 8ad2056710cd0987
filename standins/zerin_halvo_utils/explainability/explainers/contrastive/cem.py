"""Contrastive explanation engine (stand-in).

`Cem(model, base_value, categorical_counts, sd, lb, ub, data_size, debug=False)`
keeps its arguments (the model adapter as `model`) and answers
`explain(test_data, mode)` for one point of `data_size` feature values with a
small, plain search that scores through `model.predict(rows)`, which returns
(probabilities, predictions). Classes are reported as positions in the
probability vectors, as the real engine does.

Choices made here:
- The point's class is the arg-max position of its own probabilities (one
  scoring call per `explain`).
- The "absent" value of a feature is its most frequent category for a
  categorical feature (a position that is a key of `categorical_counts`; ties
  go to the first key) and its base value (`base_value[i]`) otherwise.
- mode "pp": features are ranked by how much the probability of the point's
  class falls when that feature alone takes its absent value (largest fall
  first, ties in feature order). Starting from the all-absent point, the
  ranked features get their own value back one at a time; the first point of
  that sequence with the point's class is the pertinent positive "pp" (own
  value for restored features, absent value for the others) and the point just
  before it is the "closest-point-to-pp-with-different-class". Importances
  are 1.0 for restored features and 0.0 otherwise. When the all-absent point
  already has the class, there is no closest point (None for its four keys).
  When no point has the class, "pp" and its importances are empty lists.
- mode "pn": every single change of one feature (each other category of a
  categorical feature; the lower and the upper bound, `lb[0][i]` and
  `ub[0][i]`, of a numeric one) is scored in one call; the pertinent negative
  "pn" is the changed point of another class with the smallest relative
  change (|new - old| / (ub - lb) for numeric features, 1 for a category;
  ties in candidate order). Its importances are 1.0 at the changed feature
  and 0.0 elsewhere. Nothing found: None for the four "pn" keys.
- Probabilities are reported as plain floats: the largest entry of the
  point's probability vector.
- `debug` is kept and not used.
"""
import numpy as np


class Cem:
    def __init__(self, model, base_value, categorical_counts, sd, lb, ub, data_size,
                 debug=False):
        self.model = model
        self.base_value = base_value
        self.categorical_counts = categorical_counts
        self.sd = sd
        self.lb = lb
        self.ub = ub
        self.data_size = data_size
        self.debug = debug

    # -- helpers -------------------------------------------------------------

    def _score(self, points):
        probabilities, _ = self.model.predict(np.array(points, dtype=object))
        probabilities = np.asarray(probabilities, dtype=float)
        return probabilities, probabilities.argmax(axis=1)

    def _absent(self, i):
        counts = (self.categorical_counts or {}).get(i)
        if counts:
            return max(counts, key=counts.get)
        return self.base_value[i]

    def _is_categorical(self, i):
        return i in (self.categorical_counts or {})

    # -- modes ---------------------------------------------------------------

    def explain(self, test_data, mode="pp"):
        point = list(test_data)
        if mode == "pp":
            return self._explain_pp(point)
        if mode == "pn":
            return self._explain_pn(point)
        raise ValueError("Unknown mode {}".format(mode))

    def _explain_pp(self, point):
        n = len(point)
        absent = [self._absent(i) for i in range(n)]
        singles = []
        for i in range(n):
            p = list(point)
            p[i] = absent[i]
            singles.append(p)
        probs, classes = self._score([point] + singles)
        target = classes[0]
        falls = [probs[0][target] - probs[1 + i][target] for i in range(n)]
        ranked = sorted(range(n), key=lambda i: -falls[i])

        sequence, restored_sets, restored = [], [], set()
        for step in range(n + 1):
            if step:
                restored.add(ranked[step - 1])
            sequence.append([point[i] if i in restored else absent[i] for i in range(n)])
            restored_sets.append(set(restored))
        probs, classes = self._score(sequence)

        response = {"pp": [], "pp-feature-importance": [],
                    "closest-point-to-pp-with-different-class": None,
                    "feature-imp-closest-point": None,
                    "different-class": None, "different-class-probability": None}
        hits = [k for k in range(len(sequence)) if classes[k] == target]
        if not hits:
            return response
        k = hits[0]
        response["pp"] = sequence[k]
        response["pp-feature-importance"] = [1.0 if i in restored_sets[k] else 0.0
                                             for i in range(n)]
        if k > 0:
            response["closest-point-to-pp-with-different-class"] = sequence[k - 1]
            response["feature-imp-closest-point"] = [
                1.0 if i in restored_sets[k - 1] else 0.0 for i in range(n)]
            response["different-class"] = int(classes[k - 1])
            response["different-class-probability"] = float(probs[k - 1].max())
        return response

    def _explain_pn(self, point):
        n = len(point)
        candidates, changed, cost = [], [], []
        for i in range(n):
            if self._is_categorical(i):
                for category in self.categorical_counts[i]:
                    if category != point[i]:
                        p = list(point)
                        p[i] = category
                        candidates.append(p)
                        changed.append(i)
                        cost.append(1.0)
                continue
            low, high = self.lb[0][i], self.ub[0][i]
            span = float(high - low) or 1.0
            for value in (low, high):
                p = list(point)
                p[i] = value
                candidates.append(p)
                changed.append(i)
                cost.append(abs(float(value) - float(point[i])) / span)
        response = {"pn": None, "pn-feature-importance": None, "pn-class": None,
                    "pn-probability": None}
        if not candidates:
            return response
        probs, classes = self._score([point] + candidates)
        target = classes[0]
        best = None
        for k in range(len(candidates)):
            if classes[1 + k] != target and (best is None or cost[k] < cost[best]):
                best = k
        if best is None:
            return response
        response["pn"] = candidates[best]
        response["pn-feature-importance"] = [1.0 if i == changed[best] else 0.0
                                             for i in range(n)]
        response["pn-class"] = int(classes[1 + best])
        response["pn-probability"] = float(probs[1 + best].max())
        return response
