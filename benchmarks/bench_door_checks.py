"""The refusal of names that are not columns of a frame, on a wide frame.

An entry point refuses names missing from its frame before it starts work,
naming the first few with the column the caller likely meant and counting
the rest. Each case hands 1,000 missing names to `MappingUtil.get_numerical_bins`
on a frame of 100,000 columns and times the refusal against a plain Python
set difference of the same names (what finding the missing names alone
costs). Target: the refusal in under 0.2 s.
"""
import math
import time

import numpy as np
import pandas as pd

from service.runtime.indirect_bias.utils.jasperine import MappingUtil

COLUMNS = 100_000
MISSING = 1_000
TARGET_SECONDS = 0.2


def refusal(frame, names):
    try:
        MappingUtil.get_numerical_bins(frame, names, 5)
    except KeyError as e:
        return e.args[0]
    raise AssertionError("the names were not refused")


def reference(frame, names):
    columns = set(frame.columns)
    return [name for name in dict.fromkeys(names) if name not in columns]


def best_of(repeat, fn, *args):
    best, out = math.inf, None
    for _ in range(repeat):
        t = time.perf_counter()
        out = fn(*args)
        best = min(best, time.perf_counter() - t)
    return best, out


def main():
    columns = ["feature_%06d" % i for i in range(COLUMNS)]
    frame = pd.DataFrame(np.zeros((2, COLUMNS)), columns=columns)
    step = COLUMNS // MISSING
    cases = [
        # misspelt: each has a close column
        ("1000 misspelt names, 100000 columns", ["featrue_%06d" % i for i in range(0, COLUMNS, step)]),
        # the same characters in another order: close by their counts, not by difflib's ratio
        ("1000 reordered names, 100000 columns", ["%06d_feature" % i for i in range(0, COLUMNS, step)]),
        # nothing alike
        ("1000 unrelated names, 100000 columns", ["zz%dq" % i for i in range(MISSING)]),
    ]
    slow = []
    for label, names in cases:
        ours, message = best_of(3, refusal, frame, names)
        ref, missing = best_of(3, reference, frame, names)
        assert len(missing) == MISSING, label
        listed = ", ".join(repr(name) for name in missing[:5])
        assert message.endswith("... and {} more".format(MISSING - 5)), message
        assert all(repr(name) in message for name in missing[:5]) and repr(missing[5]) not in message
        print("{:40s} ours {:8.4f} s   set difference {:8.4f} s   ({:.1f}x the set difference; {} ...)"
              .format(label, ours, ref, ours / ref, listed[:30]))
        if ours > TARGET_SECONDS:
            slow.append(label)
    print("target: each refusal under {} s: {}".format(
        TARGET_SECONDS, "met" if not slow else "missed by " + ", ".join(slow)))


if __name__ == "__main__":
    main()
