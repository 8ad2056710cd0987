"""The batch constraint learner end to end on local Spark, as users run it.

The training frame is held as a user holds one: read from a parquet file
(written once under build/bench-data, or $ZH_BENCH_DATA), spread over 8
partitions with `repartition(8)`, cached and counted. Its rows are shaped
like users' data (`realistic_columns`): 1,000,000 rows of 10 categorical
columns (3 to 30 skewed categories, text and integer codes, a few nulls), 10
continuous columns of mixed shapes (normal, log-normal, exponential, bimodal,
gamma, beta, heavy-tailed t, ...; nulls in some, NaN in two) and 2 discrete
integer columns, about 100 constraints. `--easy` reads the earlier shape
instead (2 or 3 categories per column, flat uniform numbers). `--generated`
adds one row: the one pass on the same columns drawn inside Spark from
`spark.range` and cached (cheap to recompute, so it hides a lost cache).

Timed on `local[*]`, side by side in one run, after an untimed warm-up (a
bare pass, a summary job and one learning), three rounds whose medians are
compared:
- `learn_constraints_v2`, the one-pass pipeline, two-column learning on;
- the floor, over the same cached frame: a bare `mapInArrow` pass over the
  raw feature columns that only counts rows, plus Spark's `summary()` of the
  numeric columns with the 1 %/99 % tails;
then `learn_constraints`, the constraint-by-constraint pipeline, once; then
the one pass on a 4,000,000-row frame of the same columns, held the same way.

The learner must leave the caller's frame as it found it: after every
learning the frame must still be cached and a query on it must read the
cache (`InMemoryTableScan`); the benchmark fails at once otherwise.

Memory: the driver's peak resident size (the process's peak so far) after
each size, and the peak of the Spark Python workers together (their
proportional set sizes summed, sampled from /proc every 20 ms) during the
one pass and during the bare Arrow pass.

Checks: the bare pass sees every row; the two pipelines learn the same
constraint ids, categorical distributions and numeric ranges. Targets: the
one pass takes at most 1.3x the floor; from 1M to 4M rows at most 3x as long
(and less than 4x); the driver's peak at most 1 GB at both sizes; the
workers' peak at most 2x the bare Arrow pass's; constraint by constraint at
least 3x slower than the one pass. The machine's load (1-minute average) is
printed with each figure, and where the one pass's time goes. Pass row
counts as the first argument to run other sizes ("200000,800000").
"""
import logging
import os
import resource
import statistics
import sys
import threading
import time

from local_spark import start_or_exit

ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
EASY = "--easy" in sys.argv
GENERATED = "--generated" in sys.argv
SIZES = [int(n) for n in ARGS[0].split(",")] if ARGS else [1_000_000, 4_000_000]
ROWS = SIZES[0]
LEARNING = dict(enable_two_col_learner=True, categorical_unique_threshold=0.5,
                max_distinct_categories=1000, max_ranges_modifier=12.0,
                tail_discard_threshold=0.01)
TARGET_FLOOR = 1.3
TARGET_STEPWISE = 3.0
TARGET_PEAK_GB = 1.0
TARGET_SCALING = 3.0
TARGET_WORKERS = 2.0
ROUNDS = 3
LOGGER = "zerin_halvo_utils.drift.batch.constraints.learner"


def easy_columns():
    """The earlier frame's columns: 2 or 3 categories per column, flat
    uniform numbers (the shape that needs the fewest histogram buckets)."""
    from pyspark.sql import functions as F

    def with_nulls(column, seed, share=0.01):
        return F.when(F.rand(seed) < share, F.lit(None)).otherwise(column)

    cols = []
    for i in range(10):
        k = 2 + i % 2  # 2 or 3 categories, skewed towards the first one
        code = F.floor(F.pow(F.rand(100 + i), 2) * k).cast("int")
        value = F.concat(F.lit("c%d_" % i), code.cast("string"))
        cols.append((with_nulls(value, 400 + i) if i < 5 else value).alias("cat%d" % i))
    for i in range(10):
        value = F.rand(200 + i) * (50 + 10 * i)
        cols.append((with_nulls(value, 500 + i) if i < 5 else value).alias("num%d" % i))
    cols.append(F.floor(F.rand(300) * 3).cast("int").alias("disc0"))
    cols.append(with_nulls(F.floor(F.pow(F.rand(301), 2) * 4).cast("int"), 600).alias("disc1"))
    return cols


def realistic_columns():
    """Data shaped like users' data: 10 categorical columns of 3 to 30 skewed
    categories (six texts, four integer codes; 1 % nulls in most), 10
    continuous columns of mixed shapes (normal, log-normal, exponential,
    bimodal, gamma, beta, heavy-tailed t, a wide normal, a uniform and a
    log-normal; 1 % nulls in some, NaN in two), 2 discrete integer columns;
    drawn by Spark from fixed seeds."""
    from pyspark.sql import functions as F

    def with_nulls(column, seed, share=0.01):
        return F.when(F.rand(seed) < share, F.lit(None)).otherwise(column)

    def with_nan(column, seed, share=0.005):
        return F.when(F.rand(seed) < share, F.lit(float("nan"))).otherwise(column)

    def exponential(seed, scale=1.0):
        return -F.log(1.0 - F.rand(seed)) * scale

    cols = []
    for i, k in enumerate([3, 5, 8, 12, 20, 30, 4, 6, 10, 25]):
        # skewed: the first categories hold most rows
        code = F.least(F.floor(F.pow(F.rand(100 + i), 2.5) * k), F.lit(k - 1)).cast("int")
        value = F.concat(F.lit("c%d_" % i), code.cast("string")) if i < 6 else code
        cols.append((with_nulls(value, 400 + i) if i % 3 else value).alias("cat%d" % i))
    gamma2 = exponential(11) + exponential(12)
    gamma5 = exponential(13) + exponential(14) + exponential(15) + exponential(16) + exponential(17)
    chi3 = F.pow(F.randn(18), 2) + F.pow(F.randn(19), 2) + F.pow(F.randn(20), 2)
    shapes = [
        F.randn(200) * 15 + 100,                                          # normal
        F.exp(F.randn(201) * 0.8 + 3),                                    # log-normal
        exponential(202, 40.0),                                           # exponential
        F.when(F.rand(203) < 0.4, F.randn(204) * 2 + 10).otherwise(F.randn(205) * 3 + 30),  # bimodal
        gamma2 * 7.5,                                                     # gamma(2)
        gamma2 / (gamma2 + gamma5),                                       # beta(2, 5)
        F.randn(206) / F.sqrt(chi3 / 3) * 5 + 50,                         # Student t, 3 degrees
        F.randn(207) * 1000,                                              # wide normal
        F.rand(208) * 80 - 20,                                            # uniform
        F.exp(F.randn(209) * 0.3 + 1),                                    # narrow log-normal
    ]
    for i, value in enumerate(shapes):
        if i in (2, 7):
            value = with_nan(value, 500 + i)
        elif i % 2:
            value = with_nulls(value, 500 + i)
        cols.append(value.alias("num%d" % i))
    cols.append(F.floor(exponential(300, 3.0)).cast("int").alias("disc0"))
    cols.append(with_nulls(F.floor(F.rand(301) * 7).cast("int"), 600).alias("disc1"))
    return cols


def data_dir():
    """Where the training files are written once: $ZH_BENCH_DATA, or
    build/bench-data of this checkout (outside the tracked tree)."""
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("ZH_BENCH_DATA") or os.path.join(os.path.dirname(here), "build", "bench-data")


def parquet_file(spark, rows, easy=False):
    """The training file of `rows` rows (written on first use, then reused)."""
    path = os.path.join(data_dir(), "{}-{}.parquet".format("easy" if easy else "realistic", rows))
    if not os.path.exists(os.path.join(path, "_SUCCESS")):
        cols = easy_columns() if easy else realistic_columns()
        spark.range(0, rows, numPartitions=8).select(*cols).write.mode("overwrite").parquet(path)
    return path


def user_frame(spark, rows=None, easy=False):
    """The training frame as a user holds it: read from the parquet file,
    spread over 8 partitions, cached and counted."""
    rows = ROWS if rows is None else rows
    frame = spark.read.parquet(parquet_file(spark, rows, easy)).repartition(8).cache()
    assert frame.count() == rows
    return frame


def generated_frame(spark, rows=None, easy=False):
    """The same columns drawn inside Spark from `spark.range` and cached
    (cheap to recompute, so a lost cache costs little on it)."""
    rows = ROWS if rows is None else rows
    cols = easy_columns() if easy else realistic_columns()
    frame = spark.range(0, rows, numPartitions=8).select(*cols).cache()
    assert frame.count() == rows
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


def bare_arrow_pass(frame, columns):
    """A bare mapInArrow pass over `columns` that only counts rows."""
    import pyarrow as pa

    def count_rows(batches):
        n = 0
        for batch in batches:
            n += batch.num_rows
        yield pa.RecordBatch.from_arrays([pa.array([n], pa.int64())], names=["n"])

    return sum(r.n for r in frame.select(*columns).mapInArrow(count_rows, "n long").collect())


class WorkerMemory:
    """Samples the summed proportional set size of the Spark Python workers
    (the processes below this one running pyspark.daemon) while in use."""

    def __init__(self, interval=0.02):
        self.interval, self.peak, self._stop = interval, 0, None

    @staticmethod
    def _workers():
        me, parents, cmd = os.getpid(), {}, {}
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % pid) as f:
                    parents[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmd[int(pid)] = f.read()
            except OSError:
                continue
        def below_me(pid):
            while pid in parents and pid > 1:
                pid = parents[pid]
                if pid == me:
                    return True
            return False
        return [p for p, c in cmd.items() if b"pyspark.daemon" in c and below_me(p)]

    @staticmethod
    def _pss(pid):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        return int(line.split()[1]) * 1024
        except OSError:
            pass
        return 0

    def _run(self):
        workers, last = [], 0.0
        while not self._stop.is_set():
            if time.time() - last > 0.5:  # new workers start during a job
                workers, last = self._workers(), time.time()
            self.peak = max(self.peak, sum(self._pss(p) for p in workers))
            self._stop.wait(self.interval)

    def __enter__(self):
        self.peak, self._stop = 0, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def summary_job(frame, columns):
    from zerin_halvo_utils.drift.batch.util.constraint_utils import get_tail_thresholds
    stats = ["count", "mean", "stddev", "min", "25%", "50%", "75%", "max"]
    stats += list(get_tail_thresholds(LEARNING["tail_discard_threshold"]))
    return frame.select(*columns).summary(*stats).collect()


def constraint_map(constraint_set, kind):
    return {c.id: c.content for c in constraint_set.constraints.values() if c.name.value == kind}


def peak_gb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2 ** 20


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def verdict(ok):
    return "OK" if ok else "MISSED"


def one_pass(frame, clock):
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner
    features = frame.columns
    categorical = [c for c in features if c.startswith("cat")]
    learner = DataConstraintLearner(frame, features, categorical, lambda status: None)
    clock.marks.clear()
    start, t0 = time.perf_counter(), time.time()
    learned = learner.learn_constraints_v2(**LEARNING)
    seconds = time.perf_counter() - start
    phases = clock.phases(t0, time.time(), [
        "[SPARK-OP] Counting rows", "Computing column statistics: Start",
        "Adding bucketed columns", "Identifying columns for learning categorical-numerical",
        "Calling partition function and collecting results: Start",
        "Calling partition function and collecting results: Complete"])
    return learner, learned, seconds, phases


def reads_cache(frame):
    """Whether the cache manager still holds `frame` and a query on it reads
    the cache."""
    plan = frame.groupBy().count()._jdf.queryExecution().executedPlan().toString()
    return frame.storageLevel.useMemory and "InMemoryTableScan" in plan


def require_cached(frame, after):
    if not reads_cache(frame):
        sys.exit("the training frame is no longer cached after {}: every later job re-reads "
                 "the parquet file".format(after))


def main():
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner

    spark = start_or_exit("bench-batch-learner", "6g", driver_maxResultSize="0")
    clock = PhaseClock()
    log = logging.getLogger(LOGGER)
    log.addHandler(clock)
    log.setLevel(logging.INFO)
    failed = []

    frame = user_frame(spark, easy=EASY)
    features = frame.columns
    categorical = [c for c in features if c.startswith("cat")]
    numeric = [c for c in features if not c.startswith("cat")]
    # Warm-up, untimed: the JVM's first queries and the first Python workers
    # are slower than any later ones, whichever road meets them.
    bare_arrow_pass(frame, features)
    summary_job(frame, numeric)
    one_pass(frame, clock)
    require_cached(frame, "the warm-up's one pass")

    one_times, bare_times, summary_times, one_workers, bare_workers = [], [], [], [], []
    for _ in range(ROUNDS):
        with WorkerMemory() as memory:
            learner, learned, seconds, phases = one_pass(frame, clock)
        require_cached(frame, "learn_constraints_v2")
        one_times.append(seconds)
        one_workers.append(memory.peak)
        with WorkerMemory() as memory:
            start = time.perf_counter()
            seen = bare_arrow_pass(frame, features)
            bare_times.append(time.perf_counter() - start)
        bare_workers.append(memory.peak)
        assert seen == ROWS
        start = time.perf_counter()
        summary_job(frame, numeric)
        summary_times.append(time.perf_counter() - start)
    peak = peak_gb()
    t_one_pass, t_bare, t_summary = (statistics.median(t) for t in (one_times, bare_times, summary_times))
    w_one, w_bare = max(one_workers), max(bare_workers)
    t_floor = t_bare + t_summary
    load_1m = load()

    start = time.perf_counter()
    stepwise = DataConstraintLearner(frame, features, categorical, lambda status: None) \
        .learn_constraints(**LEARNING)
    t_stepwise = time.perf_counter() - start
    load_stepwise = load()
    require_cached(frame, "learn_constraints")

    assert set(learned.constraints) == set(stepwise.constraints), "different constraints learned"
    for kind in ("categorical_distribution_constraint", "numeric_range_constraint"):
        assert constraint_map(learned, kind) == constraint_map(stepwise, kind), kind
    counts = {}
    for c in learned.constraints.values():
        counts[c.name.value] = counts.get(c.name.value, 0) + 1

    print("{} frame from parquet, repartitioned and cached: rows {:,}, features {}, constraints {} ({}), "
          "load {}".format("easy" if EASY else "realistic", ROWS, len(features), sum(counts.values()),
                           counts, load_1m))
    print("one-pass learn_constraints_v2        {:7.2f} s (median of {}: {})   driver peak {:.2f} GB "
          "(target <= {} GB) {}".format(t_one_pass, ROUNDS, ", ".join("%.2f" % t for t in one_times),
                                        peak, TARGET_PEAK_GB, verdict(peak <= TARGET_PEAK_GB)))
    if peak > TARGET_PEAK_GB:
        failed.append("driver peak")
    print("floor: bare mapInArrow pass {:.2f} s + summary job {:.2f} s = {:.2f} s   "
          "one-pass / floor = {:.2f}x (target <= {}x) {}".format(
              t_bare, t_summary, t_floor, t_one_pass / t_floor, TARGET_FLOOR,
              verdict(t_one_pass <= TARGET_FLOOR * t_floor)))
    if t_one_pass > TARGET_FLOOR * t_floor:
        failed.append("one pass against the floor")
    print("Python workers' peak: one pass {:.2f} GB, bare Arrow pass {:.2f} GB = {:.2f}x (target <= {}x) {} "
          "(per round: {} / {})".format(
              w_one / 2 ** 30, w_bare / 2 ** 30, w_one / w_bare, TARGET_WORKERS,
              verdict(w_one <= TARGET_WORKERS * w_bare), ", ".join("%.2f" % (w / 2 ** 30) for w in one_workers),
              ", ".join("%.2f" % (w / 2 ** 30) for w in bare_workers)))
    if w_one > TARGET_WORKERS * w_bare:
        failed.append("workers' peak")
    print("constraint by constraint            {:7.2f} s   stepwise / one-pass = {:.2f}x (target >= {}x) {}, "
          "load {}".format(t_stepwise, t_stepwise / t_one_pass, TARGET_STEPWISE,
                           verdict(t_stepwise >= TARGET_STEPWISE * t_one_pass), load_stepwise))
    if t_stepwise < TARGET_STEPWISE * t_one_pass:
        failed.append("one pass against constraint by constraint")
    print("where the one-pass time goes (last round):")
    labels = {"[SPARK-OP] Counting rows": "statistics jobs (summary, row count, distinct and value counts)",
              "Computing column statistics: Start": "-",
              "Adding bucketed columns": "column statistics (typing, histogram splits)",
              "Identifying columns for learning categorical-numerical": "bucket splits, column roles",
              "Calling partition function and collecting results: Start": "frequent categories (from the value counts)",
              "Calling partition function and collecting results: Complete": "the one pass (Arrow map, sets collected)",
              "end": "building the constraints (the sets added up first)"}
    for name, seconds in phases:
        print("  {:<66} {:7.2f} s".format(labels.get(name, name), seconds))
    frame.unpersist()

    if GENERATED:
        generated = generated_frame(spark, easy=EASY)
        times = []
        for _ in range(2):
            _, _, t_gen, _ = one_pass(generated, clock)
            require_cached(generated, "learn_constraints_v2 on the generated frame")
            times.append(t_gen)
        generated.unpersist()
        print("one pass on the frame drawn from spark.range, cached   {:7.2f} s (best of 2: {}; {:.2f}x the "
              "parquet frame's floor), load {}".format(min(times), ", ".join("%.2f" % t for t in times),
                                                      min(times) / t_floor, load()))

    for rows in SIZES[1:]:
        bigger = user_frame(spark, rows, easy=EASY)
        times, workers = [], []
        for _ in range(2):
            with WorkerMemory() as memory:
                _, _, t_big, _ = one_pass(bigger, clock)
            require_cached(bigger, "learn_constraints_v2 on {:,} rows".format(rows))
            times.append(t_big)
            workers.append(memory.peak)
        t_big = min(times)
        peak = peak_gb()
        bigger.unpersist()
        growth = t_big / min(one_times)
        limit = TARGET_SCALING * rows / (4 * ROWS)
        linear = rows / ROWS
        print("one pass on {:,} rows {:7.2f} s (best of 2: {}; {:.2f}x the best {:,}-row time, target <= {:.2f}x "
              "{}, below {:.0f}x {}), driver peak {:.2f} GB {}, workers' peak {:.2f} GB ({:.2f}x the bare pass's "
              "at {:,}), load {}".format(
                  rows, t_big, ", ".join("%.2f" % t for t in times), growth, ROWS, limit,
                  verdict(growth <= limit), linear, verdict(growth < linear), peak,
                  verdict(peak <= TARGET_PEAK_GB), max(workers) / 2 ** 30, max(workers) / w_bare, ROWS, load()))
        if growth > limit or growth >= linear:
            failed.append("growth to {:,} rows".format(rows))
        if peak > TARGET_PEAK_GB:
            failed.append("driver peak at {:,} rows".format(rows))
    spark.stop()
    if failed:
        sys.exit("targets missed: " + ", ".join(failed))


if __name__ == "__main__":
    main()
