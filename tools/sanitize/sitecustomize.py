"""Loaded at start-up by every Python process of a `make sanitize` run.

The sanitizer runtimes are preloaded into Python processes only: other
programs that the tests start (the JVM behind Spark, the shell scripts around
it and the tools they call) do not run under them. So the preload is taken out
of this process's environment, and Python processes started from here go
through the wrapper script next to this file, which puts it back."""
import os
import sys

_preload = os.environ.pop("LD_PRELOAD", None)
_wrapper = os.environ.get("ZH_SANITIZER_PYTHON")
if _wrapper:
    sys.executable = _wrapper
    os.environ["PYSPARK_PYTHON"] = _wrapper
    os.environ["PYSPARK_DRIVER_PYTHON"] = _wrapper
