"""The cost of calling a compiled method: tight loops of trivial calls through
the class builder's callables (instance method by position and by keyword,
through the class, a class method, a property, a module function), beside
the same calls of a plain Python method as the yardstick. With the C++ test
module on the path (a development build), the do-nothing methods of its probe
class show the cost of the call alone.

Every figure is the best of several rounds, in nanoseconds per call.
"""
import timeit

from zerin_halvo_utils.drift.batch.constraints.brenhold import PartialSetMerger
from zerin_halvo_utils.drift.batch.constraints.quennick import Range, merge_ranges
from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil

N = 200_000
ROUNDS = 7


class PyRange:
    def __init__(self, bounds, count):
        self.min, self.max, self.count = bounds[0], bounds[1], count

    def has(self, value, threshold=1):
        return self.min - threshold <= value <= self.max + threshold


def per_call(stmt, scope):
    timer = timeit.Timer(stmt, globals=scope)
    return min(timer.repeat(ROUNDS, N)) / N * 1e9


class PyProbe:
    def noop(self):
        pass

    def echo(self, a, b=2):
        return a, b


def probe_rows():
    try:
        from _zh_native_tests import class_builder
    except ImportError:
        return [], {}
    scope = dict(probe=class_builder.Probe(), pyprobe=PyProbe(), Probe=class_builder.Probe,
                 identity=class_builder.identity)
    return [
        ("probe.noop()", "pyprobe.noop()"),
        ("probe.echo(1)", "pyprobe.echo(1)"),
        ("probe.echo(1, b=3)", "pyprobe.echo(1, b=3)"),
        ("probe.echo(a=1, b=3)", "pyprobe.echo(a=1, b=3)"),
        ("probe.value", None),
        ("Probe.which()", None),
        ("Probe.pair(1, 2)", None),
        ("identity(1)", None),
    ], scope


def main():
    r = Range((2, 5), 3)
    p = PyRange((2, 5), 3)
    merger = PartialSetMerger(4)
    empty = []
    scope = dict(r=r, p=p, Range=Range, merger=merger, IndirectBiasUtil=IndirectBiasUtil,
                 merge_ranges=merge_ranges, empty=empty)
    rows = [
        ("r.has(3)", "p.has(3)"),
        ("r.has(3, 1)", "p.has(3, 1)"),
        ("r.has(value=3)", "p.has(value=3)"),
        ("r.has(3, threshold=1)", "p.has(3, threshold=1)"),
        ("Range.has(r, 3)", "PyRange.has(p, 3)"),
        ("merger.scale", None),
        ("IndirectBiasUtil.get_num_of_zeros_after_decimal(0.5)", None),
        ("merge_ranges(empty)", None),
    ]
    scope["PyRange"] = PyRange
    more, more_scope = probe_rows()
    rows = more + rows
    scope.update(more_scope)
    print("{:<56} {:>10} {:>12}".format("call", "ns/call", "Python ns"))
    for ours, theirs in rows:
        a = per_call(ours, scope)
        b = per_call(theirs, scope) if theirs else float("nan")
        print("{:<56} {:>10.1f} {:>12.1f}".format(ours, a, b))


if __name__ == "__main__":
    main()
