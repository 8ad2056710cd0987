"""Small helpers shared by the test files (on the path through pytest's
`pythonpath` setting)."""
import contextlib
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pandas as pd
import pytest


@contextlib.contextmanager
def left_out(*columns):
    """Asserts that the block warns "No constraint is learned" for each of
    `columns` (the batch learner left it out of learning), and warns nothing
    else of ours: no other column, no other warning."""
    from zerin_halvo_utils.warnings import ZerinHalvoWarning

    with pytest.warns(ZerinHalvoWarning) as record:
        yield
    said = [str(w.message) for w in record if issubclass(w.category, ZerinHalvoWarning)]
    heads = ["No constraint is learned for column {!r}: ".format(c) for c in columns]
    assert all(any(s.startswith(h) for s in said) for h in heads), said
    assert all(any(s.startswith(h) for h in heads) for s in said), said


def refused(call, error, *words, exact=False):
    """Runs `call`, which must raise `error` (exactly that class with
    `exact`) with every one of `words` in its message; returns the
    exception."""
    with pytest.raises(error) as raised:
        call()
    if exact:
        assert type(raised.value) is error, type(raised.value)
    message = str(raised.value)
    for word in words:
        assert word in message, (word, message)
    return raised.value


class Recording:
    """A scoring function that records the number of rows of each call and
    answers through `inner`."""

    def __init__(self, inner):
        self.inner, self.calls = inner, []

    def __call__(self, rows):
        self.calls.append(len(rows))
        return self.inner(rows)


def build_tools():
    """(cmake, ninja) of this environment, else of the PATH; the test is
    skipped when either is missing."""
    found = []
    for tool in ("cmake", "ninja"):
        path = os.path.join(sys.prefix, "bin", tool)
        found.append(path if os.path.exists(path) else shutil.which(tool))
    if None in found:
        pytest.skip("needs cmake and ninja")
    return tuple(found)


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def library_modules():
    """Dotted names of the extension modules whose sources exist, as
    CMakeLists.txt lists them."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        lines = re.findall(r"^zh_add_module\((\S+) ([^\s)]+)", f.read(), re.M)
    return [name for name, source in lines if os.path.exists(os.path.join(ROOT, source))]


# ---------------------------------------------------------------------------
# Child processes
# ---------------------------------------------------------------------------

# Seconds a child that timed out is given to write its Python stacks.
STACKS_GRACE = 10


def _process_table():
    """{pid: (parent pid, path of its program)} of the processes this user can see."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/{}/stat".format(entry), "rb") as f:
                parent = int(f.read().rsplit(b")", 1)[1].split()[1])
            program = os.readlink("/proc/{}/exe".format(entry))
        except (OSError, ValueError, IndexError):
            continue
        table[int(entry)] = (parent, program)
    return table


def _tree(pid):
    """`pid` and the processes below it with their programs, parents before children."""
    table = _process_table()
    found = [(pid, table[pid][1])] if pid in table else []
    todo = [pid]
    while todo:
        parent = todo.pop(0)
        for child, (ppid, program) in sorted(table.items()):
            if ppid == parent:
                found.append((child, program))
                todo.append(child)
    return found


def _gone(pid):
    try:
        with open("/proc/{}/stat".format(pid), "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] in (b"Z", b"X")
    except OSError:
        return True


def _stop_with_stacks(process, stacks=True):
    """Stops `process` and everything it started. Each Python process among
    them first gets SIGABRT, one at a time, a parent before its children
    (which would otherwise end it, and its stacks with it, as they end):
    faulthandler (enabled in every child, see `run_child`) writes the stacks
    of all its threads to its standard error, which the child's pipe
    collects (without `stacks`, they are killed at once). Returns the process
    ids of those, in that order."""
    tree, signalled = _tree(process.pid), []
    for pid, program in tree:
        if not stacks or not os.path.basename(program).startswith("python"):
            continue
        try:
            resource.prlimit(pid, resource.RLIMIT_CORE, (0, 0))  # no core file
            os.kill(pid, signal.SIGABRT)
        except OSError:
            continue
        signalled.append(pid)
        until = time.monotonic() + STACKS_GRACE
        while not _gone(pid) and time.monotonic() < until:
            time.sleep(0.05)
    for pid, _ in tree:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    try:  # and what left the tree but not the child's session
        os.killpg(process.pid, signal.SIGKILL)
    except OSError:
        pass
    return signalled


def _end_leftovers(process):
    """Kills what the child, now ended, left running: it led a session and a
    process group of its own (start_new_session), which every process it
    started and that did not leave them belongs to, also once its own
    parent has ended. A group without a process is no error."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_child(args, timeout, *, check=False, input=None, env=None, **popen):
    """Runs the command `args` and returns its subprocess.CompletedProcess,
    standard output and error captured as text. Every Python process of the
    run has faulthandler enabled (PYTHONFAULTHANDLER). A child still running
    after `timeout` seconds is stopped with everything it started, and the
    test fails with the Python stacks of all their threads (see
    `_stop_with_stacks`; the child leads a session of its own, so that
    nothing it started outlives it: what it leaves running when it ends in
    time is killed too, `_end_leftovers`); with `check`, so does a child
    that exits with another status than 0, with the end of its output."""
    __tracebackhide__ = True
    env = dict(os.environ if env is None else env, PYTHONFAULTHANDLER="1")
    process = subprocess.Popen(args, stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                               start_new_session=True, **popen)
    try:
        out, err = process.communicate(input, timeout=timeout)
    except subprocess.TimeoutExpired:
        out = None
    except BaseException:  # the run interrupted: nothing of the child's left behind
        _stop_with_stacks(process, stacks=False)
        raise
    if out is not None:
        _end_leftovers(process)
    else:
        signalled = _stop_with_stacks(process)
        try:
            out, err = process.communicate(timeout=STACKS_GRACE)
        except subprocess.TimeoutExpired:  # a pipe held by a process not ours
            out, err = "", "(its output could not be read)"
        pytest.fail("{} did not end within {} s; its output, with the stacks of its Python "
                    "processes {} (in this order):\n{}\n--- stderr ---\n{}".format(
                        _shown(args), timeout, signalled, out[-3000:], err[-30000:]))
    done = subprocess.CompletedProcess(args, process.returncode, out, err)
    if check and done.returncode != 0:
        pytest.fail("{} exited with status {}:\n{}\n--- stderr ---\n{}".format(
            _shown(args), done.returncode, out[-3000:], err[-6000:]))
    return done


def run_python(code, timeout, **kwargs):
    """`run_child` of `code` (dedented) in a new interpreter of this environment."""
    __tracebackhide__ = True
    return run_child([sys.executable, "-c", textwrap.dedent(code)], timeout, **kwargs)


def _shown(args):
    text = " ".join(str(a) for a in args)
    return text if len(text) < 300 else text[:300] + " ..."


# ---------------------------------------------------------------------------
# Services: processes that run beside a test (a Spark master, its workers)
# ---------------------------------------------------------------------------

# Seconds a service that timed out is given to write the stacks of its JVMs.
DUMP_GRACE = 10


def session_processes(session):
    """The live processes (not zombies) of the session `session` (the process
    id of its leader)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/{}/stat".format(entry), "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if fields[0] not in (b"Z", b"X") and int(fields[3]) == session:
            found.append(int(entry))
    return found


class Service:
    """A process started beside the tests, which runs until `stop` (a Spark
    master or worker): it leads a session of its own, so that nothing it
    starts outlives it, its standard output and error go to the file `log`,
    and every Python process of it has faulthandler enabled (as `run_child`'s
    children). Waiting for it is bounded (`wait_for`)."""

    def __init__(self, args, log, *, env=None):
        self.args, self.log = list(args), str(log)
        env = dict(os.environ if env is None else env, PYTHONFAULTHANDLER="1")
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen(self.args, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT, env=env, start_new_session=True)

    def output(self, tail=30000):
        """The last `tail` characters of what it has written (all with None)."""
        with open(self.log, errors="replace") as f:
            text = f.read()
        return text if tail is None else text[-tail:]

    def wait_for(self, text, timeout):
        """Returns once its log holds `text`. One that ends first fails the
        test with its log; one still without it after `timeout` seconds is
        stopped with all it started, each JVM among them first made to write
        the stacks of all its threads into the log (SIGQUIT, a thread dump)
        and each Python process its own (`_stop_with_stacks`), and the test
        fails with the end of the log."""
        __tracebackhide__ = True
        deadline = time.monotonic() + timeout
        while text not in self.output(tail=None):
            if self.process.poll() is not None:
                pytest.fail("{} ended with status {} before writing {!r}:\n{}".format(
                    _shown(self.args), self.process.returncode, text, self.output()))
            if time.monotonic() > deadline:
                self._stop_with_dumps()
                pytest.fail("{} did not write {!r} within {} s; the end of its log, with the "
                            "stacks of its threads:\n{}".format(_shown(self.args), text, timeout,
                                                                self.output(tail=100000)))
            time.sleep(0.2)

    def stop(self, timeout=30):
        """Ends it and all it started: SIGTERM to its session, and what is
        left of it after `timeout` seconds is killed."""
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except OSError:
                pass
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:  # not reaped yet: its process id is still its own
                _stop_with_stacks(self.process, stacks=False)
        try:  # what left it but not its session
            os.killpg(self.process.pid, signal.SIGKILL)
        except OSError:
            pass
        self.process.wait()

    def _stop_with_dumps(self):
        for pid, program in _tree(self.process.pid):
            if os.path.basename(program) == "java":
                try:
                    os.kill(pid, signal.SIGQUIT)  # the JVM writes a thread dump and runs on
                except OSError:
                    pass
        # The dumps are written by a thread of each JVM: waited for until the
        # log stops growing.
        size, until = -1, time.monotonic() + DUMP_GRACE
        while time.monotonic() < until and os.path.getsize(self.log) != size:
            size = os.path.getsize(self.log)
            time.sleep(0.5)
        _stop_with_stacks(self.process)
        self.process.wait()


def city_model(df, features, codes):
    """A logistic regression of df.label on `features`, the text column "city"
    coded by `codes`, and the scoring function of a request on it."""
    from sklearn.linear_model import LogisticRegression

    def encode(frame):
        x = frame[features].copy()
        x["city"] = x["city"].map(codes)
        return x.to_numpy(dtype=float)

    clf = LogisticRegression(max_iter=2000).fit(encode(df), df.label)

    def score(frame):
        return {"prediction": clf.predict(encode(frame)).tolist(),
                "probability": clf.predict_proba(encode(frame))}

    return score


# ---------------------------------------------------------------------------
# Stored keys and numbers
# ---------------------------------------------------------------------------

_SPELLED = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?|[+-]?(?i:inf|infinity)")


def written_number(value):
    """The decimal value a number writes in its own precision (an int its
    digits, a float its shortest repr, float32 and float16 numpy's shortest
    text of their own precision, a Decimal its value), as a Decimal; None for
    texts, booleans, NaN and anything else."""
    import numpy as np
    from decimal import Decimal
    if value is None or isinstance(value, (bool, np.bool_, str)):
        return None
    if isinstance(value, (int, np.integer)):
        return Decimal(int(value))
    if isinstance(value, float):  # numpy's float64 too
        number = Decimal(repr(float(value)))
    elif isinstance(value, (np.floating, Decimal)):
        number = Decimal(str(value))
    else:
        return None
    return None if number.is_nan() else number


def widened_number(value):
    """The decimal value of the double a float32 or float16 widens to (the
    float itself, as Spark and astype(float) hand it on), as a Decimal; None
    for any other value."""
    import numpy as np
    from decimal import Decimal
    if not isinstance(value, (np.float32, np.float16)) or np.isnan(value):
        return None
    return Decimal(repr(float(value)))


def spelled_number(text):
    """The number a text spells ("0.10", "1e-1", ".5", "-inf"), as a Decimal, or None."""
    from decimal import Decimal
    return Decimal(text) if _SPELLED.fullmatch(text) else None


def same_number_key(key, value, kind):
    """Whether a check of `kind` meets the payload value `value` with the
    stored key `key`: a text kind ("distribution", "range", "online") by the
    key's text, a number meeting the text that spells the same number, any
    other value by its str(); the "pair" kind by value, numbers when they are
    the same number (booleans as 0 and 1), texts by their characters. A
    float32 or float16 value is also the double it widens to."""
    try:
        if pd.isna(value):
            return False
    except (TypeError, ValueError):
        pass
    if kind == "pair":
        if isinstance(key, str) or isinstance(value, str):
            return isinstance(key, str) and isinstance(value, str) and key == value
        as_number = [written_number(int(x)) if isinstance(x, bool) else written_number(x)
                     for x in (key, value)]
        return None not in as_number and as_number[0] in (as_number[1], widened_number(value))
    key = key if isinstance(key, str) else str(key)
    if isinstance(value, str):
        return value == key
    number = written_number(value)
    if number is not None:
        spelled = spelled_number(key)
        return spelled is not None and spelled in (number, widened_number(value))
    return str(value) == key


# The fairness tables' small frame: a protected attribute, two numbers, the label.
def protected_frame():
    return pd.DataFrame({"sex": ["m"] * 8 + ["f"] * 2,
                         "age": [18, 25, 30, 40, 41, 55, 60, 70, 20, 22],
                         "income": [10.0, 30.0, 35.0, 40.0, 50.0, 60.0, 70.0, 80.0, 30.0, 45.0],
                         "y": [1, 0, 1, 1, 0, 0, 1, 1, 0, 1]})


INPUTS = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}
INCOME = [{"feature": "income", "values": [{"feature_value": [30, 40]}]}]


# Outside outlier tests that a native comparison must follow, whatever they
# are; errors of the test other than a refused value are never swallowed.
OUTLIER_RULES = {
    "open": "not (d['lower'] < value < d['upper'])",
    "inverted": "d['lower'] <= value <= d['upper']",
    "shifted": "not (d['lower'] + 0.5 <= value <= d['upper'])",
    "fails": "(_ for _ in ()).throw(RuntimeError('boom'))",
    "refuses_floats": "(_ for _ in ()).throw(TypeError()) if isinstance(value, float) and "
                      "value != int(value) else not (d['lower'] <= value <= d['upper'])",
}


def run_with_outlier_rule(rule, body):
    """Runs `body` (a script, its braces doubled) in a bounded child in
    which the outside outlier test is the expression `rule`."""
    script = textwrap.dedent("""
        import numpy as np, pandas as pd
        import service.core.constraints.util as util
        def is_distribution_outlier(value, d):
            return {rule}
        util.is_distribution_outlier = is_distribution_outlier
    """) + textwrap.dedent(body)
    run_child([sys.executable, "-c", script.format(rule=rule)], 300, check=True)


def online_pair_learned(data, source, target):
    """The online categorical-numeric distribution learned on data[source]
    (categorical) and data[target] (numeric), and the same constraint read
    back from its JSON text: (learned, read_back)."""
    import json
    from service.core.constraints.column import DataColumn
    from service.core.constraints.constants import ColumnType
    from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
    s = DataColumn(source, ColumnType.CATEGORICAL)
    t = DataColumn(target, ColumnType.NUMERIC_CONTINUOUS)
    s.compute_stats(data[source])
    t.compute_stats(data[target])
    learned = CategoricalNumericDistributionConstraint()
    learned.learn_constraints(s, t, data)
    read_back = CategoricalNumericDistributionConstraint()
    read_back.from_json(json.loads(json.dumps(learned.to_json())))
    return learned, read_back
