"""Explainability enumerations (stand-in).

Choices made here:
- Member values are lower-case snake_case texts. `ExplanationType.LIME.value`
  ("lime") and `ExplanationType.CONTRASTIVE.value` ("contrastive") name the
  target of the explainers' error records and mark the type of a stored
  explanation ("explanation_type").
- `LimeFeatureSelection` holds the lime library's feature-selection names; the
  configuration keeps one member and the LIME explainer passes its `value`.
"""
from enum import Enum


class ProblemType(Enum):
    BINARY = "binary"
    MULTICLASS = "multiclass"
    REGRESSION = "regression"


class InputDataType(Enum):
    STRUCTURED = "structured"
    UNSTRUCTURED_TEXT = "unstructured_text"
    UNSTRUCTURED_IMAGE = "unstructured_image"


class ExplanationType(Enum):
    LIME = "lime"
    CONTRASTIVE = "contrastive"


class LimeFeatureSelection(Enum):
    AUTO = "auto"
    NONE = "none"
    FORWARD_SELECTION = "forward_selection"
    HIGHEST_WEIGHTS = "highest_weights"
    LASSO_PATH = "lasso_path"
