"""The refusal of names that are not columns of a frame, on a wide frame.

An entry point refuses names missing from its frame before it starts work,
naming the first few with the column the caller likely meant and counting
the rest. Each case hands 1,000 missing names to `MappingUtil.get_numerical_bins`
on a frame of 100,000 columns and times the refusal against a plain Python
set difference of the same names (what finding the missing names alone
costs), the two alternating, best of 5 each. Target: the refusal within 20x
the set difference measured in the same run (the 0.2 s it was first held to,
20 times the set difference's 0.01 s, as a ratio that the machine's load
moves alike on both sides).
"""
import math
import os
import time

import numpy as np
import pandas as pd

from service.runtime.indirect_bias.utils.jasperine import MappingUtil

COLUMNS = 100_000
MISSING = 1_000
TARGET_RATIO = 20.0
REPEAT = 5


def refusal(frame, names):
    try:
        MappingUtil.get_numerical_bins(frame, names, 5)
    except KeyError as e:
        return e.args[0]
    raise AssertionError("the names were not refused")


def reference(frame, names):
    columns = set(frame.columns)
    return [name for name in dict.fromkeys(names) if name not in columns]


def timed(fn, *args):
    t = time.perf_counter()
    out = fn(*args)
    return time.perf_counter() - t, out


def alternating(repeat, frame, names):
    """The refusal and the set difference, alternating: the best time of each."""
    ours, ref = math.inf, math.inf
    for _ in range(repeat):
        seconds, message = timed(refusal, frame, names)
        ours = min(ours, seconds)
        seconds, missing = timed(reference, frame, names)
        ref = min(ref, seconds)
    return ours, message, ref, missing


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
        ours, message, ref, missing = alternating(REPEAT, frame, names)
        assert len(missing) == MISSING, label
        listed = ", ".join(repr(name) for name in missing[:5])
        assert message.endswith("... and {} more".format(MISSING - 5)), message
        assert all(repr(name) in message for name in missing[:5]) and repr(missing[5]) not in message
        ratio = ours / ref
        print("{:40s} ours {:8.4f} s   set difference {:8.4f} s   ratio {:5.2f}x (target <= {:.2f}x, {})  "
              "{} ...  (load {:.1f})".format(label, ours, ref, ratio, TARGET_RATIO,
                                             "met" if ratio <= TARGET_RATIO else "NOT MET", listed[:30],
                                             os.getloadavg()[0]), flush=True)
        if ratio > TARGET_RATIO:
            slow.append(label)
    print("target: each refusal within {:.0f}x the set difference: {}".format(
        TARGET_RATIO, "met" if not slow else "missed by " + ", ".join(slow)))


if __name__ == "__main__":
    main()
