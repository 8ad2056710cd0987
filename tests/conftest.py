"""Shared fixtures: one local Spark session for the whole test run."""
import os
import sys

import pytest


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
               .getOrCreate())
    session.sparkContext.setLogLevel("ERROR")
    yield session
    session.stop()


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
