"""The LIME explainer's row view (stand-in).

`Transaction(config, data_row)` wraps one prepared row (a dictionary from
column name to value: the feature columns, the prediction column and, unless
regression, the probability column).

Choices made here:
- `row` is a float numpy array of the feature values in `feature_columns`
  order (categorical features arrive as their integer codes); a value that
  float conversion rejects makes construction fail.
- `probabilities` is the row's probability vector as a new list (None for
  regression). A class is a position in that vector; position i stands for
  `training_stats.class_labels[i]`.
- `probability` is the probability at the position of the prediction among the
  class labels, or the largest probability when the prediction is not a known
  class label (None for regression).
- `get_labels()` returns [position of the prediction] when the prediction is a
  known class label, otherwise every position [0, 1, ...] (the explainer then
  picks its label through its label map); [] for regression.
"""
import numpy as np

from zerin_halvo_utils.explainability.entity.constants import ProblemType


class Transaction:
    def __init__(self, config, data_row):
        self.config = config
        self.data_row = data_row
        self.row = np.array([data_row[f] for f in config.feature_columns], dtype=float)
        self.prediction = data_row[config.prediction_column]
        self.probabilities = None
        self.probability = None
        self._label = None
        if config.problem_type is ProblemType.REGRESSION:
            return
        self.probabilities = list(data_row[config.probability_column])
        labels = list(getattr(config.training_stats, "class_labels", None) or [])
        if self.prediction in labels and labels.index(self.prediction) < len(self.probabilities):
            self._label = labels.index(self.prediction)
            self.probability = self.probabilities[self._label]
        else:
            self.probability = max(self.probabilities)

    def get_labels(self):
        if self.probabilities is None:
            return []
        if self._label is not None:
            return [self._label]
        return list(range(len(self.probabilities)))
