"""The drift detection model's training (without the parameter search) and its
prediction, against the same steps written directly with pandas, numpy and
scikit-learn.

Training runs on 200,000 rows x 20 features (17 numeric, 3 categorical) with
text labels whose predictions come in another letter case. The classifier fit
and the scoring calls are the same work in both versions; they are timed
apart, and what is left is each version's own overhead. Prediction runs on
1,000,000 rows with the trained model.

BENCH_SCALE (default 1) scales both row counts down for a quick run.
"""
import os
import time

import numpy as np
import pandas as pd
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score
from sklearn.model_selection import train_test_split
from sklearn.preprocessing import LabelEncoder

from service.core.entity.calvesta import DriftDetectionModel

SCALE = float(os.environ.get("BENCH_SCALE", "1"))
TRAIN_ROWS = int(200_000 * SCALE)
PREDICT_ROWS = int(1_000_000 * SCALE)
NUMERIC = ["n{}".format(i) for i in range(17)]
CATEGORICAL = ["c0", "c1", "c2"]
FEATURES = NUMERIC + CATEGORICAL
RANDOM_STATE = 111


# ---------------------------------------------------------------------------
# Data and the monitored model
# ---------------------------------------------------------------------------

def make_frame(rows, seed, monitored=None):
    """Feature rows; with a monitored model, labels that disagree with its
    prediction on a random half of the rows (so the drift classifier finds
    little to learn and stops early: the fit stays a modest share of the run)."""
    rng = np.random.RandomState(seed)
    frame = pd.DataFrame(rng.randn(rows, len(NUMERIC)), columns=NUMERIC)
    for i, name in enumerate(CATEGORICAL):
        frame[name] = rng.choice(["cat{}_{}".format(i, k) for k in range(4 + 3 * i)], rows)
    if monitored is None:
        signal = frame.n0 + 0.5 * frame.n1 - 0.5 * frame.n2 + rng.randn(rows)
        frame["label"] = np.where(signal > 0.2, "Yes", "No").astype(object)
    else:
        predicted = monitored.predict(frame[NUMERIC].to_numpy())
        flipped = np.where(predicted == "Yes", "No", "Yes")
        frame["label"] = np.where(rng.rand(rows) < 0.5, flipped, predicted).astype(object)
    return frame


class Timed:
    """Accumulates the time spent in the scoring function and in classifier fits."""

    def __init__(self, monitored):
        self.monitored = monitored
        self.scoring = self.fitting = 0.0

    def score(self, batch):
        start = time.perf_counter()
        probabilities = self.monitored.predict_proba(batch[NUMERIC].to_numpy())
        predictions = np.where(probabilities[:, 1] > 0.5, "yes", "no")  # other letter case
        self.scoring += time.perf_counter() - start
        return probabilities, predictions


original_fit = GradientBoostingClassifier.fit
current = None


def timed_fit(self, *args, **kwargs):
    start = time.perf_counter()
    try:
        return original_fit(self, *args, **kwargs)
    finally:
        current.fitting += time.perf_counter() - start


GradientBoostingClassifier.fit = timed_fit


# ---------------------------------------------------------------------------
# The reference: the training and prediction steps written directly
# ---------------------------------------------------------------------------

class Reference:
    def __init__(self, label_column, feature_columns, categorical_columns):
        self.label_column = label_column
        self.feature_columns = feature_columns
        self.categorical_columns = categorical_columns
        self.categorical_map = {}
        self.training_labels = []
        self.predicted_labels = []
        self.ddm_features = []
        self.dd_model = None
        self.base_client_accuracy = 0
        self.base_predicted_accuracy = 0

    def split_and_score(self, score, frame, batch_size):
        probabilities = predictions = None
        start, rows = 0, len(frame)
        while start < rows:
            end = min(rows, start + batch_size)
            p, q = score(frame.iloc[start:end])
            p = self.check_probabilities(p, end - start)
            q = self.check_predictions(q, end - start)
            if probabilities is None:
                probabilities, predictions = p, q
            else:
                probabilities = np.vstack((probabilities, p))
                predictions = np.hstack((predictions, q))
            start = end
        return probabilities, predictions

    def check_probabilities(self, p, rows):
        if not isinstance(p, np.ndarray):
            raise Exception("The probabilities output of score function is not of type numpy.ndarray.")
        if p.shape != (rows, len(self.training_labels)):
            raise Exception("shape")
        p = p.astype(float)
        if np.any((p < 0) | (p > 1) | np.isnan(p)):
            raise Exception("range")
        return p

    def check_predictions(self, q, rows):
        if not isinstance(q, np.ndarray) or q.shape != (rows,):
            raise Exception("predictions")
        dtype = np.array(self.training_labels).dtype.name
        q = q.astype("str" if dtype == "object" else dtype)
        classes = np.unique(q)
        if pd.Series(self.training_labels).dtype == object:
            known = [str(x).lower() for x in self.training_labels]
            if any(str(c).lower() not in known for c in classes):
                raise Exception("classes")
        elif any(c not in self.training_labels for c in classes):
            raise Exception("classes")
        return q

    def labels_for_columns(self, probabilities, predictions):
        labels = [None] * len(self.training_labels)
        for row, prediction in zip(probabilities, predictions):
            top = np.argwhere(row == np.amax(row)).flatten()
            if len(top) > 1:
                continue
            if prediction not in labels:
                labels[top[0]] = prediction
            if labels.count(None) == 1:
                taken = {str(x).lower() for x in labels if x is not None}
                rest = [x for x in self.training_labels if str(x).lower() not in taken]
                labels[labels.index(None)] = rest[0]
                break
        return labels

    def probability_frame(self, probabilities):
        frame = pd.DataFrame(probabilities, columns=[
            "Probability of Class '{}'".format(x) for x in self.predicted_labels])
        ordered = np.sort(probabilities, axis=1)
        frame["Probability Difference Between Top Two Classes"] = ordered[:, -1] - ordered[:, -2]
        return frame

    def encode(self, frame):
        for feature in self.categorical_columns:
            encoder = LabelEncoder().fit(self.categorical_map[feature])
            frame[feature] = encoder.transform(frame[feature])

    def balance(self, train, train_y):
        correct, incorrect = len(train_y[train_y == 1]), len(train_y[train_y == 0])
        minority = 0 if correct > incorrect else 1
        larger, smaller = max(correct, incorrect), min(correct, incorrect)
        supplemental = train.iloc[train_y.index[train_y == minority]]
        supplemental_y = pd.Series([minority] * smaller)
        repeat = int(larger / smaller)
        remaining = larger - smaller * repeat
        new_train = pd.concat([train, supplemental.sample(remaining)], ignore_index=True)
        new_y = pd.concat([train_y, supplemental_y.sample(remaining)], ignore_index=True)
        if repeat > 1:
            new_train = pd.concat([new_train] + [supplemental] * (repeat - 1), ignore_index=True)
            new_y = pd.concat([new_y] + [supplemental_y] * (repeat - 1), ignore_index=True)
        return new_train, new_y

    def generate(self, score, input_df, batch_size=5000):
        all_labels = np.unique(input_df[self.label_column].dropna())
        new_input = input_df.dropna(subset=self.feature_columns + [self.label_column])
        train_df = new_input[self.feature_columns]
        train_y = new_input[self.label_column]
        self.training_labels = np.unique(train_y)
        assert len(all_labels) == len(self.training_labels)
        for feature in self.categorical_columns:
            self.categorical_map[feature] = LabelEncoder().fit(train_df[feature]).classes_
        train_df, test_df, train_y, test_y = train_test_split(
            train_df, train_y, test_size=0.2, stratify=train_y, random_state=RANDOM_STATE)
        for part in (train_df, test_df, train_y, test_y):
            part.reset_index(drop=True, inplace=True)
        probabilities, predictions = self.split_and_score(score, train_df, batch_size)
        self.predicted_labels = self.labels_for_columns(probabilities, predictions)
        self.encode(train_df)
        ddm_train = pd.concat([train_df, self.probability_frame(probabilities)], axis=1)
        self.ddm_features = list(ddm_train.columns)
        same = pd.Series(predictions).astype(str).str.lower() == train_y.astype(str).str.lower()
        ddm_train_y = pd.Series(same).replace({True: 1, False: 0})
        ddm_train, ddm_train_y = self.balance(ddm_train, ddm_train_y)
        cells = ddm_train.shape[0] * ddm_train.shape[1]
        self.dd_model = GradientBoostingClassifier(
            random_state=RANDOM_STATE, learning_rate=0.05 if cells < 1_000_000 else 0.1,
            n_estimators=1500, verbose=0, n_iter_no_change=5, min_samples_split=0.005,
            min_samples_leaf=0.0005, max_leaf_nodes=10)
        self.dd_model.fit(ddm_train, ddm_train_y)
        probabilities, predictions = self.split_and_score(score, test_df, batch_size)
        predictions = pd.Series(predictions).astype(str).str.lower()
        test_y = test_y.astype(str).str.lower()
        self.base_client_accuracy = accuracy_score(test_y, predictions)
        ddm_test = pd.concat([test_df, self.probability_frame(probabilities)], axis=1)
        self.encode(ddm_test)
        predicted = self.dd_model.predict(ddm_test)
        self.base_predicted_accuracy = sum(predicted) / len(predicted)

    def predict(self, input_df, probability_column_name):
        cleaned = input_df.dropna(subset=self.feature_columns).reset_index(drop=True)
        encoded = cleaned.copy()
        self.encode(encoded)
        probability_df = self.probability_frame(np.vstack(encoded[probability_column_name]))
        encoded = pd.concat([encoded, probability_df], axis=1)
        output = pd.concat([cleaned.copy(), probability_df], axis=1)
        rows = encoded[self.ddm_features]
        output["prediction"] = self.dd_model.predict(rows)
        output["prediction_confidence"] = self.dd_model.predict_proba(rows).max(axis=1)
        return output


# ---------------------------------------------------------------------------
# Runs
# ---------------------------------------------------------------------------

def train(cls, frame, monitored):
    global current
    current = Timed(monitored)
    model = cls("label", list(FEATURES), list(CATEGORICAL))
    np.random.seed(7)  # both versions draw the same balancing sample
    start = time.perf_counter()
    if cls is DriftDetectionModel:
        model.generate(current.score, frame, optimise=False, progress_bar=False)
    else:
        model.generate(current.score, frame)
    total = time.perf_counter() - start
    return model, total, current


def report_training(ours, reference):
    (model, total, timed), (ref_model, ref_total, ref_timed) = ours, reference
    own = total - timed.scoring - timed.fitting
    ref_own = ref_total - ref_timed.scoring - ref_timed.fitting
    print("generate, {:,} rows x {} features, no search".format(TRAIN_ROWS, len(FEATURES)))
    print("  total      ours {:8.3f} s   reference {:8.3f} s   ratio {:.3f}".format(
        total, ref_total, total / ref_total))
    print("  fit        ours {:8.3f} s   reference {:8.3f} s".format(timed.fitting, ref_timed.fitting))
    print("  scoring    ours {:8.3f} s   reference {:8.3f} s".format(timed.scoring, ref_timed.scoring))
    print("  overhead   ours {:8.3f} s   reference {:8.3f} s   ratio {:.3f}".format(
        own, ref_own, own / ref_own))
    print("  our overhead beyond fit and scoring: {:.1f}% of fit + scoring".format(
        100 * own / (timed.fitting + timed.scoring)))


def check_same_training(model, ref):
    assert list(model.training_labels) == list(ref.training_labels)
    assert [str(x) for x in model.predicted_labels] == [str(x) for x in ref.predicted_labels]
    assert model.ddm_features == ref.ddm_features
    assert all(np.array_equal(model.categorical_map[k], ref.categorical_map[k]) for k in CATEGORICAL)
    assert model.base_client_accuracy == ref.base_client_accuracy
    assert model.base_predicted_accuracy == ref.base_predicted_accuracy
    assert model.dd_model.n_estimators_ == ref.dd_model.n_estimators_
    assert all(np.array_equal(a.tree_.value, b.tree_.value)
               for a, b in zip(model.dd_model.estimators_.ravel(), ref.dd_model.estimators_.ravel()))


def timed_predict(fn, frame):
    best, out = float("inf"), None
    for _ in range(2):
        start = time.perf_counter()
        out = fn(frame, "probabilities")
        best = min(best, time.perf_counter() - start)
    return out, best


def main():
    source = make_frame(50_000, 99)
    monitored = LogisticRegression(max_iter=200).fit(source[NUMERIC].to_numpy(), source.label)
    frame = make_frame(TRAIN_ROWS, 0, monitored)

    ours = train(DriftDetectionModel, frame, monitored)
    reference = train(Reference, frame, monitored)
    check_same_training(ours[0], reference[0])
    report_training(ours, reference)

    payload = make_frame(PREDICT_ROWS, 1).drop(columns="label")
    payload.loc[payload.index[::1000], "n3"] = np.nan  # some rows are left out
    payload["probabilities"] = list(monitored.predict_proba(payload[NUMERIC].fillna(0).to_numpy()))
    model, ref = ours[0], reference[0]
    ref.dd_model = model.dd_model
    out, ours_time = timed_predict(model._predict, payload)
    ref_out, ref_time = timed_predict(ref.predict, payload)
    pd.testing.assert_frame_equal(out, ref_out)
    print("_predict, {:,} rows, {} trees".format(PREDICT_ROWS, model.dd_model.n_estimators_))
    print("  total      ours {:8.3f} s   reference {:8.3f} s   ratio {:.3f}".format(
        ours_time, ref_time, ours_time / ref_time))


if __name__ == "__main__":
    main()
