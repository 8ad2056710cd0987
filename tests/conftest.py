"""Shared fixtures: one local Spark session for the whole test run (per
process of a parallel run); the files that use Spark collected first."""
import json
import os
import sys
import textwrap
from pathlib import Path

import pytest

from helpers import run_child


@pytest.fixture(scope="session")
def spark():
    # Executors run the same interpreter (and so see the same installed modules).
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    os.environ.setdefault("PYSPARK_DRIVER_PYTHON", sys.executable)
    from pyspark.sql import SparkSession
    session = (SparkSession.builder.master("local[2]")
               .appName("zerin-halvo-tests")
               .config("spark.ui.enabled", "false")
               .config("spark.sql.shuffle.partitions", "2")
               .config("spark.default.parallelism", "2")
               .config("spark.driver.memory", "2g")
               # The tests' jobs are small and the run starts a JVM per
               # process on a busy machine: the quick compiler only, and one
               # garbage-collector thread, spend far less processor time.
               .config("spark.driver.extraJavaOptions",
                       "-XX:TieredStopAtLevel=1 -XX:+UseSerialGC")
               # Nor is whole-stage code generation worth its compiling for
               # them (the results are the same, interpreted).
               .config("spark.sql.codegen.wholeStage", "false")
               .getOrCreate())
    session.sparkContext.setLogLevel("ERROR")
    yield session
    session.stop()


@pytest.fixture
def user_frame(spark, tmp_path):
    """`user_frame(frame)`: the rows of a Spark frame as a user holds them,
    written to a parquet file, read back, spread over 3 partitions, cached
    and counted; the cache is dropped after the test."""
    made = []

    def make(frame):
        path = str(tmp_path / "frame-{}.parquet".format(len(made)))
        frame.write.parquet(path)
        held = spark.read.parquet(path).repartition(3).cache()
        held.count()
        made.append(held)
        return held

    yield make
    for held in made:
        held.unpersist()


@pytest.fixture
def left_as_found(spark):
    """`with left_as_found(frame): ...` fails unless the block leaves the
    caller's frame and session as it found them: the frame still cached (the
    cache manager holds it and a query on it reads the cache), no persisted
    RDD added or dropped, the temporary views (the caller's own among them),
    the session's SQL settings and the thread's Spark local properties (a job
    group and a property of the caller's among them) unchanged."""
    import contextlib

    sc = spark.sparkContext

    def state(frame):
        props = sc._jsc.sc().getLocalProperties()
        plan = frame.groupBy().count()._jdf.queryExecution().executedPlan().toString()
        return {
            "storage level": str(frame.storageLevel),
            "reads the cache": "InMemoryTableScan" in plan,
            "persisted RDDs": sorted(sc._jsc.getPersistentRDDs().keySet()),
            "views": sorted((t.name, t.isTemporary) for t in spark.catalog.listTables()),
            "SQL settings": sorted((r.key, r.value) for r in spark.sql("SET").collect()),
            "local properties": {k: props.getProperty(k) for k in props.stringPropertyNames()},
        }

    @contextlib.contextmanager
    def check(frame):
        assert frame.storageLevel.useMemory, "the frame must be cached to start with"
        spark.range(1).createOrReplaceTempView("callers_own_view")
        sc.setJobGroup("callers-group", "the caller's jobs")
        sc.setLocalProperty("callers.property", "kept")
        try:
            before = state(frame)
            assert before["reads the cache"]
            yield
            after = state(frame)
        finally:
            sc.setLocalProperty("callers.property", None)
            sc.setJobGroup(None, None)
            spark.catalog.dropTempView("callers_own_view")
        assert after == before

    return check


@pytest.fixture
def check():
    """Runs the own check of a single-column online kind `c` on a payload of
    column "x" holding `values` and "scoring_id" holding `ids` (row positions
    by default), flags going to column `c.id` of `result` (by default a new
    frame of the scoring ids and 0 flags). Returns the violation information
    and the result frame; the payload must come out unchanged."""
    import pandas as pd

    def run(c, values, ids=None, index=None, result=None):
        ids = list(range(len(values))) if ids is None else ids
        payload = pd.DataFrame({"x": values, "scoring_id": ids}, index=index)
        if result is None:
            result = pd.DataFrame({"scoring_id": ids, c.id: 0})
        before = payload.copy()
        info = c._check_violations(payload, result)
        pd.testing.assert_frame_equal(payload, before)
        return info, result

    return run


@pytest.fixture
def small_classifier():
    """Builds a logistic regression on a small frame of "age", "income" and
    "city" (the label: age over 40 xor city "south") with its explanation
    configuration: `small_classifier(seed, n, perturbations)` returns a
    namespace of `features`, `df`, `stats`, `encode` (frame -> model input;
    an unknown city counts as the first one), `clf`, `cfg`, `score` (the
    scoring function of the contrastive explainer) and `upload(row)`: the
    scores of LIME's perturbations of one row, computed by the model first
    as a platform uploads them."""
    from types import SimpleNamespace

    import numpy as np
    import pandas as pd
    from lime import lime_tabular
    from sklearn.linear_model import LogisticRegression

    from zerin_halvo_utils.explainability.entity.explain_config import (ExplainConfig,
                                                                        TrainingStats)

    def build(seed, n, perturbations):
        features = ["age", "income", "city"]
        rng = np.random.RandomState(seed)
        df = pd.DataFrame({"age": rng.randint(18, 70, n).astype(float),
                           "income": rng.normal(50, 10, n).round(2),
                           "city": rng.choice(["north", "south", "east"], n)})
        label = ((df.age > 40) ^ (df.city == "south")).astype(int)
        stats = TrainingStats.from_frame(df.assign(label=label), features, ["city"], "label")
        categories = stats.cat_cols_encoding_map[2]

        def encode(frame):
            x = frame[features].copy()
            if x["city"].dtype == object:
                x["city"] = x["city"].map(lambda c: categories.index(c) if c in categories else 0)
            return x.to_numpy(dtype=float)

        clf = LogisticRegression(max_iter=2000).fit(encode(df), label)
        cfg = ExplainConfig(features, ["city"], training_stats=stats,
                            perturbations_count=perturbations, features_count=3)

        def score(frame):
            return {"prediction": clf.predict(encode(frame)).tolist(),
                    "probability": clf.predict_proba(encode(frame))}

        def upload(row):
            # The caller's side of LIME: the same sampler, scored by the model.
            sampler = lime_tabular.LimeTabularExplainer(
                np.zeros((1, 3)), feature_names=np.array(features),
                categorical_features=stats.cat_col_indexes,
                categorical_names=stats.cat_cols_encoding_map, mode="classification",
                random_state=10, training_data_stats=stats.get_lime_stats(),
                discretize_continuous=True, discretizer="quartile",
                sample_around_instance=False, feature_selection="auto")
            seen = {}

            def capture(x):
                seen["rows"] = x.copy()
                return clf.predict_proba(x)

            sampler.explain_instance(encode(row)[0], capture, num_features=3,
                                     num_samples=perturbations,
                                     labels=[int(clf.predict(encode(row))[0])])
            return {"predictions": clf.predict(seen["rows"]).tolist(),
                    "probabilities": clf.predict_proba(seen["rows"]).tolist()}

        return SimpleNamespace(features=features, df=df, stats=stats, encode=encode, clf=clf,
                               cfg=cfg, score=score, upload=upload)

    return build


# The fixtures of the tests that take longest, with a rough weight of such a
# test (a Spark test 1): the standalone cluster, forked interpreters that
# each start work, the wheel installed into new environments or built again.
LONG_FIXTURES = {"cluster": 20, "exiting_children": 5, "wheel_path": 5, "spark": 1}


def pytest_collection_modifyitems(session, config, items):
    """The test files whose tests weigh most (LONG_FIXTURES) run first, the
    order stable otherwise: a parallel run (`make test`) hands the files out
    to its processes in this order, so the longest start at once and the
    short ones fill in at the end."""
    weight = {}
    for item in items:
        used = set(getattr(item, "fixturenames", ()))
        weight[item.path] = weight.get(item.path, 0) + max(
            [LONG_FIXTURES[name] for name in used & set(LONG_FIXTURES)], default=0)
    items.sort(key=lambda item: -weight[item.path])


@pytest.fixture(scope="session")
def native():
    """The C++ test module of the shared helpers (tests/native), which the
    wheel does not hold: `make dev`, `make sanitize` and `make test` build it
    and put it on the path. Without it a test fails, it is not skipped."""
    try:
        import _zh_native_tests
        return _zh_native_tests
    except ImportError as e:
        missing = e
    pytest.fail(f"the C++ test module _zh_native_tests is not on the path ({missing}); "
                "build it with make dev and run the tests with make devtest", pytrace=False)


@pytest.fixture
def on_threads():
    """run(count, work): work(t) on `count` threads started together, the
    interpreter switching threads often, so that work sharing state without
    a guard goes wrong at once; the results in thread order, or the first
    error a thread raised."""
    import threading

    def run(count, work):
        results, errors = [None] * count, []
        barrier = threading.Barrier(count)

        def one(t):
            try:
                barrier.wait(timeout=60)
                results[t] = work(t)
            except BaseException as error:  # handed to the test's thread
                errors.append(error)

        threads = [threading.Thread(target=one, args=(t,), daemon=True) for t in range(count)]
        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-5)
        try:
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(timeout=300)
        finally:
            sys.setswitchinterval(interval)
        assert not any(thread.is_alive() for thread in threads), "a thread did not finish"
        if errors:
            raise errors[0]
        return results

    return run


@pytest.fixture(scope="session")
def leb128():
    """The unsigned LEB128 form of a whole number, as the binary sets and
    sketches write lengths and counts."""
    def encode(n):
        out = bytearray()
        while True:
            out.append((n & 0x7F) | (0x80 if n > 0x7F else 0))
            n >>= 7
            if not out[-1] & 0x80:
                return bytes(out)
    return encode


EXIT_DRIVER = """
import json, os, sys, threading, time
sys.path.insert(0, {tests!r})

{setup}

def _loop(k):
    while True:
        work(k)

def _child():
    for k in range({threads}):
        threading.Thread(target=_loop, args=(k,), daemon=True).start()
    time.sleep({wait})

_started = {{}}
for _ in range({children}):
    _pid = os.fork()
    if _pid == 0:
        _child()
        break
    _started[_pid] = time.monotonic()
else:
    _ended = []
    while _started:
        _pid, _status = os.wait()
        _ended.append((_status, time.monotonic() - _started.pop(_pid)))
    print(json.dumps(_ended))
"""


def _run_exiting_children(setup, work, children=24, threads=8, wait=0.3, timeout=600):
    script = EXIT_DRIVER.format(tests=str(Path(__file__).parent),
                           setup=textwrap.dedent(setup) + "\n" + textwrap.dedent(work),
                           threads=threads, wait=wait, children=children)
    done = run_child([sys.executable, "-c", script], timeout, check=True)
    ended = json.loads(done.stdout.strip().splitlines()[-1])
    return [status for status, _ in ended], [seconds for _, seconds in ended]


@pytest.fixture
def exiting_children():
    """`exiting_children(setup, work)` runs `setup` in a new interpreter, then
    forks `children` children at once; each starts `threads` daemon threads
    running `work(k)` (k, the thread's number) in a loop, waits `wait` seconds
    and exits. Returns each child's wait status and the seconds from its fork
    to its end."""
    return _run_exiting_children
