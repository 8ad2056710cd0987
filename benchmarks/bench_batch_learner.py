"""The batch constraint learner end to end on local Spark.

Data: a generated frame of 1,000,000 rows with 10 categorical columns (text,
2 or 3 skewed categories), 10 continuous columns (flat doubles) and 2
discrete integer columns (3 and 4 values), built inside Spark from a fixed
seed and cached, so every timing reads the same in-memory rows. (Pass a row
count as the first argument to run at another size.)

The data are shaped to keep the one-pass job's partial records within a
laptop's memory: those records hold one range per chunk of 10,000 rows, per
(categorical column, continuous column) pair, per category and per occupied
histogram bucket, so they grow with categories x buckets x pairs x chunks.
Flat columns need the fewest buckets (about 300 at this size); with
bell-shaped columns of about 500 buckets and 3 to 30 categories the records
of 1,000,000 rows pass 1 GB.

Timed on `local[*]`, each once:
- `learn_constraints_v2`, the one-pass pipeline, two-column learning on;
- `learn_constraints`, the constraint-by-constraint pipeline, two-column
  learning on;
- the reference: a bare pass that ships the same selected columns (the
  features and the bucket columns) through `rdd.mapPartitions` and counts the
  rows, the least any one-pass learner has to do.

Checks: the bare pass sees every row; the two pipelines learn the same
constraint ids, the same categorical distributions and the same numeric
ranges (the two roads count the same buckets). Targets: the one-pass pipeline
takes at most 3x the bare pass and is at least 5x faster than the
constraint-by-constraint pipeline. Where the time goes is printed from the
learner's own phase log lines.
"""
import logging
import sys
import time

from local_spark import start_spark

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
LEARNING = dict(enable_two_col_learner=True, categorical_unique_threshold=0.5,
                max_distinct_categories=1000, max_ranges_modifier=12.0,
                tail_discard_threshold=0.01)
TARGET_BARE = 3.0
TARGET_STEPWISE = 5.0
LOGGER = "zerin_halvo_utils.drift.batch.constraints.learner"


def make_frame(spark):
    from pyspark.sql import functions as F

    cols = []
    for i in range(10):
        k = 2 + i % 2  # 2 or 3 categories, skewed towards the first one
        code = F.floor(F.pow(F.rand(100 + i), 2) * k).cast("int")
        cols.append(F.concat(F.lit("c%d_" % i), code.cast("string")).alias("cat%d" % i))
    for i in range(10):
        # flat measurements: the shape that needs the fewest histogram buckets
        cols.append((F.rand(200 + i) * (50 + 10 * i)).alias("num%d" % i))
    cols.append(F.floor(F.rand(300) * 3).cast("int").alias("disc0"))
    cols.append(F.floor(F.pow(F.rand(301), 2) * 4).cast("int").alias("disc1"))
    frame = spark.range(0, ROWS, numPartitions=8).select(*cols).cache()
    assert frame.count() == ROWS
    return frame


class PhaseClock(logging.Handler):
    """Remembers when each of the learner's phase lines was written."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.marks = []

    def emit(self, record):
        self.marks.append((record.created, record.getMessage()))

    def phases(self, start, end, names):
        points = [("start", start)]
        for prefix in names:
            found = [t for t, m in self.marks if m.startswith(prefix)]
            if found:
                points.append((prefix, found[0]))
        points.append(("end", end))
        return [(b[0], b[1] - a[1]) for a, b in zip(points, points[1:])]


def bare_pass(frame, columns):
    def count_rows(rows):
        n = 0
        for _ in rows:
            n += 1
        yield n

    return sum(frame.select(*columns).rdd.mapPartitions(count_rows).collect())


def constraint_map(constraint_set, kind):
    return {c.id: c.content for c in constraint_set.constraints.values() if c.name.value == kind}


def main():
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner

    spark = start_spark("bench-batch-learner", "6g", driver_maxResultSize="0")
    frame = make_frame(spark)
    features = frame.columns
    categorical = [c for c in features if c.startswith("cat")]
    clock = PhaseClock()
    log = logging.getLogger(LOGGER)
    log.addHandler(clock)
    log.setLevel(logging.INFO)

    learner = DataConstraintLearner(frame, features, categorical, lambda status: None)
    start = time.perf_counter()
    t0 = time.time()
    one_pass = learner.learn_constraints_v2(**LEARNING)
    t_one_pass = time.perf_counter() - start
    phases = clock.phases(t0, time.time(), [
        "[SPARK-OP] Counting rows", "Computing column statistics: Start",
        "Adding bucketed columns", "Identifying columns for learning categorical-numerical",
        "Calling partition function and collecting results: Start",
        "Calling partition function and collecting results: Complete"])

    bucket_columns = [c for c in learner.training_data.columns if c.endswith("_buckets")]
    start = time.perf_counter()
    seen = bare_pass(learner.training_data, features + bucket_columns)
    t_bare = time.perf_counter() - start
    assert seen == ROWS

    start = time.perf_counter()
    stepwise = DataConstraintLearner(frame, features, categorical, lambda status: None) \
        .learn_constraints(**LEARNING)
    t_stepwise = time.perf_counter() - start

    assert set(one_pass.constraints) == set(stepwise.constraints), "different constraints learned"
    for kind in ("categorical_distribution_constraint", "numeric_range_constraint"):
        assert constraint_map(one_pass, kind) == constraint_map(stepwise, kind), kind
    counts = {}
    for c in one_pass.constraints.values():
        counts[c.name.value] = counts.get(c.name.value, 0) + 1

    print("rows {:,}, features {} ({} bucket columns), constraints {}".format(
        ROWS, len(features), len(bucket_columns), counts))
    print("one-pass learn_constraints_v2      {:8.2f} s".format(t_one_pass))
    print("bare mapPartitions pass (reference) {:7.2f} s   one-pass / bare = {:.2f}x (target <= {}x) {}".format(
        t_bare, t_one_pass / t_bare, TARGET_BARE, "OK" if t_one_pass <= TARGET_BARE * t_bare else "MISSED"))
    print("constraint by constraint            {:7.2f} s   stepwise / one-pass = {:.2f}x (target >= {}x) {}".format(
        t_stepwise, t_stepwise / t_one_pass, TARGET_STEPWISE,
        "OK" if t_stepwise >= TARGET_STEPWISE * t_one_pass else "MISSED"))
    print("where the one-pass time goes:")
    labels = {"[SPARK-OP] Counting rows": "summary statistics",
              "Computing column statistics: Start": "row count",
              "Adding bucketed columns": "column statistics (distinct counts, value counts)",
              "Identifying columns for learning categorical-numerical": "bucket columns, column roles",
              "Calling partition function and collecting results: Start": "frequent categories (from the columns' value counts)",
              "Calling partition function and collecting results: Complete": "the one pass (mapPartitions + collect)",
              "end": "building the constraints"}
    for name, seconds in phases:
        print("  {:<62} {:7.2f} s".format(labels.get(name, name), seconds))
    spark.stop()


if __name__ == "__main__":
    main()
