"""Explaining payload rows of the monitored model, as a monitoring platform does.

The explainer front end runs both tabular explainers on the same request:

- LIME never calls the model. The platform draws LIME's perturbations of each
  row itself (the lime library with the same training statistics and random
  state as the explainer), scores them with the monitored model and uploads
  the scores; the explainer replays them.
- The contrastive explainer calls the scoring function while it searches for
  the pertinent positive and negative.

So the scoring response handed to the front end is both: a mapping of the
uploaded scores and the scoring function. One request per row, because the
uploaded scores belong to one row's perturbations.

`run()` is called by the main demo with the model and data of the drift
training part; `explain()` returns the records for the pictures.
"""
from decimal import Decimal

import numpy as np
import pandas as pd

LIME_SAMPLES = 2000  # perturbations per row (the platform scores them all in one call)
TOP_FEATURES = 5


class ScoringResponse(dict):
    """The uploaded scores of one row's perturbations ("predictions",
    "probabilities") that is also the model's scoring function."""

    def __init__(self, scores, scoring_fn):
        super().__init__(scores)
        self.scoring_fn = scoring_fn

    def __call__(self, frame):
        return self.scoring_fn(frame)


class Platform:
    """The platform's side of an explanation request for one model."""

    def __init__(self, model, train, features, categorical, label):
        from zerin_halvo_utils.explainability.entity.explain_config import (ExplainConfig,
                                                                           TrainingStats)

        self.model = model
        self.features = list(features)
        self.categorical = list(categorical)
        self.stats = TrainingStats.from_frame(train, self.features, self.categorical, label)
        # position -> sorted categories; a category's code is its index there
        self.categories = {self.features[pos]: cats
                           for pos, cats in self.stats.cat_cols_encoding_map.items()}
        self.config = ExplainConfig(self.features, self.categorical, training_stats=self.stats,
                                    perturbations_count=LIME_SAMPLES,
                                    features_count=TOP_FEATURES)

    def decoded(self, frame):
        """Rows whose categorical columns may hold codes, with the categories back."""
        frame = frame[self.features].copy()
        for name, cats in self.categories.items():
            if frame[name].dtype != object:
                frame[name] = [cats[int(code)] for code in frame[name]]
        return frame

    def score(self, frame):
        """The scoring function: {"prediction": labels, "probability": vectors}."""
        rows = self.decoded(frame)
        probabilities = self.model.predict_proba(rows)
        labels = self.model.classes_[probabilities.argmax(axis=1)]
        return {"prediction": labels.tolist(), "probability": probabilities}

    def scored_rows(self, rows):
        """Payload rows with the model's prediction and probability vector."""
        rows = rows[self.features].copy()
        scores = self.score(rows)
        rows["prediction"] = scores["prediction"]
        rows["probability"] = [list(p) for p in scores["probability"]]
        return rows

    def encoded(self, row):
        values = []
        for name in self.features:
            value = row[name]
            values.append(self.categories[name].index(value) if name in self.categories
                          else float(value))
        return np.array(values, dtype=float)

    def lime_scores(self, row):
        """LIME's perturbations of one row drawn as the explainer draws them,
        scored by the model: the scores a platform uploads."""
        from lime import lime_tabular

        cfg = self.config
        sampler = lime_tabular.LimeTabularExplainer(
            np.zeros((1, len(self.features))), feature_names=np.array(self.features),
            categorical_features=self.stats.cat_col_indexes,
            categorical_names=self.stats.cat_cols_encoding_map, mode="classification",
            random_state=10, training_data_stats=self.stats.get_lime_stats(),
            discretize_continuous=cfg.discretize_continuous, discretizer=cfg.discretizer,
            sample_around_instance=cfg.sample_around_instance, kernel=cfg.kernel,
            kernel_width=cfg.kernel_width, feature_selection=cfg.feature_selection.value)
        uploaded = {}

        def score_perturbations(perturbed):
            # lime hands over all perturbed rows in one call: score them as the
            # platform does, and keep the scores for the upload
            scores = self.score(pd.DataFrame(perturbed, columns=self.features))
            uploaded.update(scores)
            return scores["probability"]

        sampler.explain_instance(self.encoded(row), score_perturbations, num_features=1,
                                 num_samples=cfg.perturbations_count, labels=[0])
        scores = uploaded
        return {"predictions": list(scores["prediction"]),
                "probabilities": [list(p) for p in scores["probability"]]}


def explain(platform, rows):
    """(row, LIME record, contrastive record) for each payload row."""
    from zerin_halvo_utils.explainability.explainers.explainer import Explainer

    explainer = Explainer(platform.config)
    scored = platform.scored_rows(rows)
    results = []
    for i in range(len(scored)):
        row = scored.iloc[[i]]
        response = ScoringResponse(platform.lime_scores(row.iloc[0]), platform.score)
        lime_records, contrastive_records = explainer.explain(row, response)
        results.append((row.iloc[0], lime_records[0], contrastive_records[0]))
    return results


def value_text(value):
    if isinstance(value, (float, Decimal)):
        return "{:g}".format(value)
    return str(value)


def condition(feature):
    """A LIME feature as the condition it stands for: "age <= 27",
    "2 < religious <= 3", "occupation = occ_3"."""
    name = feature["feature_name"]
    bounds = feature.get("feature_range")
    if isinstance(bounds, dict):
        low, high = bounds.get("min"), bounds.get("max")
        text = name
        if low is not None:
            text = "{} {} {}".format(value_text(low), "<=" if bounds.get("min_inclusive")
                                     else "<", text)
        if high is not None:
            text = "{} {} {}".format(text, "<=" if bounds.get("max_inclusive") else "<",
                                     value_text(high))
        return text
    if "feature_value" in feature:
        return "{} = {}".format(name, value_text(feature["feature_value"]))
    return name


def pictured(results, features, classes):
    """What the LIME picture draws of each explained row: its title, the
    class LIME explains with the model's probability of it (`classes`: the
    model's classes in the order of its probabilities), the row's values, and
    the weights of its conditions (or the error of a row LIME did not
    explain)."""
    classes = list(classes)
    panels = []
    for number, (row, lime_record, _) in enumerate(results, 1):
        explained = row["prediction"]
        panel = {"title": "Payload row {}".format(number),
                 "values": {f: row[f] for f in features}}
        if "error" in lime_record:
            panel["error"] = lime_record["error"]["message"]
        else:
            prediction = lime_record["predictions"][0]
            explained = prediction["value"]
            shown = prediction["explanation_features"] or []
            panel.update(conditions=[condition(f) for f in shown],
                         weights=[f["weight"] for f in shown])
        panel.update(prediction=explained,
                     probability=row["probability"][classes.index(explained)])
        panels.append(panel)
    return panels


def print_explanation(number, row, lime_record, contrastive_record, features):
    probability = max(row["probability"])
    print("\nRow {}: {}".format(number, ", ".join(
        "{}={}".format(f, value_text(row[f])) for f in features)))
    print("  prediction {!r} (probability {:.2f})".format(row["prediction"], probability))
    if "error" in lime_record:
        print("  LIME: " + lime_record["error"]["message"])
    else:
        [prediction] = lime_record["predictions"][:1]
        print("  LIME, top features for {!r}:".format(prediction["value"]))
        for feature in prediction["explanation_features"] or []:
            print("    {:<34} {:+.3f}".format(condition(feature), feature["weight"]))
    if "error" in contrastive_record:
        print("  Contrastive: " + contrastive_record["error"]["message"])
        return
    positive = contrastive_record["pertinent_positive"] or {}
    kept = ["{}={}".format(f["feature_name"], value_text(f["feature_value"]))
            for f in positive.get("features") or [] if f.get("importance")]
    print("  Pertinent positive (enough for {!r}): {}".format(
        row["prediction"], ", ".join(kept) or "(none)"))
    negative = contrastive_record["pertinent_negative"] or {}
    changed = ["{} {} -> {}".format(f["feature_name"], value_text(row[f["feature_name"]]),
                                    value_text(f["feature_value"]))
               for f in negative.get("features") or []
               if f["feature_name"] in row and f["feature_value"] != row[f["feature_name"]]]
    if negative.get("prediction") is None:
        print("  Pertinent negative: none found")
    else:
        print("  Pertinent negative (gives {!r}): {}".format(
            negative["prediction"], "; ".join(changed) or "(no change)"))


def run(model, train, payload, features, categorical, label, rows=4, seed=5):
    """Explains `rows` payload rows; returns the explanation triples."""
    print("\n=== Explaining payload rows (LIME on uploaded scores, contrastive) ===")
    platform = Platform(model, train, features, categorical, label)
    # distinct rows (the payload was drawn with replacement), half of them
    # predicted "yes" and half "no" where the payload has both
    distinct = payload.drop_duplicates(subset=list(features)).sample(frac=1, random_state=seed)
    picked = pd.concat([group.head(rows // 2) for _, group in distinct.groupby("prediction")]
                       if "prediction" in distinct else [distinct.head(rows)])
    picked = picked.head(rows).reset_index(drop=True)
    results = explain(platform, picked)
    for number, (row, lime_record, contrastive_record) in enumerate(results, 1):
        print_explanation(number, row, lime_record, contrastive_record, features)
    return results
