"""The bound of every test's child process (helpers.run_child): a child that
has not ended in time is stopped with every process it started, and the test
fails with the Python stacks of all their threads."""
import os
import re

import pytest

from helpers import run_python


def test_a_child_that_hangs_fails_the_test_with_every_stack_and_leaves_nothing():
    with pytest.raises(pytest.fail.Exception) as failed:
        run_python("""
            import os, threading, time

            def beside():
                while True:
                    time.sleep(0.01)

            def forked_waits():
                time.sleep(1000)

            threading.Thread(target=beside, daemon=True).start()
            pid = os.fork()
            if pid == 0:
                forked_waits()
            os.waitpid(pid, 0)
        """, 5)
    message = str(failed.value)
    assert "did not end within 5 s" in message
    # the child's two threads and its forked child's, each process once
    for where in ("in beside", "in forked_waits", "in <module>"):
        assert where in message, message
    assert message.count("Fatal Python error: Aborted") == 2, message
    pids = [int(p) for p in re.search(r"processes \[(\d+), (\d+)\]", message).groups()]
    for pid in pids:
        assert not os.path.exists("/proc/{}".format(pid)) or open(
            "/proc/{}/stat".format(pid)).read().rsplit(")", 1)[1].split()[0] == "Z"


def test_a_child_that_fails_fails_the_test_with_its_output():
    with pytest.raises(pytest.fail.Exception) as failed:
        run_python("import sys; print('said'); sys.exit('went wrong')", 60, check=True)
    message = str(failed.value)
    assert "exited with status 1" in message and "said" in message and "went wrong" in message
