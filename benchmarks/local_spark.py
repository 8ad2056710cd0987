"""The local Spark session of the Spark benchmarks.

Every core of the machine (`local[*]`), no web UI and no progress bars, so
the timings hold only the work itself; executors run the benchmark's own
interpreter and so see the same installed modules.
"""
import os
import sys


def start_spark(app_name, driver_memory, **conf):
    """A local Spark session named `app_name` with `driver_memory` (e.g.
    "4g") and 8 shuffle partitions; `conf` adds Spark settings, dots in the
    names written as underscores (driver_maxResultSize="0")."""
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    os.environ.setdefault("PYSPARK_DRIVER_PYTHON", sys.executable)
    from pyspark.sql import SparkSession

    builder = (SparkSession.builder.master("local[*]").appName(app_name)
               .config("spark.ui.enabled", "false")
               .config("spark.ui.showConsoleProgress", "false")
               .config("spark.driver.memory", driver_memory)
               .config("spark.sql.shuffle.partitions", "8"))
    for name, value in conf.items():
        builder = builder.config("spark." + name.replace("_", "."), value)
    spark = builder.getOrCreate()
    spark.sparkContext.setLogLevel("ERROR")
    return spark
