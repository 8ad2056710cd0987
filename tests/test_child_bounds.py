"""The bound of every test's child process (helpers.run_child): a child that
has not ended in time is stopped with every process it started, and the test
fails with the Python stacks of all their threads; one that ends in time
leaves nothing it started running either."""
import os
import re
import signal
import textwrap
import time

import pytest

from helpers import run_python

# Run in the child: starts two sleepers and prints their process ids, one a
# child of its own, the other started by a process that has ended at once
# (so that it hangs below no process of the run; the session and process
# group are all that still tie it to the child).
SLEEPERS = """
    import os, subprocess
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = subprocess.Popen(["sleep", "600"], **quiet)
    read, write = os.pipe()
    middle = os.fork()
    if middle == 0:
        os.close(read)
        os.write(write, str(subprocess.Popen(["sleep", "600"], **quiet).pid).encode())
        os._exit(0)
    os.close(write)
    os.waitpid(middle, 0)
    print("sleepers", started.pid, int(os.read(read, 64)), flush=True)
"""


def _running(pid):
    try:
        with open("/proc/{}/stat".format(pid), "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] not in (b"Z", b"X")
    except OSError:
        return False


def still_running(text, within=5.0):
    """The sleepers named in `text` that are still running after `within`
    seconds (they are killed then, so that a failing test leaves nothing)."""
    pids = [int(p) for p in re.search(r"sleepers (\d+) (\d+)", text).groups()]
    until = time.monotonic() + within
    while any(_running(p) for p in pids) and time.monotonic() < until:
        time.sleep(0.05)
    left = [p for p in pids if _running(p)]
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    return left


def test_a_child_that_hangs_fails_the_test_with_every_stack_and_leaves_nothing():
    with pytest.raises(pytest.fail.Exception) as failed:
        run_python(textwrap.dedent("""
            import os, threading, time

            def beside():
                while True:
                    time.sleep(0.01)

            def forked_waits():
                time.sleep(1000)

            threading.Thread(target=beside, daemon=True).start()
        """) + textwrap.dedent(SLEEPERS) + textwrap.dedent("""
            pid = os.fork()
            if pid == 0:
                forked_waits()
            os.waitpid(pid, 0)
        """), 5)
    message = str(failed.value)
    assert "did not end within 5 s" in message
    # the child's two threads and its forked child's, each process once
    for where in ("in beside", "in forked_waits", "in <module>"):
        assert where in message, message
    assert message.count("Fatal Python error: Aborted") == 2, message
    assert still_running(message) == []
    pids = [int(p) for p in re.search(r"processes \[(\d+), (\d+)\]", message).groups()]
    for pid in pids:
        assert not os.path.exists("/proc/{}".format(pid)) or open(
            "/proc/{}/stat".format(pid)).read().rsplit(")", 1)[1].split()[0] == "Z"


def test_a_child_that_ends_in_time_leaves_nothing_it_started():
    done = run_python(SLEEPERS, 60, check=True)
    assert still_running(done.stdout) == []


def test_a_child_that_fails_fails_the_test_with_its_output():
    with pytest.raises(pytest.fail.Exception) as failed:
        run_python("import sys; print('said'); sys.exit('went wrong')", 60, check=True)
    message = str(failed.value)
    assert "exited with status 1" in message and "said" in message and "went wrong" in message
