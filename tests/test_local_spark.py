"""The Spark session helper of the demo and the benchmarks: a master it
cannot reach, a master URL Spark would refuse and a Java gateway that does
not start are told in a few lines (which master, what failed, how to run
locally instead), quickly and without Java's traces."""
import os
import socket
import sys

import pytest

from helpers import run_child

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "benchmarks"))

import local_spark  # noqa: E402


def free_port():
    """A loopback port nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def script(code, env=None, timeout=120):
    """Runs `code` in a fresh interpreter with the helper importable."""
    full = dict(os.environ, **(env or {}))
    full["PYTHONPATH"] = os.pathsep.join([os.path.join(ROOT, "benchmarks"), full.get("PYTHONPATH", "")])
    return run_child([sys.executable, "-c", code], timeout, env=full, cwd=ROOT)


@pytest.mark.parametrize("master", ["locl", "local[0]", "local[x]", "spark://", "spark://host",
                                    "spark://:7077", "spark://h:99999", "yarn-client", "", None, 7077])
def test_master_urls_spark_would_refuse_are_refused_by_name(master):
    with pytest.raises(local_spark.SparkUnavailable) as error:
        local_spark.check_master(master)
    lines = str(error.value).splitlines()
    assert len(lines) == 2
    assert repr(master) in lines[0] or str(master) in lines[0]
    assert lines[1] == "To run locally instead, use the master local[*]."


@pytest.mark.parametrize("master", ["local", "local[*]", "local[4]", "local[2, 3]", "local-cluster[2,1,1024]",
                                    "yarn", "k8s://https://host:6443", "mesos://host:5050"])
def test_master_urls_spark_takes_pass_without_a_probe(master):
    local_spark.check_master(master)


def test_a_standalone_master_nothing_answers_is_told_at_once():
    port = free_port()
    masters = ["spark://127.0.0.1:%d" % port, "spark://127.0.0.1:%d,localhost:%d" % (port, port)]
    for master in masters:
        with pytest.raises(local_spark.SparkUnavailable) as error:
            local_spark.check_master(master, local_hint="unset SPARK_MASTER")
        first, second = str(error.value).splitlines()
        assert first.startswith("Spark is not available on the master %s: nothing accepts a connection at "
                                "127.0.0.1:%d (connection refused" % (master, port))
        assert second == "To run locally instead, unset SPARK_MASTER."
    with socket.socket() as listening:  # a port that answers passes
        listening.bind(("127.0.0.1", 0))
        listening.listen(1)
        local_spark.check_master("spark://127.0.0.1:%d" % listening.getsockname()[1])


def test_the_demo_reports_an_unreachable_master_in_a_few_lines():
    master = "spark://127.0.0.1:%d" % free_port()
    run = run_child([sys.executable, os.path.join(ROOT, "demo", "run_demo.py")], 120,
                    env=dict(os.environ, SPARK_MASTER=master))
    assert run.returncode == 1
    assert run.stderr.splitlines() == [
        "Spark is not available on the master %s: nothing accepts a connection at %s (connection refused)."
        % (master, master[len("spark://"):]),
        "To run locally instead, leave SPARK_MASTER unset, or run SPARK_MASTER=local[*] make demo."]


def test_a_gateway_that_does_not_start_is_told_by_javas_telling_line():
    run = script("import local_spark\nlocal_spark.start_or_exit('t', driver_memory='3zz', master='local[1]')")
    assert run.returncode == 1
    assert run.stderr.splitlines() == [
        "Spark is not available on the master local[1]: Java's gateway did not start "
        "(Invalid maximum heap size: -Xmx3zz).",
        "Check the Java runtime (JAVA_HOME, java on the PATH) and the Spark settings given."]


@pytest.mark.parametrize("lines, telling", [
    (['26/12/15 03:25:49 WARN Utils: Your hostname resolves to a loopback address',
      'Exception in thread "main" org.apache.spark.SparkException: Master must either be yarn or start with spark',
      '\tat org.apache.spark.deploy.SparkSubmit.error(SparkSubmit.scala:1047)',
      '\t... 12 more'],
     "org.apache.spark.SparkException: Master must either be yarn or start with spark"),
    (["Invalid maximum heap size: -Xmx3zz", "Error: Could not create the Java Virtual Machine.",
      "Error: A fatal exception has occurred. Program will exit."], "Invalid maximum heap size: -Xmx3zz"),
    (["spark-class: line 71: /none/bin/java: No such file or directory",
      "spark-class: line 97: CMD: bad array subscript"], "spark-class: line 71: /none/bin/java: No such file or directory"),
    ([], "Java gave no output"),
])
def test_the_telling_line_of_javas_output(lines, telling):
    assert local_spark.telling_line(lines) == telling


def test_a_session_that_starts_relays_java_and_runs():
    run = script("import local_spark\n"
                 "spark = local_spark.start_or_exit('t', '1g', master='local[1]', sql_shuffle_partitions='3')\n"
                 "print(spark.range(5).count(), spark.conf.get('spark.sql.shuffle.partitions'),\n"
                 "      spark.sparkContext.master, spark.conf.get('spark.ui.enabled'))\n"
                 "spark.stop()\n", timeout=300)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["5", "3", "local[1]", "false"]
