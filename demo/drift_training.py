"""Drift training on the demo dataset, from a notebook's point of view.

A scikit-learn classifier is trained on the "fair" dataset to predict whether
a marriage had an affair; it becomes the monitored model. The drift trainer
learns the online data constraints and the drift detection model (with
progress bars), writes the drift archive, and the archive is then read back
the way the monitoring runtime reads it: the model is unpickled, the
constraint set is rebuilt from its JSON. On a drifted payload sample the
drift model's predicted accuracy is compared with the monitored model's real
accuracy (and why the first is lower is printed beside them), and the online
constraints report their violation counts.

`run()` is called by the main demo, which explains rows of the monitored model
and measures indirect bias with what it returns; the file also runs alone.
"""
import io
import json
import os
import pickle
import tarfile
import time

import numpy as np
import pandas as pd

LABEL = "had_affair"
CATEGORICAL = ["occupation", "occupation_husb"]
FEATURES = ["rate_marriage", "age", "yrs_married", "children", "religious", "educ"] + CATEGORICAL
OUTPUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "output")
ARCHIVE = "calvesta.tar.gz"
SEARCH_STEPS = 6  # the drift model's parameter search stops after this many candidates


def load_dataset():
    """The fair dataset with a yes/no label and the occupations as categories."""
    import statsmodels.api as sm

    data = sm.datasets.fair.load_pandas().data
    frame = data[FEATURES[:6]].copy()
    for column in CATEGORICAL:
        frame[column] = data[column].astype(int).map("occ_{}".format)
    frame[LABEL] = np.where(data["affairs"] > 0, "yes", "no")
    return frame


def train_monitored_model(train):
    from sklearn.compose import ColumnTransformer
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.pipeline import Pipeline
    from sklearn.preprocessing import OneHotEncoder

    encode = ColumnTransformer([("cat", OneHotEncoder(handle_unknown="ignore"), CATEGORICAL)],
                               remainder="passthrough")
    model = Pipeline([("encode", encode),
                      ("forest", RandomForestClassifier(n_estimators=100, max_depth=6,
                                                        random_state=0))])
    model.fit(train[FEATURES], train[LABEL])
    return model


def make_scoring_function(model):
    """The scoring function the drift model calls: (probabilities, predictions)."""
    def score(frame):
        features = frame[FEATURES]
        return model.predict_proba(features), model.predict(features)
    return score


def drifted_sample(holdout, size=600, seed=7):
    """A payload whose population moved: unhappier, longer marriages, some of
    them older than anyone in the training data."""
    rng = np.random.default_rng(seed)
    weights = np.where(holdout["rate_marriage"] <= 3, 6.0, 1.0) * (1 + holdout["yrs_married"] / 5)
    picked = holdout.sample(n=min(size, len(holdout)), weights=weights, replace=True,
                            random_state=seed).reset_index(drop=True)
    older = rng.random(len(picked)) < 0.15
    picked.loc[older, "age"] = picked.loc[older, "age"] + 12
    picked.loc[older, "yrs_married"] = picked.loc[older, "yrs_married"] + 8
    return picked


def read_archive(path):
    """The archive's members as the runtime reads them."""
    from service.core.constraints.entity import DataConstraintSet

    with tarfile.open(path, "r:gz") as tar:
        raw = {m.name: tar.extractfile(m).read() for m in tar.getmembers()}
    model = pickle.loads(raw["calvesta.pkl"]) if "calvesta.pkl" in raw else None
    properties = json.loads(raw["ddm_properties.json"])
    constraints = None
    if "data_drift_constraints.json" in raw:
        constraints = DataConstraintSet()
        constraints.from_json(json.loads(raw["data_drift_constraints.json"]))
    return model, properties, constraints, list(raw)


def accuracies(drift_model, monitored, payload):
    """(actual accuracy of the monitored model on the payload, the accuracy the
    drift model predicts for it from the same rows, and the mean of its
    probabilities of "correct" with the balancing taken out)."""
    score = make_scoring_function(monitored)
    probabilities, predictions = score(payload)
    real = float(np.mean(predictions == payload[LABEL].to_numpy()))
    scored = payload[FEATURES].copy()
    scored["probabilities"] = list(probabilities)
    output = drift_model._predict(scored, "probabilities")
    predicted = float(np.mean(output["prediction"] == 1))
    return real, predicted, unbalanced_mean(output, drift_model.base_client_accuracy)


def unbalanced_mean(output, accuracy):
    """The mean probability of "correct" over the rows of `_predict`'s output,
    each probability moved from the balanced training (odds 1:1) back to the
    odds of the monitored model's `accuracy` (Bayes' rule on the odds)."""
    confidence = output["prediction_confidence"].to_numpy(dtype=float)
    correct = np.where(output["prediction"].to_numpy() == 1, confidence, 1.0 - confidence)
    # odds correct / (1 - correct) times accuracy / (1 - accuracy), as a probability
    right = correct * accuracy
    return float(np.mean(right / (right + (1.0 - correct) * (1.0 - accuracy))))


# Why the drift model's figure sits below the accuracy, printed beside it.
PREDICTED_ACCURACY_NOTE = """\
  The predicted accuracy is the share of rows the drift model predicts as
  correctly predicted. It is lower than the accuracy by design, not by fault:
  the drift model is trained on balanced targets (the rows the monitored
  model got wrong are oversampled until they are as many as those it got
  right), so it learns as if the monitored model were right half of the time
  and predicts "correct" only where that is clearly more likely than not.
  Its share is pulled from the accuracy down towards one half, or below it,
  and it need not move as far as the accuracy does. It is no estimate of the
  accuracy but a measure taken the same way on every sample: its drop from
  the training figure tells that the accuracy dropped. The last column shows
  that the drift model knows better: the mean of its probabilities of
  "correct", with the balancing taken out (each row's odds multiplied by
  accuracy / (1 - accuracy) of the training figure), comes close to the
  actual accuracy."""


def compare_accuracies(drift_model, monitored, holdout, payload):
    """Prints the actual and the predicted accuracy on the held-out rows and
    on the drifted payload, with the change from the held-out rows, and the
    drift model's mean probability of "correct" with the balancing taken out."""
    print("Accuracy of the monitored model: actual, predicted by the drift model, and the drift\n"
          "model's mean probability of a correct prediction with the balancing taken out")
    base = None
    for title, rows in (("held-out sample", holdout), ("drifted payload", payload)):
        real, predicted, unbalanced = accuracies(drift_model, monitored, rows)
        change = ""
        if base is not None:
            change = "  (change: actual {:+.3f}, predicted {:+.3f})".format(
                real - base[0], predicted - base[1])
        base = base or (real, predicted)
        print("  {:<16} rows {:>5}: actual {:.3f}, predicted {:.3f}, unbalanced mean {:.3f}{}".format(
            title, len(rows), real, predicted, unbalanced, change))
    print(PREDICTED_ACCURACY_NOTE)


def violation_counts(constraints, payload):
    """Rows flagged by each constraint that can check a payload, and the kinds
    that cannot (name: why), which only learn and travel in the JSON outside
    the platform."""
    payload = payload.copy()
    payload["scoring_id"] = ["row-{}".format(i) for i in range(len(payload))]
    result = payload[["scoring_id"]].copy()
    counts, skipped = [], {}
    for constraint in constraints.constraints.values():
        try:
            constraint.check_violations(payload, result)
        except NotImplementedError as why:
            skipped.setdefault(constraint.name.value, str(why))
            continue
        counts.append((constraint.name.value, "/".join(map(str, constraint.columns)),
                       int(result[constraint.id].sum())))
    return counts, skipped


def run(data=None, output_dir=OUTPUT_DIR):
    """Returns the monitored model, its training rows and the scored drifted
    payload (features, the true label and the model's "prediction")."""
    from sklearn.model_selection import train_test_split

    from zerin_halvo_utils.drift.nettlebry import DriftTrainer

    print("\n=== Drift training ===")
    data = load_dataset() if data is None else data
    train, holdout = train_test_split(data, test_size=0.25, random_state=1,
                                      stratify=data[LABEL])
    train, holdout = train.reset_index(drop=True), holdout.reset_index(drop=True)
    monitored = train_monitored_model(train)
    print("Monitored model trained on {} rows ({} features).".format(len(train), len(FEATURES)))

    trainer = DriftTrainer(train, {
        "problem_type": "binary", "label_column": LABEL, "feature_columns": list(FEATURES),
        "categorical_columns": list(CATEGORICAL), "check_for_ddm_quality": True})

    started = time.time()
    trainer.learn_constraints(progress_bar=True)
    print("Constraints learned: {} in {:.1f}s.".format(
        len(trainer.constraints.constraints) if trainer.constraints else 0, time.time() - started))

    def stop_search(stage, progress_step=None, progress_total_count=None, start_time=None):
        # The search asks after every candidate whether to stop.
        return progress_step is not None and progress_step >= SEARCH_STEPS

    started = time.time()
    trainer.generate_calvesta(make_scoring_function(monitored), optimise=True,
                              callback=stop_search, progress_bar=True)
    if trainer.calvesta is not None:
        print("Drift model trained in {:.1f}s: monitored accuracy {:.3f}, predicted {:.3f}.".format(
            time.time() - started, trainer.calvesta.base_client_accuracy,
            trainer.calvesta.base_predicted_accuracy))
    else:
        print("Drift model dropped: {}".format(trainer.ddm_message))

    trainer.create_archive(output_dir, ARCHIVE)
    path = os.path.join(output_dir, ARCHIVE)
    print("Drift archive written: {} ({} bytes).".format(path, os.path.getsize(path)))

    model, properties, constraints, names = read_archive(path)
    print("Archive members: {}; properties: {}.".format(", ".join(names), properties))

    payload = drifted_sample(holdout)
    if model is not None:
        compare_accuracies(model, monitored, holdout, payload)
    if constraints is not None:
        print("Violations of the online constraints on the drifted payload ({} rows):".format(
            len(payload)))
        counts, skipped = violation_counts(constraints, payload)
        for name, columns, count in counts:
            print("  {:<34} {:<32} {:>5}".format(name, columns, count))
        for why in skipped.values():
            print("  not checked here: {}".format(why))

    payload["prediction"] = monitored.predict(payload[FEATURES])
    return {"model": monitored, "train": train, "payload": payload}


if __name__ == "__main__":
    run()
