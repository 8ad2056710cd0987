"""Runs every benchmark script (bench_*.py) of this folder, one after the other.

Each script times our implementation against a straightforward reference on
the same data in one run, checks that both give the same output and prints
the ratio. Pass names (without bench_ and .py) to run only some of them.
"""
import pathlib
import subprocess
import sys

here = pathlib.Path(__file__).resolve().parent
wanted = set(sys.argv[1:])
failed = []
for script in sorted(here.glob("bench_*.py")):
    name = script.stem[len("bench_"):]
    if wanted and name not in wanted:
        continue
    print("=== {} ===".format(name), flush=True)
    if subprocess.call([sys.executable, str(script)]) != 0:
        failed.append(name)
if failed:
    sys.exit("benchmarks failed: " + ", ".join(failed))
