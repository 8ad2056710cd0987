"""Explanation and error records and their schemas (stand-in).

Plain record classes built by keyword (except `ErrorTarget` and
`PertinentPositive`, which take positional values) and two schema classes
whose `dump` turns one record into a dictionary tree ready for JSON.

Choices made here:
- One feature class, `ExplanationFeature`, serves both explainers: LIME fills
  `feature_name`, `weight` and `feature_value` or `feature_range`; the
  contrastive explainer fills `feature_name`, `feature_value` and `importance`.
  Its dump holds "feature_name" and every other field that is not None.
- `LimeExplanationSchema().dump(e)` gives {"explanation_type": "lime",
  "predictions": [{"value", "probability", "explanation_features"}]}, or
  {"explanation_type": "lime", "error": {...}} for an error record.
  "explanation_features" is a list of feature dictionaries or None.
- `ContrastiveExplanationSchema().dump(e)` gives {"explanation_type":
  "contrastive", "pertinent_positive": {"features": [...]},
  "pertinent_negative": {"features", "prediction", "probability",
  "is_pn_closest_point_to_pp"}} (a missing part dumps as None), or the error
  form.
- An error dumps as {"code", "message", "target": {"type", "name"}, "vals"}.
- numpy scalars are dumped as the plain Python numbers they hold; every other
  value (Decimal included) is carried as given.
- A stored explanation document wraps dumped records as
  {"entity": {"explanations": [record, ...]}}; that is what a caller hands back
  to the contrastive explainer as one LIME document.
"""
import numpy as np

from zerin_halvo_utils.explainability.entity.constants import ExplanationType


def _plain(value):
    if isinstance(value, np.generic):
        return value.item()
    return value


class ErrorTarget:
    def __init__(self, type, name):
        self.type = type
        self.name = name


class Error:
    def __init__(self, code=None, message=None, target=None, vals=None):
        self.code = code
        self.message = message
        self.target = target
        self.vals = vals


class ExplanationFeature:
    def __init__(self, feature_name=None, feature_value=None, importance=None, weight=None,
                 feature_range=None):
        self.feature_name = feature_name
        self.feature_value = feature_value
        self.importance = importance
        self.weight = weight
        self.feature_range = feature_range


class Prediction:
    def __init__(self, value=None, explanation_features=None, probability=None):
        self.value = value
        self.explanation_features = explanation_features
        self.probability = probability


class LimeExplanation:
    def __init__(self, predictions=None, error=None):
        self.predictions = predictions
        self.error = error


class PertinentPositive:
    def __init__(self, features=None):
        self.features = features


class PertinentNegative:
    def __init__(self, features=None, prediction=None, probability=None,
                 is_pn_closest_point_to_pp=None):
        self.features = features
        self.prediction = prediction
        self.probability = probability
        self.is_pn_closest_point_to_pp = is_pn_closest_point_to_pp


class ContrastiveExplanation:
    def __init__(self, pertinent_positive=None, pertinent_negative=None, error=None):
        self.pertinent_positive = pertinent_positive
        self.pertinent_negative = pertinent_negative
        self.error = error


def _dump_error(error):
    target = error.target
    return {"code": error.code, "message": error.message,
            "target": None if target is None else {"type": target.type, "name": target.name},
            "vals": None if error.vals is None else list(error.vals)}


def _dump_feature(feature):
    out = {"feature_name": feature.feature_name}
    for key in ("feature_value", "feature_range", "weight", "importance"):
        value = getattr(feature, key)
        if value is not None:
            out[key] = _plain(value)
    return out


def _dump_features(features):
    return None if features is None else [_dump_feature(f) for f in features]


class LimeExplanationSchema:
    def dump(self, lime_explanation):
        out = {"explanation_type": ExplanationType.LIME.value}
        if lime_explanation.error is not None:
            out["error"] = _dump_error(lime_explanation.error)
            return out
        out["predictions"] = [
            {"value": _plain(p.value), "probability": _plain(p.probability),
             "explanation_features": _dump_features(p.explanation_features)}
            for p in (lime_explanation.predictions or [])]
        return out


class ContrastiveExplanationSchema:
    def dump(self, explanation):
        out = {"explanation_type": ExplanationType.CONTRASTIVE.value}
        if explanation.error is not None:
            out["error"] = _dump_error(explanation.error)
            return out
        pp, pn = explanation.pertinent_positive, explanation.pertinent_negative
        out["pertinent_positive"] = None if pp is None else {"features": _dump_features(pp.features)}
        out["pertinent_negative"] = None if pn is None else {
            "features": _dump_features(pn.features), "prediction": _plain(pn.prediction),
            "probability": _plain(pn.probability),
            "is_pn_closest_point_to_pp": pn.is_pn_closest_point_to_pp}
        return out
