"""Batch fairness constants (stand-in).

Choices made here:
- The two model types are the plain texts "classification" and "regression";
  the batch correlation utilities only store one of them in their model
  details and compare it for equality, so any two distinct values serve.
"""

CLASSIFICATION_MODEL_TYPE = "classification"
REGRESSION_MODEL_TYPE = "regression"
