"""The batch parts on a standalone Spark cluster: a master and two workers
started from the pyspark distribution on 127.0.0.1, the one-pass and the
constraint-by-constraint learning and the batch majority/minority mapping and
group counts of indirect bias run there
(our objects travel to the executors by pickling, our modules are imported
there) and give what local mode gives.

Marked `cluster`: `pytest -m "not cluster"` leaves it out."""
import json
import os
import socket
import sys
import textwrap

import pytest

from helpers import Service, run_child, session_processes

pytestmark = pytest.mark.cluster

# The job, run once in this process on the local session of the test run and
# once in a driver process of its own on the cluster (a process has one
# Spark context). It returns what the batch parts learned, as JSON text.
JOB = textwrap.dedent('''
    import json

    CATEGORICAL = ["occupation"]
    FEATURES = ["rate_marriage", "occupation", "affairs"]
    LEARNING = dict(enable_two_col_learner=True, categorical_unique_threshold=0.5,
                    max_distinct_categories=100, max_ranges_modifier=2.0,
                    tail_discard_threshold=0.2)


    def plain(value):
        return value.item() if hasattr(value, "item") else str(value)


    def job(spark):
        import statsmodels.api as sm
        from pyspark.sql import functions as F

        from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner
        from zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay import (
            MappingUtils)
        from zerin_halvo_utils.fairness.batch.utils.indirect_bias.kestlow import (
            CorrelatedAttrDistributionUtils)

        data = sm.datasets.fair.load_pandas().data.head(900).copy()
        data["occupation"] = data["occupation"].astype(int).map("occ_{}".format)
        data["outcome"] = ["yes" if a > 0 else "no" for a in data["affairs"]]
        # two partitions of consecutive rows on both sides (no shuffle, whose
        # row order within a partition is not fixed, feeds the approximate
        # statistics)
        frame = spark.createDataFrame(data)

        def learned(constraint_set):
            return {"columns": [c.to_json() for c in constraint_set.columns.values()],
                    "constraints": {c.id: c.to_json()
                                    for c in constraint_set.constraints.values()}}

        quiet = lambda *args, **kwargs: None  # noqa: E731
        one_pass = DataConstraintLearner(frame, FEATURES, CATEGORICAL, quiet) \\
            .learn_constraints_v2(**LEARNING)
        stepwise = DataConstraintLearner(frame, FEATURES, CATEGORICAL, quiet) \\
            .learn_constraints(**LEARNING)

        groups = {"feature": "age", "majority": [[27.0, 42.0]], "minority": [[17.5, 22.0]]}
        majority, minority = MappingUtils.find_correlated_maj_min(
            frame, groups, ["yrs_married", "occupation"])
        rows = []
        for entry in majority + minority:
            low, high = entry["feature_value"]
            group = frame.filter((F.col("age") >= low) & (F.col("age") <= high))
            favourable = group.filter(F.col("outcome") == "no")
            counts = CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts(
                entry["feature_value"], entry["correlations"], group, favourable,
                group.count(), favourable.count())
            rows += CorrelatedAttrDistributionUtils.get_correlated_attr_dist_values(
                "age", entry["feature_value"], counts, "reference")
        return json.dumps({"one_pass": learned(one_pass), "stepwise": learned(stepwise),
                           "majority": majority,
                           "minority": minority, "distribution": rows}, default=plain)
''')

DRIVER = JOB + textwrap.dedent('''

    if __name__ == "__main__":
        import os
        import sys
        from pyspark.sql import SparkSession

        spark = (SparkSession.builder.master(sys.argv[1]).appName("zerin-halvo-cluster-test")
                 .config("spark.driver.host", "127.0.0.1")
                 .config("spark.driver.bindAddress", "127.0.0.1")
                 .config("spark.ui.enabled", "false")
                 .config("spark.executor.memory", "1g")
                 .config("spark.executor.cores", "1")
                 .config("spark.cores.max", "2")
                 .config("spark.sql.shuffle.partitions", "2")
                 .config("spark.default.parallelism", "2")
                 .config("spark.executorEnv.PYTHONPATH", os.environ.get("PYTHONPATH", ""))
                 .getOrCreate())
        spark.sparkContext.setLogLevel("ERROR")
        try:
            import time
            status = spark.sparkContext._jsc.sc().getExecutorMemoryStatus
            deadline = time.time() + 90
            while status().size() < 3 and time.time() < deadline:  # the driver and two executors
                time.sleep(0.5)
            print("EXECUTORS", status().size() - 1)
            print("RESULT", job(spark))
        finally:
            spark.stop()
''')


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def spark_class(logs):
    """(the pyspark distribution's spark-class, the environment of the
    processes started with it), their logs and work folders under `logs`."""
    import pyspark

    home = os.path.dirname(os.path.abspath(pyspark.__file__))
    env = dict(os.environ, SPARK_HOME=home, SPARK_LOCAL_IP="127.0.0.1",
               SPARK_LOCAL_HOSTNAME="localhost", PYSPARK_PYTHON=sys.executable,
               SPARK_LOG_DIR=str(logs), SPARK_WORKER_DIR=str(logs / "work"))
    return os.path.join(home, "bin", "spark-class"), env


def master_args(port, ui):
    return ["org.apache.spark.deploy.master.Master", "--host", "127.0.0.1", "--port", str(port),
            "--webui-port", str(ui)]


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """(master URL, environment of the driver): a master and two workers of
    one core each, every port free and bound to 127.0.0.1; all stopped after
    the module, also when starting them failed halfway."""
    logs = tmp_path_factory.mktemp("spark-cluster")
    spark_class_path, env = spark_class(logs)
    master_port, master_ui, *worker_ports = free_ports(6)
    url = "spark://127.0.0.1:{}".format(master_port)
    services = []

    def start(name, *args):
        services.append(Service([spark_class_path, *args], logs / (name + ".log"), env=env))
        return services[-1]

    try:
        master = start("master", *master_args(master_port, master_ui))
        master.wait_for("I have been elected leader", 120)
        workers = []
        for i in range(2):
            port, ui = worker_ports[2 * i], worker_ports[2 * i + 1]
            workers.append(start("worker{}".format(i), "org.apache.spark.deploy.worker.Worker",
                                 "--host", "127.0.0.1", "--port", str(port), "--webui-port",
                                 str(ui), "--cores", "1", "--memory", "1g",
                                 "--work-dir", str(logs / "work{}".format(i)), url))
        for worker in workers:
            worker.wait_for("Successfully registered with master", 120)
        yield url, env
    finally:
        for service in services:
            service.stop()


def test_batch_parts_give_on_the_cluster_what_they_give_locally(cluster, spark, tmp_path):
    url, env = cluster
    driver = tmp_path / "driver.py"
    driver.write_text(DRIVER)
    run = run_child([sys.executable, str(driver), url], 600, env=env)
    assert run.returncode == 0, run.stderr[-4000:]
    lines = dict(line.split(" ", 1) for line in run.stdout.splitlines()
                 if line.startswith(("EXECUTORS", "RESULT")))
    assert int(lines["EXECUTORS"]) == 2
    on_cluster = json.loads(lines["RESULT"])

    namespace = {}
    exec(JOB, namespace)
    local = json.loads(namespace["job"](spark))

    for road in ("one_pass", "stepwise"):
        assert on_cluster[road] == local[road]
        assert len(local[road]["constraints"]) >= 3

    for key in ("majority", "minority", "distribution"):
        assert on_cluster[key] == local[key]
    assert len(local["distribution"]) >= 4


def test_a_service_waited_for_in_vain_fails_with_the_stacks_of_its_jvm(tmp_path):
    # The cluster's processes are bounded as run_child's children are: a
    # line that never comes ends the wait, the JVM writes the stacks of its
    # threads first, and nothing of it is left.
    spark_class_path, env = spark_class(tmp_path)
    master = Service([spark_class_path, *master_args(*free_ports(2))], tmp_path / "master.log", env=env)
    try:
        master.wait_for("I have been elected leader", 120)
        with pytest.raises(pytest.fail.Exception) as failed:
            master.wait_for("a line no master writes", 2)
    finally:
        master.stop()
    message = str(failed.value)
    assert "did not write 'a line no master writes' within 2 s" in message
    assert "Full thread dump" in message and '"main"' in message, message[-3000:]
    assert session_processes(master.process.pid) == []
