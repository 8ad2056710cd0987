"""The Spark session of the Spark benchmarks and of the demo.

By default a local session on every core of the machine (`local[*]`), no web
UI and no progress bars, so the timings hold only the work itself; executors
run the caller's own interpreter and so see the same installed modules.

A session that cannot start is told in a few lines, not in a minute of Java
traces: a master URL that Spark would refuse is refused before Java starts, a
standalone master (spark://HOST:PORT) that nothing answers on is found by a
quick connection to its port, and when the Java gateway or Spark's context
fails all the same, only the last telling line of Java's output is shown.
"""
import collections
import os
import re
import socket
import sys
import threading
import time

LOCAL = "local[*]"
# Seconds a standalone master's port has to accept a connection.
PROBE_SECONDS = 5.0

_MASTER_FORMS = [
    re.compile(r"local"),
    re.compile(r"local\[(\*|[1-9][0-9]*)\]"),
    re.compile(r"local\[(\*|[1-9][0-9]*)\s*,\s*[0-9]+\]"),
    re.compile(r"local-cluster\[\s*[1-9][0-9]*\s*,\s*[1-9][0-9]*\s*,\s*[1-9][0-9]*\s*\]"),
    re.compile(r"spark://[^/\s]+"),
    re.compile(r"yarn"),
    re.compile(r"k8s://\S+"),
    re.compile(r"mesos://\S+"),
]


class SparkUnavailable(RuntimeError):
    """Spark could not be started on the master asked for; the message says
    which master, what failed and how to run locally instead."""


def _unavailable(master, what, local_hint):
    if str(master).startswith("local"):
        advice = "Check the Java runtime (JAVA_HOME, java on the PATH) and the Spark settings given."
    else:
        advice = "To run locally instead, {}.".format(local_hint)
    return SparkUnavailable("Spark is not available on the master {}: {}.\n{}".format(master, what, advice))


def _standalone_endpoints(master):
    """The (host, port) pairs of a spark:// URL (several for a master with
    standby masters: spark://h1:7077,h2:7077)."""
    endpoints = []
    for part in master[len("spark://"):].split(","):
        host, sep, port = part.strip().rpartition(":")
        if not sep or not host or not port.isdigit() or not 0 < int(port) < 65536:
            return None
        endpoints.append((host.strip("[]"), int(port)))
    return endpoints


def check_master(master, local_hint="use the master " + LOCAL):
    """Refuses (SparkUnavailable) a master URL that Spark would refuse, and a
    standalone master whose port accepts no connection within PROBE_SECONDS;
    returns quietly otherwise."""
    if not isinstance(master, str) or not any(form.fullmatch(master) for form in _MASTER_FORMS):
        raise _unavailable(
            repr(master), "that is no master URL Spark takes (local, local[N], local[*], "
            "spark://HOST:PORT, yarn, k8s://HOST:PORT)", local_hint)
    if not master.startswith("spark://"):
        return
    endpoints = _standalone_endpoints(master)
    if not endpoints:
        raise _unavailable(master, "a standalone master is written spark://HOST:PORT", local_hint)
    failures = []
    for host, port in endpoints:
        try:
            with socket.create_connection((host, port), timeout=PROBE_SECONDS):
                return
        except OSError as error:
            reason = error.strerror or str(error) or type(error).__name__
            if isinstance(error, socket.timeout):
                reason = "no answer within {:g} s".format(PROBE_SECONDS)
            failures.append("{}:{} ({})".format(host, port, reason.lower()))
    raise _unavailable(master, "nothing accepts a connection at " + ", ".join(failures), local_hint)


# Lines that say nothing of the cause: Spark's own log lines, the JVM's
# closing words and the launch script's follow-up failure.
_UNTELLING = re.compile(r"\d\d/\d\d/\d\d \d\d:\d\d:\d\d (TRACE|DEBUG|INFO|WARN) |"
                        r"Error: (Could not create the Java Virtual Machine|A fatal exception has occurred)|"
                        r".*: bad array subscript$")


def telling_line(lines):
    """The line of Java's output that says what failed: the last exception,
    else the first line that is no stack frame, log line or closing word."""
    kept = []
    for line in lines:
        text = line.strip()
        if not text or text.startswith("at ") or re.fullmatch(r"\.\.\. \d+ more", text):
            continue
        kept.append(re.sub(r'^Exception in thread "[^"]*"\s*', "", text))
    for text in reversed(kept):
        if re.search(r"Exception\b", text) and not _UNTELLING.match(text):
            return text
    telling = [text for text in kept if not _UNTELLING.match(text)]
    return (telling or kept or ["Java gave no output"])[0]


class _ErrorRelay(threading.Thread):
    """Reads the Java process's standard error from a pipe: keeps its last
    lines while the gateway starts, and passes everything on to our own
    standard error once the session runs (the output the process would have
    written there itself)."""

    def __init__(self, fd):
        super().__init__(name="spark-stderr-relay", daemon=True)
        self._fd = fd
        self._lines = collections.deque(maxlen=200)
        self._passing = False
        self._lock = threading.Lock()

    def run(self):
        with os.fdopen(self._fd, "rb") as stream:
            for raw in stream:
                with self._lock:
                    if self._passing:
                        os.write(2, raw)
                    else:
                        self._lines.append(raw.decode("utf-8", "replace"))

    def pass_on(self):
        with self._lock:
            for line in self._lines:
                os.write(2, line.encode("utf-8"))
            self._lines.clear()
            self._passing = True

    def lines(self, wait):
        self.join(wait)
        with self._lock:
            return list(self._lines)


def _launch_gateway(conf, master, local_hint):
    """Java's gateway for `conf`, its standard error relayed; a gateway that
    does not start is a SparkUnavailable with Java's telling line."""
    from pyspark.java_gateway import launch_gateway

    read_end, write_end = os.pipe()
    relay = _ErrorRelay(read_end)
    relay.start()
    try:
        gateway = launch_gateway(conf, popen_kwargs={"stderr": write_end})
    except Exception as error:
        os.close(write_end)
        lines = relay.lines(wait=5.0)
        raise _unavailable(master, "Java's gateway did not start ({})".format(
            telling_line(lines) if lines else error), local_hint) from None
    os.close(write_end)
    relay.pass_on()
    return gateway


def start_spark(app_name, driver_memory=None, master=LOCAL, local_hint="use the master " + LOCAL,
                **conf):
    """A Spark session named `app_name` on `master` (local[*] unless given)
    with 8 shuffle partitions and, when given, `driver_memory` (e.g. "4g");
    `conf` adds Spark settings, dots in the names written as underscores
    (driver_maxResultSize="0"). SparkUnavailable when Spark cannot start
    there, in a few lines ending with `local_hint`."""
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    os.environ.setdefault("PYSPARK_DRIVER_PYTHON", sys.executable)
    check_master(master, local_hint)
    from pyspark import SparkConf, SparkContext
    from pyspark.sql import SparkSession

    settings = {"spark.ui.enabled": "false", "spark.ui.showConsoleProgress": "false",
                "spark.sql.shuffle.partitions": "8"}
    if driver_memory:
        settings["spark.driver.memory"] = driver_memory
    for name, value in conf.items():
        settings["spark." + name.replace("_", ".")] = str(value)
    spark_conf = SparkConf().setMaster(master).setAppName(app_name).setAll(list(settings.items()))
    # The gateway is launched here, unless this process has one already (a
    # session started and stopped before), so that its failure can be told.
    gateway = None
    if SparkContext._gateway is None and "PYSPARK_GATEWAY_PORT" not in os.environ:
        gateway = _launch_gateway(spark_conf, master, local_hint)
    started = time.time()
    try:
        if SparkContext._active_spark_context is None:
            SparkContext(conf=spark_conf, gateway=gateway)
        spark = SparkSession.builder.config(conf=spark_conf).getOrCreate()
    except Exception as error:
        java = getattr(error, "java_exception", None)
        what = java.toString() if java is not None else telling_line(str(error).splitlines())
        raise _unavailable(master, "Spark's context did not start after {:.0f} s ({})".format(
            time.time() - started, what), local_hint) from None
    spark.sparkContext.setLogLevel("ERROR")
    return spark


def start_or_exit(app_name, driver_memory=None, master=LOCAL, local_hint="use the master " + LOCAL,
                  **conf):
    """start_spark for a script: a session, or the few lines of why not on
    standard error and the exit status 1 (no traceback)."""
    try:
        return start_spark(app_name, driver_memory, master, local_hint, **conf)
    except SparkUnavailable as error:
        sys.exit(str(error))
