"""Children forked from one interpreter, each exiting while eight daemon
threads are inside calls of the library that run caller code waiting with the
GIL released (a remote model, a Spark action, a slow data source): every
child exits with status 0. A thread that ends itself inside a call
(pthread_exit) stops there, and what a thread stopped at exit holds is never
waited for."""
import textwrap

import pytest

from helpers import run_python

DRIFT_MODEL = ("""
    import numpy as np, pandas as pd
    from service.core.entity.calvesta import DriftDetectionModel
    model = DriftDetectionModel("y", ["a"])
    model.training_labels = np.array([0, 1])
    frame = pd.DataFrame({"a": np.arange(40.0)})

    def remote_model(batch):
        time.sleep(0.002)
        p = (batch.a.to_numpy() % 2).astype(int)
        return [np.column_stack([1 - p, p]), p.astype(float)]
""", """
    def work(k):
        model._split_and_score(remote_model, frame, 5, False)
""")

CONTRASTIVE = ("""
    import numpy as np, pandas as pd
    from helpers import city_model
    from zerin_halvo_utils.explainability.entity.constants import ExplanationType
    from zerin_halvo_utils.explainability.entity.explain_config import (
        ExplainConfig, TrainingStats)
    from zerin_halvo_utils.explainability.explainers.contrastive.dornwick import (
        ContrastiveTabularExplainer)
    rng = np.random.RandomState(3)
    df = pd.DataFrame({"age": rng.randint(18, 70, 200), "income": rng.uniform(10, 90, 200),
                       "city": rng.choice(["north", "south", "east"], 200)})
    df["label"] = np.where(df.age + (df.city == "south") * 25 + df.income * 0.2 > 60, "yes", "no")
    features = ["age", "income", "city"]
    stats = TrainingStats.from_frame(df, features, ["city"], label_column="label")
    codes = {c: i for i, c in enumerate(stats.cat_cols_encoding_map[2])}
    score = city_model(df, features, codes)

    def remote_model(frame):
        time.sleep(0.002)
        return score(frame)

    rows = df.iloc[:2][features].copy()
    scored = remote_model(rows)
    rows["prediction"] = scored["prediction"]
    rows["probability"] = [list(p) for p in scored["probability"]]
    cfg = ExplainConfig(features, ["city"], training_stats=stats,
                        explanation_types=[ExplanationType.CONTRASTIVE])
""", """
    def work(k):
        ContrastiveTabularExplainer(cfg).explain(rows, remote_model)
""")

# A one-pass learner over a categorical and a bucketed numeric column, whose
# partition function the scripts below call.
PARTITION_LEARNER = """
    from zerin_halvo_utils.drift.batch.constraints.brenhold import UnifiedConstraintLearner
    from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
    from zerin_halvo_utils.drift.batch.util.constants import ColumnType
    learner = UnifiedConstraintLearner(
        columns=["c", "x", "x_buckets"], bucket_columns=["x_buckets"],
        buckets={"x": [(0, 1), (1, 2)]}, categorical_columns=["c"],
        categorical_categories={"c": ["a", "b"]},
        numerical_range_columns=[DataColumn("x", ColumnType.NUMERIC_CONTINUOUS)],
        catcat_distribution_columns=[])
"""

PARTITION = (PARTITION_LEARNER + """
    def slow_source(n):
        for i in range(n):
            if i % 8 == 0:
                time.sleep(0.002)
            yield ("a" if i % 3 else "b", (i % 20) / 10, float(i % 20 >= 10))
""", """
    def work(k):
        learner(slow_source(64))
""")

# The learner's statistics run their Spark actions side by side on threads of
# their own; here the actions are callables that wait as a collect does.
SIDE_BY_SIDE = ("""
    from _zh_native_tests import side_by_side

    def action(seconds):
        def collect():
            time.sleep(seconds)
            return [seconds]
        return collect
""", """
    def work(k):
        side_by_side.run([action(0.001 * (k % 4)), action(0.003), action(0.0)], [0, 1, 2])
""")


@pytest.mark.parametrize("setup, work", [DRIFT_MODEL, CONTRASTIVE, PARTITION, SIDE_BY_SIDE],
                         ids=["drift model", "contrastive explainer", "partition function",
                              "side-by-side actions"])
def test_children_exit_cleanly(exiting_children, setup, work):
    statuses, _ = exiting_children(setup, work)
    assert statuses == [0] * len(statuses), statuses


def test_children_exit_cleanly_while_the_learner_runs_on_spark(exiting_children):
    # A local Spark session of the script's own, shared by its children: the
    # learner's statistics run their Spark actions side by side, the children
    # exit while their threads wait for them.
    statuses, _ = exiting_children("""
        import os
        import numpy as np, pandas as pd
        os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
        from pyspark.sql import SparkSession
        spark = (SparkSession.builder.master("local[2]").config("spark.ui.enabled", "false")
                 .config("spark.sql.shuffle.partitions", "2").getOrCreate())
        spark.sparkContext.setLogLevel("OFF")
        from zerin_halvo_utils.drift.batch.constraints import learner as L
        rng = np.random.default_rng(7)
        size = rng.integers(0, 5, 500)
        frame = spark.createDataFrame(pd.DataFrame({
            "size": size, "price": rng.normal(100, 10, 500) + size,
            "colour": np.where(size <= 2, "red", "blue").astype(object)}))
        frame.count()
    """, """
        def work(k):
            L.DataConstraintLearner(frame, ["size", "price", "colour"], ["colour"],
                                    lambda status: None).learn_constraints_v2(
                True, 0.5, 100, 10.0, 0.01)
    """, wait=1.0)
    assert statuses == [0] * len(statuses), statuses


def run_fresh(script, timeout=120):
    """`script` in a new interpreter, which must end by itself with status 0
    within `timeout` seconds (a crash or a hang fails the test, a hang with
    the stacks of its threads)."""
    return run_python(script, timeout, check=True).stdout


# A thread that ends itself with pthread_exit while a compiled call runs its
# callback (with the GIL given up, as a ctypes call of the C library gives it
# up, or held) stops there: none of the call's clean-ups runs, the process
# goes on, the library keeps working and the process exits cleanly.
# (pthread_cancel is another matter: a cancel that lands while the thread
# waits for the GIL leaves the GIL's own lock taken, and the process hangs,
# with or without the library.)
PTHREAD_EXIT = """
    import ctypes, gc, sys, threading, time
    pthread_exit = ctypes.{library}(None).pthread_exit
    pthread_exit.argtypes = [ctypes.c_void_p]
    {setup}
    entered, after = threading.Event(), []

    def callback(*args):
        entered.set()
        pthread_exit(None)
        after.append("went on after pthread_exit")

    thread = threading.Thread(target=call, args=(callback,), daemon=True)
    thread.start()
    assert entered.wait(60)
    time.sleep(0.2)
    assert after == [], after
    gc.collect()
    for _ in range(3):
        again()
    print("went on")
"""

ENDED_CALLS = {
    "frame with a clean-up": """
        from _zh_native_tests import thread_exit
        def call(callback):
            thread_exit.call_in_frame(callback)
        def again():
            assert thread_exit.call_in_frame(sum, [1, 2]) == 3
    """,
    "partition function": PARTITION_LEARNER + """
    def rows(callback=None):
        for i in range(40):
            if callback and i == 20:
                callback()
            yield ("a" if i % 3 else "b", (i % 20) / 10, float(i % 20 >= 10))
    def call(callback):
        learner(rows(callback))
    def again():
        assert learner(rows()) == learner(rows())
""",
}


@pytest.mark.parametrize("library", ["CDLL", "PyDLL"], ids=["GIL given up", "GIL held"])
@pytest.mark.parametrize("setup", ENDED_CALLS.values(), ids=ENDED_CALLS.keys())
def test_a_thread_ended_with_pthread_exit_inside_a_callback_stops_and_the_process_goes_on(
        setup, library):
    script = textwrap.dedent(PTHREAD_EXIT).format(library=library,
                                                  setup=textwrap.dedent(setup))
    for _ in range(3):
        assert run_fresh(script).strip() == "went on"


def test_an_atexit_fit_while_daemon_threads_fit_ends():
    # Registered before the library is imported, the function runs after the
    # library's own at exit (which lets the solves under way end and stops
    # later ones): a thread stopped so holds no turn the exit's fit waits for.
    script = """
        import atexit, threading, time
        import numpy as np

        def fit_at_exit():
            PositiveCoefficientsRegressor().fit(X, y)
            print("fitted at exit", flush=True)

        atexit.register(fit_at_exit)
        from zerin_halvo_utils.explainability.explainers.lime.regressors.orrinsfell import (
            PositiveCoefficientsRegressor)
        rng = np.random.RandomState(0)
        X = rng.normal(size=(60, 4))
        y = X @ np.array([1.0, 2.0, 0.5, 0.0]) + rng.normal(scale=0.1, size=60)

        def fit_forever():
            while True:
                PositiveCoefficientsRegressor().fit(X, y)

        for _ in range(6):
            threading.Thread(target=fit_forever, daemon=True).start()
        time.sleep(0.5)
    """
    for _ in range(4):
        assert run_fresh(script, timeout=90).strip() == "fitted at exit"
