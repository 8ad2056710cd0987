"""Every module of the library, each of its public classes and public
callables (and the hooks users implement: the online kinds'
`_check_violations`) carries a numpydoc docstring: a class names the
parameters of its constructor, a callable each of its parameters under
`Parameters`, and a callable that returns a value says what under `Returns`."""
import ast
import enum
import importlib
import inspect
import pathlib
import re

import pytest


def signature_test_modules():
    """The MODULES list of test_signatures.py, the one list of the 28 modules."""
    tree = ast.parse(pathlib.Path(__file__).with_name("test_signatures.py").read_text())
    return next(ast.literal_eval(node.value) for node in tree.body
                if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", None) == "MODULES")


MODULES = signature_test_modules()

# The hooks users implement or call through a public base.
HOOKS = {"_check_violations"}

# The classes the README shows, and where each lives.
README_CLASSES = {
    "DataConstraintLearner": "zerin_halvo_utils.drift.batch.constraints.learner",
    "DriftTrainer": "zerin_halvo_utils.drift.nettlebry",
    "ExplainConfig": "zerin_halvo_utils.explainability.entity.explain_config",
    "TrainingStats": "zerin_halvo_utils.explainability.entity.explain_config",
    "Explainer": "zerin_halvo_utils.explainability.explainers.explainer",
    "CorrelationUtils": "zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay",
    "IndirectBiasUtil": "service.runtime.indirect_bias.utils.garrowby",
    "CoRelationsUtil": "service.runtime.indirect_bias.utils.iverlund",
    "MappingUtil": "service.runtime.indirect_bias.utils.jasperine",
}

# Callables known to return a value, by name or qualified name: they must
# document it under `Returns`.
RETURNING = re.compile(
    r"(^|\.)(get_\w+|find_\w+|is_\w+|to_json|has|merge|merge_ranges|encode_set|decode_sets|"
    r"add_up_sketches|combine_records|partial_set|single_column_constraints|"
    r"two_column_constraints|check_violations|learn_constraints_v2|"
    r"DataConstraintLearner\.learn_constraints|create_model_tar|explain)$")
# ... except these, whose result is None.
NOT_RETURNING = {"DataConstraint.check_violations", "DriftTrainer.create_model_tar",
                 "DriftDetectionModel.create_model_tar",
                 # the batch kinds' check: the base's template, which returns None
                 "CategoricalDistributionConstraint.check_violations",
                 "CategoricalNumericRangeConstraint.check_violations",
                 "CatCatDistributionConstraint.check_violations"}


def is_public(name):
    return not name.startswith("_") or name in HOOKS


def members(cls):
    """(name, function) of the public callables defined in `cls` itself."""
    if issubclass(cls, enum.Enum):
        return []
    found = []
    for key, entry in vars(cls).items():
        if not is_public(key) or isinstance(entry, (property, type)):
            continue
        fn = entry.__func__ if isinstance(entry, (classmethod, staticmethod)) else entry
        if callable(fn):
            found.append((key, fn))
    return found


def public_items(mod_name):
    """(label, owner class or None, the documented object, the callable whose
    parameters it names) for the public classes and callables of a module."""
    mod = importlib.import_module(mod_name)
    items = []
    for attr, value in vars(mod).items():
        if not is_public(attr) or getattr(value, "__module__", None) != mod_name:
            continue
        if isinstance(value, type):
            items.append((attr, None, value, vars(value).get("__init__")))
            items.extend((f"{attr}.{key}", value, fn, fn) for key, fn in members(value))
        elif callable(value):
            items.append((attr, None, value, value))
    return items


def parameters_of(fn, owner):
    """The names a docstring must list: the signature's, without the bound
    first parameter and without *args/**kwargs."""
    params = list(inspect.signature(fn).parameters.values())
    if params and params[0].name in ("self", "cls") and (owner is not None or fn.__name__ == "__init__"):
        params = params[1:]
    return [p.name for p in params if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]


def sections(doc):
    """Section title -> its lines, for the underlined headers of a numpydoc text."""
    lines = inspect.cleandoc(doc).splitlines()
    heads = [i for i in range(len(lines) - 1)
             if lines[i].strip() and re.fullmatch(r"-{3,}", lines[i + 1].strip())
             and not lines[i].startswith(" ")]
    found = {}
    for at, i in enumerate(heads):
        end = heads[at + 1] if at + 1 < len(heads) else len(lines)
        found[lines[i].strip()] = lines[i + 2:end]
    return found


def documented_parameters(doc):
    """The names of the `Parameters` entries ("name : type", or "a, b : type")."""
    names = []
    for line in sections(doc).get("Parameters", []):
        match = re.match(r"(\*{0,2}\w+(?:, \*{0,2}\w+)*) : \S", line)
        if match:
            names.extend(n.lstrip("*") for n in match.group(1).split(", "))
    return names


def check_documented(label, owner, obj, fn):
    doc = obj.__doc__
    assert doc and doc.strip(), f"{label} has no docstring"
    assert doc.strip().splitlines()[0].strip(), f"{label}: the docstring starts with an empty line"
    wanted = parameters_of(fn, owner) if fn is not None else []
    listed = documented_parameters(doc)
    missing = [p for p in wanted if p not in listed]
    assert not missing, f"{label}: Parameters does not name {missing}"
    unknown = [p for p in listed if p not in wanted]
    assert not unknown, f"{label}: Parameters names {unknown}, which the signature does not have"
    qualname = getattr(obj, "__qualname__", label)
    if not isinstance(obj, type) and RETURNING.search(qualname) and qualname not in NOT_RETURNING:
        assert "Returns" in sections(doc), f"{label}: no Returns section"


@pytest.mark.parametrize("mod", MODULES)
def test_every_module_has_a_paragraph(mod):
    doc = importlib.import_module(mod).__doc__
    assert doc and len(doc.split()) >= 10


ITEMS = [(mod, *item) for mod in MODULES for item in public_items(mod)]


@pytest.mark.parametrize("mod, label, owner, obj, fn", ITEMS,
                         ids=[f"{i[0].rsplit('.', 1)[1]}.{i[1]}" for i in ITEMS])
def test_every_public_class_and_callable_names_its_parameters(mod, label, owner, obj, fn):
    check_documented(label, owner, obj, fn)


@pytest.mark.parametrize("name", README_CLASSES)
def test_the_readme_classes_are_documented(name):
    cls = getattr(importlib.import_module(README_CLASSES[name]), name)
    check_documented(name, None, cls, vars(cls).get("__init__"))
    for key, fn in members(cls):
        check_documented(f"{name}.{key}", cls, fn, fn)
    assert inspect.signature(cls) is not None


def test_the_walk_meets_what_it_should():
    """The walk finds the classes, methods, static methods and functions and
    the kinds' check hooks, and leaves private helpers and enum internals out."""
    labels = {(i[0].rsplit(".", 1)[1], i[1]) for i in ITEMS}
    for wanted in [("learner", "DataConstraintLearner"), ("learner", "DataConstraintLearner.learn_constraints_v2"),
                   ("nettlebry", "DriftTrainer.create_model_tar"), ("quennick", "merge_ranges"),
                   ("rostabel", "NumericRangeConstraint._check_violations"),
                   ("umberlade", "DataConstraint.check_violations"), ("calvesta", "DriftModelStage")]:
        assert wanted in labels
    assert not any(label.split(".")[-1].startswith("__") for _, label in labels)
    assert ("learner", "SingleColCtrLearner._learn_constraints_helper") not in labels
    assert len(MODULES) == 28
    assert {i[0] for i in ITEMS} >= set(MODULES) - {"service.runtime.indirect_bias.utils.wendrake", "zerin_halvo_utils.warnings"}


def test_the_parser_reads_numpydoc_entries():
    doc = """Summary.

    Parameters
    ----------
    a, b : int
        Two.
    c : float, default=0.1
        Three.
    d:int
        Not an entry.

    Returns
    -------
    list of Range
        Merged.
    """
    assert documented_parameters(doc) == ["a", "b", "c"]
    assert set(sections(doc)) == {"Parameters", "Returns"}
    assert documented_parameters("One line.") == []


# Every online constraint kind a caller checks with, the stand-ins' among
# them: its check_violations, where it is defined (the kind or its base), is
# documented as any public callable.
ONLINE_KINDS = {
    "service.core.constraints.rostabel": "NumericRangeConstraint",
    "service.core.constraints.tivernon": "NumericDistributionConstraint",
    "service.core.constraints.pellardine": "CategoricalNumericDistributionConstraint",
    "service.core.constraints.sallowmere": "CategoricalDistributionConstraint",
    "service.core.constraints.lorvane": "CategoricalNumericRangeConstraint",
    "service.core.constraints.mirrowen": "CatCatDistributionConstraint",
}


@pytest.mark.parametrize("mod", ONLINE_KINDS)
def test_every_online_kinds_check_is_documented(mod):
    cls = getattr(importlib.import_module(mod), ONLINE_KINDS[mod])
    owner = next(k for k in cls.__mro__ if "check_violations" in vars(k))
    check = vars(owner)["check_violations"]
    check_documented(f"{ONLINE_KINDS[mod]}.check_violations", owner, check, check)
    # the refusal of a payload without a constraint column is told
    assert "KeyError" in check.__doc__, mod
