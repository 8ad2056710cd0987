"""The bounded processes that run beside a test (`helpers.Service`, the
standalone cluster's master and workers): a wait for a line ends, and a
stop leaves nothing of the process and what it started."""
import sys
import textwrap

import pytest

from helpers import Service, session_processes

# A service that starts a child of its own (in its session), says "ready"
# when told to by its first argument, then waits in a function named
# `serve` until it is stopped.
SERVICE = textwrap.dedent("""
    import subprocess, sys, time
    child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"])
    def serve():
        while True:
            time.sleep(0.1)
    if sys.argv[1] == "ready":
        print("ready", child.pid, flush=True)
    elif sys.argv[1] == "end":
        child.kill()
        print("giving up", flush=True)
        sys.exit(3)
    serve()
""")


def start(tmp_path, mode):
    return Service([sys.executable, "-c", SERVICE, mode], tmp_path / "service.log")


def test_a_service_is_waited_for_and_stopped_with_all_it_started(tmp_path):
    service = start(tmp_path, "ready")
    try:
        service.wait_for("ready", 60)
        child = int(service.output().split()[1])
        assert sorted(session_processes(service.process.pid)) == sorted([service.process.pid, child])
    finally:
        service.stop()
    assert session_processes(service.process.pid) == []
    service.stop()  # again: nothing left to stop


@pytest.mark.parametrize("mode, words", [
    # never says it: stopped with the Python stacks of its threads, its child with it
    ("silent", ["did not write 'ready' within 2 s", "in serve", "File \"<string>\""]),
    # ends first: told at once, with its status and output
    ("end", ["ended with status 3 before writing 'ready'", "giving up"]),
])
def test_a_wait_in_vain_fails_with_what_the_service_wrote(tmp_path, mode, words):
    service = start(tmp_path, mode)
    try:
        with pytest.raises(pytest.fail.Exception) as failed:
            service.wait_for("ready", 2)
    finally:
        service.stop()
    for word in words:
        assert word in str(failed.value), str(failed.value)
    assert session_processes(service.process.pid) == []
