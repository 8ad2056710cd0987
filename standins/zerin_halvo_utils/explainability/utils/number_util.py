"""Number helpers of the explainers (stand-in).

Choices made here:
- `normalize_feature_weights` divides every weight by the sum of the absolute
  weights, so the absolute weights sum to 1; signs and order are kept. When
  that sum is 0 (or not finite) the weights are returned unchanged. The result
  is a new list of (description, weight) tuples with plain float weights.
"""
import math


class NumberUtil:
    @staticmethod
    def normalize_feature_weights(weighted_features):
        pairs = [(f[0], float(f[1])) for f in weighted_features]
        total = sum(abs(w) for _, w in pairs)
        if total == 0 or not math.isfinite(total):
            return pairs
        return [(d, w / total) for d, w in pairs]
