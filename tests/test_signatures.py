"""How the compiled callables meet help(), inspect.signature and wrong calls:
every method, class and static method, property accessor and module function
of the 28 modules reads as a Python function would (parameters, names,
docstring), binds like one, and refuses a wrong call with Python's own error,
which names no argument's value."""
import enum
import gc
import importlib
import inspect
import json
import pickle
import pydoc
import re
import sys
import tracemalloc
import types

import pytest

from helpers import run_child

MODULES = [
    "zerin_halvo_utils.drift.batch.constraints.umberlade",
    "zerin_halvo_utils.drift.batch.constraints.column",
    "zerin_halvo_utils.drift.batch.constraints.quennick",
    "zerin_halvo_utils.drift.batch.constraints.sallowmere",
    "zerin_halvo_utils.drift.batch.constraints.lorvane",
    "zerin_halvo_utils.drift.batch.constraints.mirrowen",
    "zerin_halvo_utils.drift.batch.constraints.brenhold",
    "zerin_halvo_utils.drift.batch.constraints.learner",
    "service.core.constraints.entity",
    "service.core.constraints.rostabel",
    "service.core.constraints.tivernon",
    "service.core.constraints.pellardine",
    "service.core.entity.calvesta",
    "zerin_halvo_utils.drift.nettlebry",
    "zerin_halvo_utils.explainability.explainers.varnholm",
    "zerin_halvo_utils.explainability.explainers.lime.regressors.orrinsfell",
    "zerin_halvo_utils.explainability.explainers.lime.fenmarsh",
    "zerin_halvo_utils.explainability.explainers.contrastive.holtspur",
    "zerin_halvo_utils.explainability.explainers.contrastive.dornwick",
    "zerin_halvo_utils.explainability.explainers.explainer",
    "zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay",
    "zerin_halvo_utils.fairness.batch.utils.indirect_bias.kestlow",
    "service.runtime.indirect_bias.utils.garrowby",
    "service.runtime.indirect_bias.utils.wendrake",
    "service.runtime.indirect_bias.utils.iverlund",
    "service.runtime.indirect_bias.utils.jasperine",
    "zerin_halvo_utils.warnings",
    "zerin_halvo_utils.column_forms",
]


def module(short):
    return importlib.import_module(next(m for m in MODULES if m.endswith("." + short)))


def python_name(cls, attribute):
    """The name of a function defined as `attribute` in the class body
    (a private one is registered under its mangled name)."""
    prefix = "_" + cls.__name__.lstrip("_") + "__"
    if attribute.startswith(prefix) and not attribute.endswith("__"):
        return attribute[len(prefix) - 2:]
    return attribute


def compiled_callables():
    """(module name, owner, attribute, function, how it is reached) for every
    callable the modules define: the functions in their classes' own
    dictionaries (unwrapped from classmethod, staticmethod and property) and
    their module-level functions. Enumerations hold the enum module's own."""
    found = []
    for name in MODULES:
        mod = importlib.import_module(name)
        for attr, value in vars(mod).items():
            if isinstance(value, type) and value.__module__ == name and \
                    not issubclass(value, enum.Enum):
                for key, entry in vars(value).items():
                    if isinstance(entry, (classmethod, staticmethod)):
                        found.append((name, value, key, entry.__func__, type(entry).__name__))
                    elif isinstance(entry, property):
                        for accessor in (entry.fget, entry.fset):
                            if accessor is not None:
                                found.append((name, value, key, accessor, "property"))
                    elif callable(entry) and not isinstance(
                            entry, (type, types.WrapperDescriptorType)):
                        # (a slot of Python's own, such as BaseException's
                        # __str__ an exception class takes over, is not ours)
                        found.append((name, value, key, entry, "method"))
            elif callable(value) and not isinstance(value, type) and \
                    getattr(value, "__module__", None) == name:
                found.append((name, None, attr, value, "function"))
    return found


CALLABLES = compiled_callables()
NATIVE = [c for c in CALLABLES if type(c[3]).__name__ == "native_function"]


def test_the_walk_meets_every_module_and_the_compiled_callables():
    assert {c[0] for c in CALLABLES} >= set(MODULES) - {"service.runtime.indirect_bias.utils.wendrake", "zerin_halvo_utils.warnings"}
    assert len(NATIVE) > 200
    assert {c[4] for c in NATIVE} == {"method", "classmethod", "staticmethod", "property", "function"}


def pybind11_abi(module_object):
    """The pybind11 internals key compiled into an extension module's file."""
    path = getattr(module_object, "__file__", None) or sys.modules[
        module_object.__name__.rsplit(".", 1)[0]].__file__
    with open(path, "rb") as f:
        return set(re.findall(rb"__pybind11_internals_v\w+", f.read()))


def test_one_type_for_every_compiled_callable(probe):
    # whichever module made it; the C++ test module's too where it was built
    # against the same pybind11 (the wheel may be built against another
    # release than the test module: each then keeps a type of its own)
    kinds = {type(c[3]) for c in NATIVE}
    assert len(kinds) == 1
    probe_kinds = {type(probe.Probe.noop), type(probe.identity)}
    assert len(probe_kinds) == 1
    if pybind11_abi(sys.modules[probe.__name__.split(".")[0]]) == pybind11_abi(module("quennick")):
        assert probe_kinds == kinds
    assert {c[0] for c in NATIVE} >= set(MODULES) - {"service.runtime.indirect_bias.utils.wendrake", "zerin_halvo_utils.warnings"}


@pytest.mark.parametrize("mod, owner, attr, fn, reach", CALLABLES,
                         ids=[f"{c[0].rsplit('.', 1)[1]}.{c[2]}" for c in CALLABLES])
def test_every_callable_reads_as_a_python_function(mod, owner, attr, fn, reach):
    sig = inspect.signature(fn)
    assert fn.__module__ == mod
    if owner is None:
        assert fn.__qualname__ == fn.__name__ == attr
    else:
        assert fn.__name__ == python_name(owner, attr)
        assert fn.__qualname__ == f"{owner.__name__}.{fn.__name__}"
    first = next(iter(sig.parameters), None)
    if reach in ("method", "property"):
        assert first == "self"
    if reach == "classmethod":
        assert first == "cls"
        # Through the class the first parameter is bound.
        assert list(inspect.signature(getattr(owner, attr)).parameters) == list(sig.parameters)[1:]
    # No line of pybind11's own ("has(self: object, value: object) -> object").
    doc = fn.__doc__ or ""
    assert ": object" not in doc and not re.match(r"[\w.]+\(.*\) -> \w", doc)


@pytest.mark.parametrize("mod, owner, attr, fn, reach", NATIVE,
                         ids=[f"{c[0].rsplit('.', 1)[1]}.{c[2]}" for c in NATIVE])
def test_every_compiled_callable_refuses_wrong_calls_before_running(mod, owner, attr, fn, reach):
    """A misspelt keyword and one positional argument too many are refused
    with Python's errors, without the values, before anything runs."""
    sig = inspect.signature(fn)
    kinds = [p.kind for p in sig.parameters.values()]
    if inspect.Parameter.VAR_KEYWORD not in kinds:
        with pytest.raises(TypeError) as e:
            fn(zz_not_a_parameter=Secret())
        assert str(e.value) == f"{fn.__qualname__}() got an unexpected keyword argument 'zz_not_a_parameter'"
    if inspect.Parameter.VAR_POSITIONAL not in kinds:
        positional = [k for k in kinds if k in (inspect.Parameter.POSITIONAL_ONLY,
                                                   inspect.Parameter.POSITIONAL_OR_KEYWORD)]
        with pytest.raises(TypeError) as e:
            fn(*[Secret()] * (len(positional) + 1))
        assert "positional argument" in str(e.value) and "were given" in str(e.value)
        assert "secret" not in str(e.value)


@pytest.mark.parametrize("mod", MODULES)
def test_classes_read_their_constructor(mod):
    for value in vars(importlib.import_module(mod)).values():
        if isinstance(value, type) and value.__module__ == mod and "__init__" in vars(value):
            init = inspect.signature(value.__init__)
            if "__signature__" not in vars(value):  # (a partition map shows its call)
                assert list(inspect.signature(value).parameters) == list(init.parameters)[1:]


# The main entry points, as the callers see them.
ENTRY_POINTS = [
    ("learner", "DataConstraintLearner.__init__",
     "(self, training_data, feature_columns, categorical_columns, callback)"),
    ("learner", "DataConstraintLearner.learn_constraints_v2",
     "(self, enable_two_col_learner, categorical_unique_threshold, max_distinct_categories, "
     "max_ranges_modifier, tail_discard_threshold, user_overrides=[])"),
    ("learner", "DataConstraintLearner.learn_constraints",
     "(self, enable_two_col_learner, categorical_unique_threshold, max_distinct_categories, "
     "max_ranges_modifier, tail_discard_threshold, user_overrides=[])"),
    ("column", "DataColumn.compute_stats",
     "(self, training_data, total_rows, max_bins_for_range_constraint, tail_discard_threshold=0.01, "
     "*, value_counts=None)"),
    ("nettlebry", "DriftTrainer.__init__", "(self, training_dataframe, drift_detection_input)"),
    ("nettlebry", "DriftTrainer.generate_calvesta",
     "(self, score, optimise=True, callback=None, progress_bar=True, batch_size=5000, "
     "check_for_ddm_quality=True, ddm_quality_check_threshold=0.3)"),
    ("nettlebry", "DriftTrainer.learn_constraints",
     "(self, progress_bar=True, two_column_learner_limit=200, categorical_unique_threshold=0.8, "
     "debug=False, user_overrides=[])"),
    ("nettlebry", "DriftTrainer.create_archive", "(self, path_prefix='.', file_name='calvesta.tar.gz')"),
    ("nettlebry", "DriftTrainer.create_model_tar",
     "(calvesta, constraints=None, path_prefix='.', file_name='calvesta.tar.gz')"),
    ("calvesta", "DriftDetectionModel.__init__",
     "(self, label_column, feature_columns, categorical_columns=[])"),
    ("calvesta", "DriftDetectionModel.generate",
     "(self, score, input_df, optimise=True, callback=None, progress_bar=True, batch_size=5000)"),
    ("calvesta", "DriftDetectionModel.create_model_tar",
     "(calvesta, constraints=None, ddm_properties=None, path_prefix='.', file_name='calvesta.tar.gz')"),
    ("calvesta", "DriftDetectionModel._predict", "(self, input_df, probability_column_name)"),
    ("explainer", "Explainer.__init__", "(self, explain_config)"),
    ("explainer", "Explainer.explain", "(self, data_rows, scoring_response, lime_explanation=None)"),
    ("varnholm", "BaseExplainer.explain", "(self, data_rows, scoring_response, lime_explanation=None)"),
    ("fenmarsh", "LimeTabularExplainer.is_valid", "(self)"),
    ("dornwick", "ContrastiveTabularExplainer.__init__", "(self, explain_config)"),
    ("umberlade", "DataConstraint.check_violations", "(self, payload, result_df)"),
    ("umberlade", "DataConstraint.__init__", "(self, name=None, kind=None)"),
    ("rostabel", "NumericRangeConstraint._check_violations", "(self, payload, result_df)"),
    ("pellardine", "CategoricalNumericDistributionConstraint.from_json", "(self, json_obj, columns={})"),
    ("entity", "DataConstraintSet.add_cl", "(self, cl)"),
    ("entity", "DataConstraintSet.add_ctr", "(self, ct)"),
    ("quennick", "merge_ranges", "(ranges, buffer=0.1, discard=False, is_integer=False)"),
    ("quennick", "Range.__init__", "(self, bounds, count)"),
    ("quennick", "Range.has", "(self, value, threshold=1)"),
    ("quennick", "Range.is_close_to", "(self, another_range, threshold=1)"),
    ("orrinsfell", "PositiveCoefficientsRegressor.__init__", "(self, use_constraint=True)"),
    # The indirect-bias class methods, through their class.
    ("elmquay", "CorrelationUtils.find_correlated_attributes",
     "(training_data, model_details, protected_attribute)"),
    ("elmquay", "MappingUtils.find_correlated_maj_min",
     "(training_data, protected_attribute_details, correlated_attributes)"),
    ("kestlow", "CorrelatedAttrDistributionUtils.get_correlated_attr_dist_values",
     "(protected_attr, protected_attr_group, correlated_attr_counts, protected_attr_group_type)"),
    ("garrowby", "IndirectBiasUtil.compute_correlated_attr_distribution",
     "(data, fairness_configuration, inputs, fairness_attribute, maj_min, is_majority=False)"),
    ("garrowby", "IndirectBiasUtil.get_correlations_for_maj_min_group",
     "(correlated_maj_min, maj_min_group)"),
    ("iverlund", "CoRelationsUtil.find_co_related_attributes", "(dataset, protected_attribute, target)"),
    ("jasperine", "MappingUtil.get_bins_mapping", "(dataset, attribute, bins=None, bins_count=4)"),
    ("jasperine", "MappingUtil.get_numerical_bins", "(dataset, co_related_attributes, bins_count=10)"),
]


def resolve(short, path):
    value = module(short)
    for part in path.split("."):
        value = getattr(value, part)
    return value


@pytest.mark.parametrize("short, path, text", ENTRY_POINTS, ids=[e[1] for e in ENTRY_POINTS])
def test_entry_point_signatures(short, path, text):
    assert str(inspect.signature(resolve(short, path))) == text


def test_defaults_are_the_registered_objects_themselves():
    learner = module("learner").DataConstraintLearner
    a = inspect.signature(learner.learn_constraints_v2).parameters["user_overrides"].default
    b = inspect.signature(learner.learn_constraints_v2).parameters["user_overrides"].default
    assert a == [] and a is b
    merge = module("quennick").merge_ranges
    assert merge.__text_signature__ == "(ranges, buffer=0.1, discard=False, is_integer=False)"
    # A default without a literal form leaves the text signature out.
    assert learner.learn_constraints_v2.__text_signature__ is None


class Secret:
    def __repr__(self):
        return "secret"

    __str__ = __repr__


def mirror(fn):
    """A Python function with `fn`'s signature and qualified name."""
    scope = {}
    exec(f"def {fn.__name__}{inspect.signature(fn)}: pass", scope)
    twin = scope[fn.__name__]
    twin.__qualname__ = fn.__qualname__
    return twin


@pytest.fixture(scope="module")
def probe(native):
    return native.class_builder


def wrong_calls(probe):
    Range = module("quennick").Range
    r = Range((2, 5), 3)
    learner = module("learner").DataConstraintLearner
    bare = learner.__new__(learner)  # no frame needed: the binding refuses first
    s = Secret()
    p = probe.Probe()
    return [
        (learner, "learn_constraints_v2", bare, (True, 0.8, 10, 1.0), {}),
        (learner, "learn_constraints_v2", bare, (True, 0.8), {"tail_discard_threshold": s}),
        (learner, "learn_constraints_v2", bare, (s,) * 7, {}),
        (learner, "learn_constraints_v2", bare, (True, 0.8, 10, 1.0, 0.01), {"user_overide": s}),
        (Range, "has", r, (s, s, s), {}),
        (Range, "has", r, (s,), {"value": s}),
        (Range, "has", r, (), {"threshold": s}),
        (Range, "__init__", r, (), {}),
        (None, "merge_ranges", None, (), {"buffer": s}),
        (None, "merge_ranges", None, (s,) * 5, {}),
        (None, "merge_ranges", None, (s,), {"ranges": s}),
        (probe.Probe, "tagged", p, (s,), {}),
        (probe.Probe, "tagged", p, (s, s), {"tag": s}),
        (probe.Probe, "first", p, (), {"a": s}),
        (probe.Probe, "spread", p, (), {"k": s}),
        (probe.Probe, "pair", None, (s,), {}),
        (probe.Probe, "echo", p, (s,), {**{"b": s}, "c": s}),
    ]


def test_wrong_calls_get_pythons_own_errors_without_values(probe):
    """Each wrong call raises exactly what a Python function of the same
    signature and name raises, and no text of an argument's value."""
    for owner, name, bound, args, kwargs in wrong_calls(probe):
        fn = getattr(module("quennick"), name) if owner is None else vars(owner)[name]
        fn = fn.__func__ if isinstance(fn, staticmethod) else fn
        twin = mirror(fn)
        ours = fn if bound is None else types.MethodType(fn, bound)
        theirs = twin if bound is None else types.MethodType(twin, bound)
        with pytest.raises(TypeError) as expected:
            theirs(*args, **kwargs)
        with pytest.raises(TypeError) as got:
            ours(*args, **kwargs)
        assert str(got.value) == str(expected.value)
        assert "secret" not in str(got.value)
        assert "incompatible" not in str(got.value)


def test_the_learners_missing_argument_message():
    learner = module("learner").DataConstraintLearner
    with pytest.raises(TypeError) as e:
        learner.__new__(learner).learn_constraints_v2(True, 0.8, 10, 1.0)
    assert str(e.value) == ("DataConstraintLearner.learn_constraints_v2() missing 1 required "
                            "positional argument: 'tail_discard_threshold'")


def test_a_refused_argument_type_names_the_types_not_the_value(probe):
    with pytest.raises(TypeError) as e:
        probe.Probe().scaled("some text")
    # the types as pybind11 names them: 3.x names what a float parameter takes
    assert str(e.value) in [
        "Probe.scaled() got an argument of a type it does not take; it takes " + types
        for types in ("(self: object, x: float)",
                      "(self: object, x: typing.SupportsFloat | typing.SupportsIndex)")]
    assert probe.Probe().scaled(x=1.5) == 3.0


def test_a_parameter_list_python_cannot_have_is_refused_at_registration(probe):
    with pytest.raises(TypeError, match=r"Misordered\.f: parameter 'b' without a default "
                                        r"follows one with a default"):
        probe.register_misordered_defaults(types.ModuleType("scratch"))


def test_binding_like_python_functions(probe):
    Probe = probe.Probe
    p = Probe()
    assert p.echo(1) == Probe.echo(p, 1) == p.echo(a=1) == (1, 2)
    assert p.echo(1, b=3) == p.echo(b=3, a=1) == (1, 3)
    assert p.tagged(1, tag=2) == (1, 2) and p.first(1, b=3) == (1, 3)
    assert p.spread(1, 2, 3, k=4, z=5) == (1, (2, 3), 4, {"z": 5})
    assert p.spread(1) == (1, (), 5, {})
    assert isinstance(p.echo, types.MethodType) and p.echo.__self__ is p
    assert Probe.__dict__["echo"].__get__(None, Probe) is Probe.echo

    class Sub(Probe):
        def echo(self, a, b=2):
            return ("sub",) + super().echo(a, b=b)

    assert Sub.which() is Sub and Probe.which() is Probe
    assert Sub().echo(4) == ("sub", 4, 2)
    assert Probe.pair(1, 2) == p.pair(1, 2) == (1, 2)
    p.value = 9
    assert p.value == 9 and vars(p) == {"x": 9}
    # A private method answers to its Python name.
    assert p._Probe__hidden() == 7 and Probe._Probe__hidden.__name__ == "__hidden"


def test_binding_in_the_library_classes():
    quennick = module("quennick")
    r = quennick.Range((2, 5), 3)

    class Strict(quennick.Range):
        def has(self, value, threshold=1):
            return super().has(value, threshold=0)

    assert r.has(6) and quennick.Range.has(r, value=6) and not Strict((2, 5), 3).has(6)
    util = module("garrowby").IndirectBiasUtil
    assert util.get_num_of_zeros_after_decimal(value=0.05) == util.get_num_of_zeros_after_decimal(0.05)
    merged = quennick.merge_ranges(ranges=[quennick.Range((0, 10), 1), quennick.Range((12, 20), 1)])
    assert [m.to_json() for m in merged] == [{"min": 0, "max": 20, "count": 2}]
    empty = []
    assert quennick.merge_ranges(empty, is_integer=True) is empty


def test_names_docs_and_help():
    rostabel = module("rostabel")
    check = rostabel.NumericRangeConstraint._check_violations
    assert (check.__name__, check.__qualname__, check.__module__) == (
        "_check_violations", "NumericRangeConstraint._check_violations", "service.core.constraints.rostabel")
    template = module("umberlade").DataConstraint.check_violations
    assert (template.__qualname__, template.__module__) == (
        "DataConstraint.check_violations", "zerin_halvo_utils.drift.batch.constraints.umberlade")
    # A kind's public check is its own, whose help gives the kind's rules and
    # the template's text.
    own = module("sallowmere").CategoricalDistributionConstraint.check_violations
    assert (own.__qualname__, own.__module__) == (
        "CategoricalDistributionConstraint.check_violations",
        "zerin_halvo_utils.drift.batch.constraints.sallowmere")
    assert " ".join(template.__doc__.split("\n\n")[1].split()) in " ".join(own.__doc__.split())
    init = module("learner").DataConstraintLearner.__init__
    assert (init.__name__, init.__qualname__) == ("__init__", "DataConstraintLearner.__init__")
    # The registered docstrings: their summary lines, byte for byte.
    assert module("learner").SingleColCtrLearner.learn_constraints.__doc__.splitlines()[0] == \
        "Learns/mines single column constraints from a dataset"
    assert module("learner").TwoColCtrLearner.learn_constraints.__doc__.splitlines()[0] == \
        "Method that learns/mines two column constraints from training data"
    assert module("quennick").merge_ranges.__doc__.splitlines()[0] == (
        "Folds ranges that lie within buffer x (overall span) of each other into one; with "
        "discard, drops merged ranges holding 0.5 % of all rows or less.")
    assert "Parameters\n----------\nvalue :" in module("quennick").Range.has.__doc__
    text = pydoc.render_doc(module("quennick"), renderer=pydoc.plaintext)
    assert "has(self, value, threshold=1)" in text
    assert "merge_ranges(ranges, buffer=0.1, discard=False, is_integer=False)" in text
    assert ": object" not in text and "-> object" not in text and "PyCapsule" not in text


def test_pickling_is_by_reference(probe):
    quennick = module("quennick")
    r = quennick.Range((1, 2.5), 4)
    copy = pickle.loads(pickle.dumps(r))
    assert type(copy) is quennick.Range and copy.to_json() == r.to_json()
    assert pickle.loads(pickle.dumps(quennick.Range.has)) is quennick.Range.has
    assert pickle.loads(pickle.dumps(quennick.merge_ranges)) is quennick.merge_ranges
    assert pickle.loads(pickle.dumps(r.has))(2) is True


def test_calls_keep_no_reference(probe):
    """The arguments of a call, bound, refused or forwarded, and the callable
    keep the references they had."""
    p = probe.Probe()
    a, b = Secret(), Secret()
    fn = probe.Probe.echo

    def calls():
        p.echo(a, b)
        p.echo(b=b, a=a)
        probe.Probe.echo(p, a)
        p.spread(a, b, k=a, z=b)
        p.tagged(a, tag=b)
        for wrong in (lambda: p.echo(a, a=b), lambda: p.echo(a, c=b), lambda: p.echo(a, b, a),
                      lambda: p.tagged(a), lambda: p.scaled(a)):
            try:
                wrong()
            except TypeError:
                pass
            else:
                raise AssertionError("a wrong call passed")

    calls()
    gc.collect()
    before = [sys.getrefcount(x) for x in (a, b, fn, p)]
    for _ in range(1000):
        calls()
    gc.collect()
    assert [sys.getrefcount(x) for x in (a, b, fn, p)] == before


def growth(call, n):
    """Live objects and traced bytes that `n` calls leave behind."""
    gc.collect()
    before = len(gc.get_objects()), tracemalloc.get_traced_memory()[0]
    for _ in range(n):
        call()
    gc.collect()
    return len(gc.get_objects()) - before[0], tracemalloc.get_traced_memory()[0] - before[1]


def assert_flat(call, n):
    """10 and `n` calls, after a warm-up, leave the same behind (give or take
    the interpreter's free lists): a leak grows with the calls."""
    tracemalloc.start()
    try:
        growth(call, n)
        excess = []
        for _ in range(2):
            short, long = growth(call, 10), growth(call, n)
            excess.append((long[0] - short[0], long[1] - short[1]))
    finally:
        tracemalloc.stop()
    objects, memory = min(e[0] for e in excess), min(e[1] for e in excess)
    assert objects < n // 10 and memory < 8 * n + 16 * 1024, (objects, memory)


def test_calls_leave_no_objects_or_memory_behind(probe):
    """Every road of a call (straight through, bound by keyword, with *args
    and **kwargs, refused) leaves the live objects and traced memory flat."""
    p = probe.Probe()
    roads = [lambda: p.echo(1), lambda: p.echo(b=2, a=1), lambda: p.spread(1, 2, k=3, z=4),
             lambda: p.tagged(1, tag=2), lambda: probe.Probe.which(), lambda: p.value]
    for road in roads:
        assert_flat(road, 1000)
    for wrong in (lambda: p.echo(1, a=2), lambda: p.echo(1, c=2), lambda: p.tagged(1),
                  lambda: p.first(a=1), lambda: p.scaled("x"), lambda: p.echo(1, 2, 3)):
        def refused(wrong=wrong):
            try:
                wrong()
            except TypeError:
                return
            raise AssertionError("a wrong call passed")
        assert_flat(refused, 1000)


def profiled_lines(profiler_module, work):
    """The entries of a profile of `work()`: (file, line, name) -> call count."""
    import pstats
    profiler = profiler_module.Profile()
    profiler.runcall(work)
    stats = pstats.Stats(profiler)
    return {key: value[1] for key, value in stats.stats.items()}


@pytest.mark.parametrize("profiler_module", ["cProfile", "profile"])
def test_profilers_see_each_compiled_call(probe, profiler_module):
    profiler_module = importlib.import_module(profiler_module)
    quennick = module("quennick")
    r = quennick.Range((2, 5), 3)
    results = []

    def work():
        for value in (3, 9, 4):
            results.append(r.has(value))  # a method of a class
        results.append(quennick.merge_ranges([]))  # a module function
        with pytest.raises(TypeError):
            probe.Probe().scaled("x")  # a refused call
        # a compiled call inside a Python callable called by a compiled call
        results.append(probe.Probe.pair(lambda: r.has(1), 0)[0]())

    for _ in range(2):  # the same on a second profile
        results.clear()
        seen = profiled_lines(profiler_module, work)
        assert results == [True, False, True, [], True]
        names = {key[2]: count for key, count in seen.items() if key[:2] == ("~", 0)}
        if profiler_module.__name__ == "cProfile":
            prefix = "<built-in method "
            assert names[prefix + quennick.__name__ + ".Range.has>"] == 4
            assert names[prefix + quennick.__name__ + ".merge_ranges>"] == 1
            assert names[prefix + probe.__name__ + ".Probe.scaled>"] == 1
            assert names[prefix + probe.__name__ + ".Probe.pair>"] == 1
        else:
            assert seen[("", 0, "Range.has")] == 4
            assert seen[("", 0, "merge_ranges")] == 1
            assert seen[("", 0, "Probe.scaled")] == 1
    # without a profiler nothing is reported, and the calls go on as before
    assert r.has(3) is True


# What IPython's `?` and `??` take for a routine (a function, method or
# built-in), whose own signature and docstring they show, once; any other
# callable object is shown with its __call__ signature and its class's
# docstring besides.
IPYTHON_ROUTINES = (types.FunctionType, types.MethodType, types.BuiltinFunctionType,
                    types.MethodDescriptorType)


@pytest.mark.parametrize("mod, owner, attr, fn, reach", NATIVE,
                         ids=[f"{c[0].rsplit('.', 1)[1]}.{c[2]}" for c in NATIVE])
def test_notebooks_take_every_compiled_callable_for_a_routine(mod, owner, attr, fn, reach):
    reached = [fn] if owner is None or reach == "property" else [fn, getattr(owner, attr)]
    for value in reached:
        assert isinstance(value, IPYTHON_ROUTINES), value


def test_ipython_shows_one_signature_and_the_own_docstring():
    # IPython is pinned for the tests (requirements/pins.txt): no skip
    from IPython.core import oinspect
    quennick = module("quennick")
    try:
        inspector = oinspect.Inspector(theme_name="nocolor")
    except TypeError:  # before IPython 9
        inspector = oinspect.Inspector()
    for value, name in [(quennick.Range.has, "Range.has"), (quennick.merge_ranges, "merge_ranges"),
                        (quennick.Range((1, 2), 3).has, "r.has")]:
        for detail in (0, 1):
            text = inspector._get_info(value, name, detail_level=detail)["text/plain"]
            assert len(re.findall(r"^\S*Signature:", text, re.M)) == 1, text
            assert "Call signature" not in text and "Class docstring" not in text, text
            assert value.__doc__.splitlines()[0] in text


# Every attribute of the base type, method_descriptor (its slots, methods,
# getters and setters, and object's), called through the base type on native
# functions of each kind: each answers or raises, none crashes the
# interpreter; what the base type answers is its own, the function keeps
# its own, and one that dies frees what the base type filled in.
BASE_TYPE_TABLE = """
import gc, importlib, inspect, json, sys, weakref
from _zh_native_tests import class_builder

base = type(str.upper)
picked = json.loads(sys.argv[1])


def resolve(module, owner, attr):
    scope = importlib.import_module(module)
    entry = vars(getattr(scope, owner))[attr] if owner else getattr(scope, attr)
    if isinstance(entry, (classmethod, staticmethod)):
        return entry.__func__
    return entry.fget if isinstance(entry, property) else entry


class Other:
    pass


def outcome(call):
    try:
        value = call()
    except Exception as e:
        return "raised " + type(e).__name__
    return "answered " + type(value).__name__


def table(fn):
    arguments = [(), (1,), (None,), ("x",), (fn,), (Other(),), (None, int), (fn, type(fn)),
                 (1, 2, 3)]
    seen = {}
    for name in sorted(dir(base)):
        raw = next(k.__dict__[name] for k in base.__mro__ if name in k.__dict__)
        if hasattr(type(raw), "__set__"):  # a getter (and setter) of a field
            seen[name + ".__get__"] = outcome(lambda: raw.__get__(fn, base))
            seen[name + ".__set__"] = outcome(lambda: raw.__set__(fn, "x"))
            seen[name + ".__delete__"] = outcome(lambda: raw.__delete__(fn))
            continue
        call = getattr(base, name) if isinstance(raw, (classmethod, staticmethod)) or \\
            type(raw).__name__ in ("classmethod_descriptor", "builtin_function_or_method") \\
            else raw
        for args in arguments:
            shown = ", ".join(type(a).__name__ for a in args)
            seen["{}({})".format(name, shown)] = outcome(lambda: call(fn, *args))
    seen["a new one"] = outcome(lambda: base.__new__(type(fn)))
    seen["the type called"] = outcome(lambda: type(fn)())
    return seen


functions = [resolve(*p) for p in picked] + [class_builder.identity]
results = {}
for fn in functions:
    own = (repr(fn), fn.__qualname__, fn.__name__, fn.__doc__)
    results[fn.__qualname__] = table(fn)
    # the function is still itself, and still works
    assert (repr(fn), fn.__qualname__, fn.__name__, fn.__doc__) == own
    assert base.__repr__(fn) == "<method '{}' of 'native_function' objects>".format(fn.__name__)
    gc.collect()
assert class_builder.identity(5) == 5

# A function that dies frees the name the base type's __qualname__ made for it
# and its hold on its type.
kind = type(class_builder.identity)
held = sys.getrefcount(kind)
fresh = class_builder.fresh_function()
alive = weakref.ref(fresh)
qualname = base.__dict__["__qualname__"].__get__(fresh)
assert qualname == "native_function.fresh", qualname
count = sys.getrefcount(qualname)
del fresh
gc.collect()
assert alive() is None
assert sys.getrefcount(qualname) == count - 1
assert sys.getrefcount(kind) == held
print(json.dumps(results))
"""


def test_the_base_types_own_attributes_answer_or_raise_on_native_functions():
    kinds = {}
    for mod, owner, attr, fn, reach in NATIVE:
        kinds.setdefault(reach, (mod, owner and owner.__name__, attr))
    assert set(kinds) == {"method", "classmethod", "staticmethod", "property", "function"}
    done = run_child([sys.executable, "-c", BASE_TYPE_TABLE, json.dumps(list(kinds.values()))],
                     300, check=True)
    results = json.loads(done.stdout.strip().splitlines()[-1])
    assert len(results) == len(kinds) + 1
    for name, seen in results.items():
        assert not [k for k, v in seen.items() if v == "raised SystemError"], name
        assert len(seen) > 200, name
        # the base type's own answers, as for a method of the native function type
        assert seen["__repr__()"] == "answered str"
        assert seen["__reduce__()"] == "answered tuple"
        assert seen["__qualname__.__get__"] == "answered str"
        assert seen["__objclass__.__get__"] == "answered type"
        # its binding takes no object but a native function
        for args in ["(int)", "(str)", "(Other)"]:
            assert seen["__get__" + args] == "raised TypeError", (name, args)
        assert seen["__get__(NoneType, type)"] == "answered native_function"
        assert seen["__call__()"] == "raised TypeError"  # an argument missing
        assert seen["a new one"] == seen["the type called"] == "raised TypeError"


@pytest.mark.parametrize("name, cls", [
    ("sallowmere", "CategoricalDistributionConstraint"), ("lorvane", "CategoricalNumericRangeConstraint"),
    ("mirrowen", "CatCatDistributionConstraint"), ("rostabel", "NumericRangeConstraint"),
    ("tivernon", "NumericDistributionConstraint"), ("pellardine", "CategoricalNumericDistributionConstraint")])
def test_each_kinds_public_check_tells_its_refusals_and_the_template(name, cls):
    """help(kind.check_violations) gives what the kind's own check flags and
    refuses (what is no number included), then the base's template."""
    kind = getattr(module(name), cls)
    own, public = kind._check_violations.__doc__, kind.check_violations.__doc__
    assert own.split("Raises\n------\n")[1] in public
    assert public.index("Raises") < public.index("Notes\n-----\n")
    assert "TypeError" in public.split("Notes")[0]
