"""merge_ranges against a straightforward Python version of the same steps.

Cases: many short per-category lists (the shape the categorical-numeric range
learning produces, float and integer columns) and one long list.
"""
import copy
import math
import time

import numpy as np

from zerin_halvo_utils.drift.batch.constraints.quennick import Range, merge_ranges


def reference(ranges, buffer=0.1, discard=False, is_integer=False):
    if not ranges:
        return ranges
    global_min = min(r.min for r in ranges)
    global_max = max(r.max for r in ranges)
    threshold = buffer * (global_max - global_min)
    if is_integer:
        threshold = math.ceil(threshold)
    result = []
    for r in sorted(ranges, key=lambda r: r.min):
        if not result or not (not (result[-1].min > r.max + threshold)
                              and not (result[-1].max + threshold < r.min)):
            result.append(copy.deepcopy(r))
        else:
            last = result[-1]
            if r.min < last.min:
                last.min = r.min
            if r.max > last.max:
                last.max = r.max
            last.count = last.count + r.count
    if not discard:
        return result
    global_count = sum(r.count for r in ranges)
    return [r for r in result if r.count > 0.005 * global_count]


def category_lists(rng, n_lists, per_list, integer):
    lists = []
    for _ in range(n_lists):
        edges = np.sort(rng.choice(np.arange(0, 2000), per_list + 1, replace=False))
        if not integer:
            edges = edges * 0.37
        picks = rng.choice(per_list, per_list // 2, replace=False)
        counts = rng.integers(0, 500, per_list)
        lists.append([Range(bounds=(edges[i].item(), edges[i + 1].item()),
                            count=int(counts[i])) for i in picks])
    return lists


def spans(result):
    return [(r.min, r.max, r.count) for r in result]


def timed(fn, lists, repeat, **kw):
    best = math.inf
    for _ in range(repeat):
        t = time.perf_counter()
        out = [fn(rs, **kw) for rs in lists]
        best = min(best, time.perf_counter() - t)
    return best, out


def main():
    rng = np.random.default_rng(11)
    cases = [
        ("2000 lists x 50 float ranges, discard", category_lists(rng, 2000, 100, False),
         dict(discard=True)),
        ("2000 lists x 50 int ranges, discard", category_lists(rng, 2000, 100, True),
         dict(discard=True, is_integer=True)),
        ("1 list x 200000 float ranges, buffer 0.0001", None, dict(buffer=0.0001)),
    ]
    big = [Range(bounds=(float(a), float(a + w)), count=int(c)) for a, w, c in zip(
        rng.uniform(0, 1e6, 200000), rng.uniform(0, 5, 200000), rng.integers(0, 9, 200000))]
    cases[2] = (cases[2][0], [big], cases[2][2])
    for label, lists, kw in cases:
        ours, out = timed(merge_ranges, lists, 5, **kw)
        ref, expected = timed(reference, lists, 3, **kw)
        assert [spans(o) for o in out] == [spans(e) for e in expected], label
        print("{:48s} ours {:8.4f} s   reference {:8.4f} s   ratio {:6.1f}x".format(
            label, ours, ref, ref / ours))


if __name__ == "__main__":
    main()
