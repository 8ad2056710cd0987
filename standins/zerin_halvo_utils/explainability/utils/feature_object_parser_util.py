"""Feature objects of a LIME explanation (stand-in).

`get_feature_object(weighted_feature, is_categorical, discretize_continuous)`
turns one (description, weight) pair into an `ExplanationFeature`.

Choices made here:
- Categorical ("name=value"): feature_name is the text before the first "=",
  feature_value the text after it, both stripped.
- Numeric with discretised continuous features: the lime range texts
  "name <= b", "a < name <= b" and "name > a" give feature_name and
  feature_range {"min", "min_inclusive", "max", "max_inclusive"} (a missing
  bound is None); any other text is taken whole as the feature name.
- Numeric otherwise: the description is the feature name.
- The weight is kept as given.
"""
import re

from zerin_halvo_utils.explainability.entity.explain_response import ExplanationFeature

_BETWEEN = re.compile(r"^\s*(-?[\d.eE+-]+)\s*<\s*(.+?)\s*<=\s*(-?[\d.eE+-]+)\s*$")
_AT_MOST = re.compile(r"^\s*(.+?)\s*<=\s*(-?[\d.eE+-]+)\s*$")
_ABOVE = re.compile(r"^\s*(.+?)\s*>\s*(-?[\d.eE+-]+)\s*$")


def _range(lo, lo_inc, hi, hi_inc):
    return {"min": lo, "min_inclusive": lo_inc, "max": hi, "max_inclusive": hi_inc}


class FeatureObjectParserUtil:
    @staticmethod
    def get_feature_object(weighted_feature, is_categorical, discretize_continuous):
        description, weight = weighted_feature[0], weighted_feature[1]
        if is_categorical:
            name, _, value = description.partition("=")
            return ExplanationFeature(feature_name=name.strip(), feature_value=value.strip(),
                                      weight=weight)
        if discretize_continuous:
            m = _BETWEEN.match(description)
            if m:
                return ExplanationFeature(feature_name=m.group(2), weight=weight,
                                          feature_range=_range(float(m.group(1)), False,
                                                               float(m.group(3)), True))
            m = _AT_MOST.match(description)
            if m:
                return ExplanationFeature(feature_name=m.group(1), weight=weight,
                                          feature_range=_range(None, False,
                                                               float(m.group(2)), True))
            m = _ABOVE.match(description)
            if m:
                return ExplanationFeature(feature_name=m.group(1), weight=weight,
                                          feature_range=_range(float(m.group(2)), False,
                                                               None, False))
        return ExplanationFeature(feature_name=description.strip(), weight=weight)
