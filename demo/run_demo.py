"""End-to-end example on bundled real data (`make demo`).

The "fair" dataset that ships inside statsmodels (6366 marriages: ratings,
age, years married, children, religiousness, education, both occupations and
the time spent in affairs) is the training data of a monitored model. The
demo

1. learns the batch constraint set on Spark, in one pass, with the progress
   callback printing each status;
2. prints a summary: columns by type, skipped columns with their reasons and
   the constraints per kind, and writes the constraint set JSON to
   demo/output/;
3. builds a payload sample with injected drift (shifted numbers, an unseen
   occupation, a combination of occupations that training rarely showed)
   and a clean sample of training rows, checks both against every
   constraint and prints each constraint's violation rate on the clean rows
   beside its rate on the drifted ones (a check that flags many clean rows
   is noted);
4. trains the monitored model and the drift detection model and writes the
   drift archive (drift_training.py);
5. explains payload rows of the monitored model with LIME and the
   contrastive explainer (explain_rows.py);
6. measures indirect bias on age, batch on Spark and online on pandas
   (indirect_bias.py);
7. draws three pictures into demo/output/ (plots.py) and names them.

Spark runs in local mode unless the environment variable SPARK_MASTER names
a master (for example spark://127.0.0.1:7077); executors then need the
library and the stand-ins on their Python path, as `make build` sets up for
the project's virtual environment. A master that cannot be reached or a
session that does not start ends the demo with two lines saying why
(benchmarks/local_spark.py, shared with the benchmarks).
"""
import json
import os
import sys
import time

import numpy as np
import pandas as pd

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT_DIR = os.path.join(HERE, "output")
# The Spark session helper shared with the benchmarks (local_spark.py).
BENCHMARKS = os.path.join(os.path.dirname(HERE), "benchmarks")
CATEGORICAL = ["occupation", "occupation_husb"]
FEATURES = ["rate_marriage", "age", "yrs_married", "children", "religious", "educ",
            "occupation", "occupation_husb", "affairs"]
# Learning parameters: two-column learning on, categorical columns may hold up
# to half as many values as rows and at most 100 values, 2x the default
# histogram size. Two thirds of the marriages report no affair at all, so the
# histogram of "affairs" is fitted between its 20th and 80th percentiles (with
# 1% tails it would need 450 bins and the column would be skipped).
LEARNING = dict(enable_two_col_learner=True, categorical_unique_threshold=0.5,
                max_distinct_categories=100, max_ranges_modifier=2.0,
                tail_discard_threshold=0.2)


def load_data():
    """The fair dataset, with both occupations as text categories."""
    import statsmodels.api as sm

    data = sm.datasets.fair.load_pandas().data.copy()
    for column in CATEGORICAL:
        data[column] = data[column].astype(int).map("occ_{}".format)
    return data[FEATURES]


def start_spark(master=None):
    """A Spark session on `master`, else on $SPARK_MASTER, else in local mode;
    the script ends with a few lines saying why when Spark cannot start."""
    if BENCHMARKS not in sys.path:
        sys.path.append(BENCHMARKS)
    from local_spark import LOCAL, start_or_exit

    master = master or os.environ.get("SPARK_MASTER") or LOCAL
    conf = {"sql_shuffle_partitions": "4"}
    if os.environ.get("PYTHONPATH"):
        # a development run: executors find the modules where the driver does
        conf["executorEnv_PYTHONPATH"] = os.environ["PYTHONPATH"]
    spark = start_or_exit("zerin-halvo-demo", master=master,
                          local_hint="leave SPARK_MASTER unset, or run SPARK_MASTER={} make demo".format(LOCAL),
                          **conf)
    print("Spark master: {}".format(master))
    return spark


def print_progress(status):
    print("  [progress] " + status, flush=True)


def learn_batch_constraints(spark, data, output_dir=OUTPUT_DIR):
    """Learns the batch constraint set in one pass and writes its JSON."""
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner

    print("Learning batch constraints on Spark ({} rows, {} features)".format(
        len(data), len(FEATURES)), flush=True)
    frame = spark.createDataFrame(data)
    start = time.time()
    learner = DataConstraintLearner(frame, FEATURES, CATEGORICAL, print_progress)
    constraint_set = learner.learn_constraints_v2(**LEARNING)
    print("  learned in {:.1f} s".format(time.time() - start))

    os.makedirs(output_dir, exist_ok=True)
    path = os.path.join(output_dir, "batch_constraints.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(constraint_set.to_json(), out, indent=4)
    print("  constraint set written to " + os.path.relpath(path))
    return constraint_set


def print_summary(constraint_set):
    by_type = {}
    skipped = []
    for column in constraint_set.columns.values():
        by_type.setdefault(column.dtype.value, []).append(column.name)
        if column.skip_learning:
            skipped.append((column.name, column.skip_learning_reason))
    print("\nColumns by type")
    for dtype, names in by_type.items():
        print("  {:<20} {}".format(dtype, ", ".join(names)))
    print("Skipped columns")
    for name, reason in skipped or [("(none)", "")]:
        print("  {:<20} {}".format(name, reason))
    print("Constraints per kind")
    per_kind = {}
    for constraint in constraint_set.constraints.values():
        per_kind.setdefault(constraint.name.value, []).append(constraint)
    for kind, constraints in per_kind.items():
        print("  {:<36} {:>3}   e.g. {}".format(kind, len(constraints),
                                              " x ".join(constraints[0].columns)))


def rare_combination(constraint_set):
    """One (source column, source value, target column, target value) that
    training rows rarely showed, taken from the learned constraints."""
    for constraint in constraint_set.constraints.values():
        for record in constraint.content.get("rare_combinations", []):
            return (constraint.columns[0], record["source_value"], constraint.columns[1],
                    record["target_values"][0])
    return None


def drifted_payload(data, constraint_set, size=1000, seed=11):
    """A payload sample in which a share of rows drifted in three ways."""
    rng = np.random.default_rng(seed)
    payload = data.sample(size, random_state=seed).reset_index(drop=True)
    shifted = rng.random(size) < 0.25
    payload.loc[shifted, "affairs"] += 60.0      # far above every training value
    payload.loc[shifted, "age"] += 25.0          # ages training never showed
    unseen = rng.random(size) < 0.10
    payload.loc[unseen, "occupation"] = "occ_9"  # an occupation code that does not exist
    combination = rare_combination(constraint_set)
    if combination:
        src, src_value, tgt, tgt_value = combination
        rare = rng.random(size) < 0.10
        payload.loc[rare, src] = src_value
        payload.loc[rare, tgt] = tgt_value
        print("\nInjected drift: 25% shifted affairs and age, 10% unseen occupation occ_9, "
              "10% rare combination {}={} with {}={}".format(src, src_value, tgt, tgt_value))
    return payload


def clean_payload(data, size=1000, seed=12):
    """A payload sample of training rows without any drift: what a check
    flags here it flags on data like its own training data."""
    return data.sample(size, random_state=seed).reset_index(drop=True)


def violation_rates(constraint_set, payload):
    """{constraint id: share of the payload's rows it flags}."""
    ids = list(constraint_set.constraints)
    result = pd.DataFrame(0, index=payload.index, columns=ids)
    rates = {}
    for cid, constraint in constraint_set.constraints.items():
        constraint.check_violations(payload, result)
        rates[cid] = result[cid].mean()
    return rates


def check_payload(constraint_set, clean, drifted):
    """Violation rate per constraint on clean and on drifted rows, as a frame
    sorted by the drifted rate."""
    clean_rates = violation_rates(constraint_set, clean)
    drifted_rates = violation_rates(constraint_set, drifted)
    rows = [{"constraint": constraint.name.value, "columns": " x ".join(constraint.columns),
             "clean_rate": clean_rates[cid], "drifted_rate": drifted_rates[cid]}
            for cid, constraint in constraint_set.constraints.items()]
    return pd.DataFrame(rows).sort_values("drifted_rate", ascending=False, kind="stable")


def print_violations(rates):
    print("\nViolation rate per constraint on clean payload rows and on the drifted payload")
    with pd.option_context("display.max_rows", None, "display.width", 120):
        print(rates.to_string(index=False, formatters={"clean_rate": "{:.1%}".format,
                                                       "drifted_rate": "{:.1%}".format}))
    noisy = rates[rates["clean_rate"] >= 0.05]
    for _, row in noisy.iterrows():
        print("  note: {} on {} flags {:.1%} of clean rows too; its drifted rate says less "
              "than it seems".format(row["constraint"], row["columns"], row["clean_rate"]))


def main():
    sys.path.insert(0, HERE)
    import drift_training
    import explain_rows
    import indirect_bias
    import plots

    started = time.time()
    os.makedirs(OUTPUT_DIR, exist_ok=True)
    pictures = []
    data = load_data()
    spark = start_spark()
    try:
        constraint_set = learn_batch_constraints(spark, data)
        print_summary(constraint_set)
        payload = drifted_payload(data, constraint_set)
        rates = check_payload(constraint_set, clean_payload(data), payload)
        print_violations(rates)
        pictures.append(plots.violation_rates(
            rates, os.path.join(OUTPUT_DIR, "violation_rates.png")))

        print("\n" + "=" * 78)
        trained = drift_training.run()
        features, categorical = drift_training.FEATURES, drift_training.CATEGORICAL
        label = drift_training.LABEL

        print("\n" + "=" * 78)
        explained = explain_rows.run(trained["model"], trained["train"], trained["payload"],
                                     features, categorical, label)
        pictures.append(plots.lime_weights(
            explain_rows.pictured(explained, features, trained["model"].classes_),
            os.path.join(OUTPUT_DIR, "lime_weights.png")))

        print("\n" + "=" * 78)
        _, shared_rates = indirect_bias.run_batch(spark, trained["train"], features,
                                                  categorical, label)
        for attribute, rows in shared_rates.items():
            pictures.append(plots.favourable_rates(
                rows, attribute,
                os.path.join(OUTPUT_DIR, "age_groups_{}.png".format(attribute)),
                indirect_bias.FAVOURABLE, indirect_bias.PROTECTED))
        indirect_bias.run_online(trained["train"], trained["payload"], features, label)
    finally:
        spark.stop()

    print("\n" + "=" * 78)
    print("Pictures")
    for path in pictures:
        print("  " + os.path.relpath(path))
    print("Demo finished in {:.0f} s.".format(time.time() - started))


if __name__ == "__main__":
    main()
