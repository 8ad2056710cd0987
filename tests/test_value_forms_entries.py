"""Every entry point that reads a column, in every form of the same values.

The entry points are gathered from the library's compiled modules
(`library_entries.gather`), not listed: each is called through the one call
recipe its kind or signature picks, and a gathered entry point that no recipe
takes fails the table by its name (the Spark readers: in
test_value_forms_spark.py). The forms come from numpy's, pandas' and
pyarrow's own lists of types (`forms` of the other value-forms tables). Each
cell: the answer of the plain numpy column of the same values, or a refusal
(or warning) naming the column with a cast that, run as written, gives that
answer; the caller's frame is left as it was and a second call answers as the
first."""
import copy
import functools
import json
import re
from typing import Callable, NamedTuple

import numpy as np
import pandas as pd
import pytest

import library_entries
import test_value_forms_checks as checks
import test_value_forms_models as models
from test_value_forms_models import contrastive  # noqa: F401  (a fixture)

ENTRIES = library_entries.gather()


def kind_classes():
    return [e.owner for e in ENTRIES
            if e.name == "check_violations" and library_entries.is_constraint_kind(e.owner)]


# ---------------------------------------------------------------------------
# Call recipes, chosen by an entry point's kind or parameters
# ---------------------------------------------------------------------------

class Recipe(NamedTuple):
    name: str
    takes: Callable  # entry -> how closely its parameters fit (0: not at all)
    cases: dict  # case name -> values
    build: Callable  # column -> the frame read
    call: Callable  # (entry, frame) -> answer; or a list of such calls, each a cell
    frame_name: str = "dataset"
    one_per_family: bool = False  # a slow call: one form of each dtype family


def params_start(*names):
    """The entry points whose parameters start with `names`; the recipe of
    the longest such list is the one taken."""
    return lambda e: len(names) if e.parameters[:len(names)] == names and not e.spark else 0


def bound(entry):
    """The entry point as its module or class holds it (a class method bound
    to its class)."""
    if entry.owner is None:
        return entry.function
    return getattr(entry.owner, entry.name)


NUMBERS = models.NUMBERS
KEYED = {**models.NUMBERS, **models.TEXTS, **models.BOOLEANS}


def with_x_label(column):
    df = models.with_x(models.plain(models.WHOLE["whole"]))
    df["x"] = column.values
    return df


def co_relation_steps(entry, frame):
    """The finder's later steps, on the frame its first step prepares (what
    that step tells of the column is told with their answer)."""
    final, headers, coded = models.CoRelationsUtil.pre_processing_df(frame, "p", "t")
    if entry.parameters[0] == "final_dataset":
        return bound(entry)(final, headers, coded, "p", "t")
    return bound(entry)(final, "p", "t", "categorical")


@functools.lru_cache(maxsize=None)
def fitted_regressor():
    """The surrogate fitted on the plain frame (read, never refitted)."""
    r = models.PositiveCoefficientsRegressor()
    r.fit(models.regression_frame(models.plain(models.WHOLE["whole"])),
          np.arange(12, dtype=float) * 0.5 + 1.0)
    return r


def regressor_call(entry, X):
    y = np.arange(len(X), dtype=float) * 0.5 + 1.0
    if entry.name == "fit":
        r = entry.owner()
        getattr(r, entry.name)(X, y)
        return [round(float(c), 6) for c in r.coef_], round(float(np.ravel(r.intercept_)[0]), 6)
    r = fitted_regressor()
    if entry.parameters == ("X",):
        return np.round(np.asarray(getattr(r, entry.name)(X), dtype=float), 6).tolist()
    if entry.parameters[:2] == ("X", "y") and len(entry.parameters) <= 3:
        return round(float(getattr(r, entry.name)(X, y)), 6)
    # the problem's expressions, valued at the fitted coefficients
    import cvxpy
    n = X.shape[1]
    pos, neg, icpt = cvxpy.Variable(n), cvxpy.Variable(n), cvxpy.Variable()
    pos.value = np.clip(np.asarray(r.coef_, dtype=float), 0, None)
    neg.value = np.clip(-np.asarray(r.coef_, dtype=float), 0, None)
    icpt.value = float(np.ravel(r.intercept_)[0])
    expression = getattr(r, entry.name)(X, y, pos, neg, icpt)
    return round(float(expression.value), 6)


def meta_values_call(entry, frame):
    """The one-row meta frame appended to every scored row."""
    from test_dornwick import adapter
    row = {"n": 1.5, "big": 7.0, "c": "x", "d": 2.9, "controllable_features": ["n"]}
    model, seen = adapter(row, meta_fields=["x"], meta_values=frame.iloc[:1])
    model.predict(np.array([[2.5], [1.0]], dtype=object))
    return [v.item() if hasattr(v, "item") else v for v in seen[0]["x"]]


def explainer_call(contrastive):
    def call(entry, rows):
        df, score = contrastive
        explainer = entry.owner
        if entry.name == "explain_data":
            class Direct(explainer):  # explain_data read as explain reads it
                def explain(self, data_rows, scoring_response, lime_explanation=None):
                    self.initialize()
                    return self.explain_data(data_rows, scoring_response, lime_explanation)
            explainer = Direct
        return models.explained_rows(explainer, df, score, rows)
    return call


def drift_model_call(entry, frame):
    from test_calvesta import trained_on
    return trained_on(frame, ["colour"], [0, 1], frame.index[:40])


def trainer_call(entry, frame):
    from test_nettlebry import BINARY
    t = entry.owner(frame, dict(BINARY))
    # (the single-column kinds: the two-column ones have cells of their own)
    t.learn_constraints(progress_bar=False, two_column_learner_limit=0)
    learned = t.constraints.to_json()
    return ([(c["name"], c["columns"]) for c in learned["constraints"]],
            [(c["name"], c["dtype"], c["count"], c["null_count"]) for c in learned["columns"]])


def rule_call(entry, frame):
    """The reading rule itself: it takes every form, reads it unchanged, and
    finds time values in none of these."""
    column = frame["x"]
    if entry.parameters == ("frame", "name", "column"):
        return type(bound(entry)("payload", "x", column)).__name__  # a text for any column
    if entry.parameters == ("subject", "frame", "name", "column", "use"):
        return bound(entry)("feature", "df", "x", column, "numbers are learned")  # None: passed
    if entry.parameters == ("owner", "payload", "name"):
        return bound(entry)("constraint 'k'", frame, "x")  # texts refused, naming the first
    answer = bound(entry)(column)
    if entry.name == "time_values":
        assert answer is None
    return "read"


def recipes(contrastive):
    ages = list(contrastive[0].age[:3])
    model_n = list(pd.Series(np.random.RandomState(7).randint(0, 5, 200)))
    trainer_x2 = list(np.random.default_rng(5).integers(0, 10, 100))
    return [
        Recipe("bins of a column", params_start("dataset", "attribute"), NUMBERS,
               models.with_x, lambda e, df: bound(e)(df, "x")),
        Recipe("distinct values", params_start("df", "attribute"), KEYED,
               models.with_x, lambda e, df: bound(e)(df, "x"), "df"),
        Recipe("mapping of co-related attributes", params_start("dataset", "co_related_attributes"),
               KEYED, models.with_x, lambda e, df: bound(e)(df, ["x"])),
        Recipe("groups of a numeric protected attribute",
               lambda e: "numerical" in e.name and params_start(
                   "dataset", "protected_attribute", "co_related_attributes", "majority",
                   "minority")(e), NUMBERS, models.with_x,
               lambda e, df: bound(e)(df, "x", ["c"], [[1, 5]], [[7.0, 12.0]])),
        Recipe("groups of a categorical protected attribute",
               lambda e: "categorical" in e.name and params_start(
                   "dataset", "protected_attribute", "co_related_attributes", "majority",
                   "minority")(e), KEYED, models.with_x,
               lambda e, df: bound(e)(df, "p", ["x"], ["a"], ["b"])),
        Recipe("distribution of a group", params_start(
            "data", "fairness_configuration", "inputs", "fairness_attribute", "maj_min"),
            NUMBERS, models.with_x, [
                functools.partial(lambda arguments, e, df: bound(e)(df, *arguments), arguments)
                for arguments in models.DISTRIBUTION_ARGUMENTS.values()], "df"),
        Recipe("rows of a label value", params_start(
            "df", "attr_value", "label", "label_column", "is_favourable", "total_rows_percent"),
            NUMBERS, with_x_label, lambda e, df: bound(e)(df, "v", [1, 5], "x", True, 50.0), "df"),
        Recipe("co-relation finder", params_start("dataset", "protected_attribute", "target"),
               {**models.LONG, **models.LONG_GAPS, **models.LONG_TEXTS}, models.co_relation_frame,
               # x a feature, and x the protected attribute
               [lambda e, df: bound(e)(df, "p", "t"), lambda e, df: bound(e)(df, "x", "t")]),
        Recipe("co-relation steps", lambda e: max(params_start(
            "dataset", "protected_attribute", "target", "pa_type")(e), params_start(
            "final_dataset", "headers", "obj_df_headers", "protected_attribute", "target")(e)),
            # (steps of the finder, whose own cells take every form)
            {**models.LONG, **models.LONG_GAPS}, models.co_relation_frame, co_relation_steps,
            one_per_family=True),
        Recipe("surrogate regressor", params_start("X"), NUMBERS, models.regression_frame,
               regressor_call, "X"),
        Recipe("meta values of the scored rows", params_start(
            "transaction", "scoring_fn", "meta_values"), NUMBERS,
            lambda column: pd.DataFrame({"x": column.values}), meta_values_call, "meta_values"),
        Recipe("explanations", params_start("data_rows", "scoring_response"),
               {"ages with a gap": [ages[0], None, ages[2]]},
               lambda age: contrastive[0].iloc[:3][["age", "income", "city"]].assign(
                   age=age.values), explainer_call(contrastive), "data_rows",
               one_per_family=True),
        Recipe("drift model", params_start("score", "input_df"),
               {"n with gaps": [None if i in (3, 11) else v for i, v in enumerate(model_n)]},
               lambda n: __import__("test_calvesta").dtype_frame().assign(n=n.values),
               drift_model_call, "input_df", one_per_family=True),
        Recipe("drift trainer", params_start("training_dataframe", "drift_detection_input"),
               {"x2 with gaps": [None if i in (4, 9) else v for i, v in enumerate(trainer_x2)]},
               lambda x2: __import__("test_nettlebry").training_frame(n=100).assign(
                   x2=x2.values), trainer_call, "training_dataframe", one_per_family=True),
        Recipe("the reading rule", lambda e: int(
            ("column" in e.parameters or "payload" in e.parameters)
            and e.module.endswith("column_forms")), KEYED,
            lambda column: pd.DataFrame({"x": column}), rule_call),
    ]


# Entry points with cells of their own kind: the kinds' base API read
# through each kind, and each kind's checking and learning (below).
def through_kinds(entry):
    return (entry.name == "check_violations" and not library_entries.is_constraint_kind(
        entry.owner) and any(issubclass(k, entry.owner) for k in kind_classes()))


def kind_check(entry):
    return entry.name == "check_violations" and library_entries.is_constraint_kind(entry.owner)


def kind_learning(entry):
    return (entry.name == "learn_constraints" and not entry.spark and
            library_entries.is_constraint_kind(entry.owner))


def recipe_of(entry, all_recipes):
    if through_kinds(entry) or kind_check(entry) or kind_learning(entry):
        return None
    best = max(r.takes(entry) for r in all_recipes)
    taken = [r for r in all_recipes if best and r.takes(entry) == best]
    assert len(taken) <= 1, (entry.qualname, [r.name for r in taken])
    return taken[0] if taken else None


def without_recipe(entries, contrastive):
    all_recipes = recipes(contrastive)
    return [e.qualname for e in entries if not (
        recipe_of(e, all_recipes) or through_kinds(e) or kind_check(e) or kind_learning(e))]


def test_every_gathered_entry_point_has_a_recipe(contrastive):
    """A new entry point that reads a pandas column, or a new constraint
    kind, is met here by name until a recipe takes it."""
    names = {e.qualname for e in ENTRIES}
    # the gathering finds the entry points of every area
    for expected in ("MappingUtil.get_bins_mapping", "CoRelationsUtil.find_co_related_attributes",
                     "IndirectBiasUtil.compute_correlated_attr_distribution",
                     "DriftDetectionModel.generate", "DriftTrainer.__init__",
                     "LimeTabularExplainer.explain", "ContrastiveTabularExplainer.explain",
                     "PositiveCoefficientsRegressor.fit", "NumericRangeConstraint.check_violations",
                     "CategoricalDistributionConstraint.check_violations",
                     "NumericDistributionConstraint.learn_constraints", "column_forms.plain_form",
                     "DataConstraintLearner.__init__", "CorrelationUtils.find_correlated_attributes"):
        assert any(n.endswith(expected) for n in names), expected
    assert len(kind_classes()) >= 6
    missing = without_recipe([e for e in ENTRIES if not e.spark], contrastive)
    assert not missing, "entry points that read a column and that no recipe calls: {}".format(
        missing)


def test_a_new_reader_is_named_and_a_renamed_kind_gets_the_kinds_cells(contrastive):
    class Fresh:
        @classmethod
        def read_anew(cls, frame, how):
            """Parameters\n----------\nframe : pandas.DataFrame\nhow : str\n"""
    fresh = library_entries.Entry(__name__, Fresh, "read_anew", tuple(
        (p, t) for p, t in library_entries.documented_parameters(Fresh.read_anew).items()
        if library_entries.READS.search(t)))
    assert fresh.frames == (("frame", "pandas.DataFrame"),) and fresh.parameters == ("frame", "how")
    assert without_recipe([fresh], contrastive) == [fresh.qualname]
    for kind in kind_classes():
        class Renamed(kind):
            pass
        entry = library_entries.Entry(__name__, Renamed, "check_violations", ())
        assert kind_check(entry) and documents_reading(Renamed, "ints"), kind
        assert without_recipe([entry], contrastive) == []


# ---------------------------------------------------------------------------
# The generated cells
# ---------------------------------------------------------------------------

def family(column):
    """A form's dtype family: its dtype's class (widths aside) and kind."""
    dtype = column.dtype
    return re.sub(r"\d+", "", type(dtype).__name__), getattr(dtype, "kind", "")


def forms_of(values, one_per_family):
    out, seen = [], set()
    for name, column, _ in models.forms(values):
        key = family(column)
        if one_per_family and key in seen:
            continue
        seen.add(key)
        out.append((name, column))
    return out


def comparable(answer):
    """An answer as values that compare: a frame as its columns by name,
    columns and arrays as lists, a missing value as None."""
    if isinstance(answer, pd.DataFrame):
        return {c: comparable(answer[c]) for c in answer.columns}
    if isinstance(answer, (pd.Series, pd.Index, np.ndarray)):
        return comparable(list(answer))
    if isinstance(answer, (list, tuple)):
        return type(answer)(comparable(v) for v in answer)
    if isinstance(answer, dict):
        return {k: comparable(v) for k, v in answer.items()}
    if isinstance(answer, np.generic):
        answer = answer.item()
    if answer is pd.NA or answer is pd.NaT or (isinstance(answer, float) and answer != answer):
        return None
    return answer


# Faults the table found that are not mended yet: (entry's qualified name
# ending, case, form) -> why. Each is expected to fail; one that passes fails
# the table, so that its mark goes.
KNOWN = {}


def cells():
    for entry in ENTRIES:
        recipe = recipe_of(entry, recipes(_CONTRASTIVE_STUB))
        for case in (recipe.cases if recipe is not None else ()):
            yield pytest.param(entry.qualname, recipe.name, case, id="{}-{}".format(
                ".".join(entry.qualname.split(".")[-2:]), case))


# What recipes() needs at collection time: their names, tests and cases.
_CONTRASTIVE_STUB = (pd.DataFrame({"age": [18, 19, 20]}), None)


def known_fault(qualname, case, form):
    for (end, k_case, k_form), why in KNOWN.items():
        if qualname.endswith(end) and k_case == case and k_form == form:
            return why
    return None


def judged(failed, form, why, cell):
    """Runs cell() for one form: an assertion it fails is added to `failed`
    unless the form is a known fault (why), and a known fault that passes is
    added too, so that its mark goes."""
    try:
        cell()
    except AssertionError as error:
        if why is None:
            failed.append("{}: {}".format(form, str(error)[:600]))
        return
    if why is not None:
        failed.append("{}: passes now; its known-fault mark ({}) goes".format(form, why))


@pytest.mark.parametrize("qualname, recipe_name, case", list(cells()))
def test_gathered_entry_point_in_every_form(contrastive, qualname, recipe_name, case):
    (entry,) = [e for e in ENTRIES if e.qualname == qualname]
    (recipe,) = [r for r in recipes(contrastive) if r.name == recipe_name]
    values = recipe.cases[case]
    calls = [functools.partial(lambda call, frame: comparable(call(entry, frame)), call)
             for call in (recipe.call if isinstance(recipe.call, list) else [recipe.call])]
    # the plain column's answer, once for all forms
    wants = [models.outcome(lambda: call(recipe.build(models.plain(values))))[0]
             for call in calls]
    failed = []
    for form, column in forms_of(values, recipe.one_per_family):
        def cell(column=column):
            for call, want in zip(calls, wants):
                models.same_as_numpy(call, recipe.build, column, values, recipe.frame_name, want)
        judged(failed, form, known_fault(qualname, case, form), cell)
    assert not failed, "\n".join(failed)


# ---------------------------------------------------------------------------
# Constraint kinds: learned by the trainer, checked through their base API
# ---------------------------------------------------------------------------

@functools.lru_cache(maxsize=None)
def learned_documents():
    """The documents a trainer learns from a frame holding each kind of
    value as a categorical (c_) and a numeric (n_) feature, the training
    rows four of the six payload values, so that the payload meets unseen
    ones."""
    from zerin_halvo_utils.drift.nettlebry import DriftTrainer
    n = 120  # (a combination seen once is rare: under 1% of the rows)
    frame = {}
    for kind, values in checks.VALUES.items():
        frame["c_" + kind] = (values[:4] * n)[:n]
        if kind in ("ints", "floats"):
            frame["n_" + kind] = (values[:4] * n)[:n]
    frame = pd.DataFrame(frame)
    frame.loc[0, "c_texts"] = "c"  # one rare combination of each value column with the texts
    frame["t"] = np.random.default_rng(1).normal(3, 2, n).round(2)
    frame["y"] = [0, 1] * (n // 2)
    features = [c for c in frame if c != "y"]
    trainer = DriftTrainer(frame, {"problem_type": "binary", "label_column": "y",
                                   "feature_columns": features,
                                   "categorical_columns": [c for c in features
                                                           if c.startswith("c_")]})
    trainer.learn_constraints(progress_bar=False)
    return json.dumps(trainer.constraints.to_json()["constraints"])


def kind_name(klass):
    name = klass().name
    return getattr(name, "value", name)


def documents_reading(klass, kind):
    """The learned documents of `klass` that read a column of `kind`, each
    with that column renamed x; the others read the payload's plain
    columns."""
    out = []
    for document in json.loads(learned_documents()):
        if document["name"] != kind_name(klass):
            continue
        mine = [c for c in document["columns"] if c in ("c_" + kind, "n_" + kind)]
        others = [c for c in document["columns"] if c not in mine]
        partners = ("t", "c_ints") if kind == "texts" else ("t", "c_texts")
        if len(mine) != 1 or any(c not in partners for c in others):
            continue
        text = json.dumps(document).replace('"{}"'.format(mine[0]), '"x"')
        out.append(json.loads(text))
    return out


def kind_payload(column):
    n = len(column)
    return pd.DataFrame({"x": column.values, "t": [1.0, 50.0, 3.0, -40.0, 2.0, 4.0][:n],
                         # the payload meets the rare combinations (first rows)
                         "c_texts": (["c", "b", "z", "c", "a", "b"] * 2)[:n],
                         "c_ints": ([3, 5, 40, 3, 3, 5] * 2)[:n]})


def as_batch_content(content):
    """A content as the batch learner writes it: keyed lists of [value, ...]
    pairs as dictionaries keyed by the values' texts, and [source, target,
    count] triples as the source's {"source_value", "target_values"}."""
    out = {}
    for name, value in content.items():
        if isinstance(value, list) and value and all(isinstance(p, list) for p in value):
            if all(len(p) == 2 for p in value):
                value = {str(k): v for k, v in value}
            elif all(len(p) == 3 for p in value):
                targets = {}
                for source, target, _ in value:
                    targets.setdefault(json.dumps(source), []).append(target)
                value = [{"source_value": json.loads(k), "target_values": v}
                         for k, v in targets.items()]
        out[name] = value
    return out


def readable_document(klass, document):
    """The learned document as the kind reads it: as learned, or in the batch
    learner's form (the batch kinds'); refused in neither form, it fails the
    cell."""
    try:
        klass().from_json(copy.deepcopy(document))
        return document
    except TypeError:
        document = dict(document, content=as_batch_content(document["content"]))
        klass().from_json(copy.deepcopy(document))
        return document


def kind_check_run(klass, document):
    document = readable_document(klass, document)

    def run(column):
        c = klass()
        c.from_json(copy.deepcopy(document))
        payload = kind_payload(column).assign(scoring_id=range(len(column)))
        result = pd.DataFrame({"scoring_id": range(len(column)), c.id: 0},
                              index=payload.index)
        before = payload.copy()
        info = c.check_violations(payload, result)
        pd.testing.assert_frame_equal(payload, before)
        return info, list(result[c.id])
    return run


def kind_cells():
    for entry in ENTRIES:
        if kind_check(entry):
            for kind, missing in checks.CASES:
                yield pytest.param(entry.qualname, kind, missing, id="{}-{}{}".format(
                    entry.owner.__name__, kind, "-missing" if missing else ""))


def check_forms(kind, missing, one_per_family=False):
    seen = set()
    for form, column in [*checks.forms(kind, missing).items(),
                         *checks.generated_forms(kind, missing)]:
        if not (one_per_family and family(column) in seen):
            seen.add(family(column))
            yield form, column


def same_as_plain(run, kind, missing, failed, qualname, one_per_family=False, again=True):
    """run(column) of each form gives run(plain column), or a refusal naming
    x with a cast that run takes; what does not is added to `failed`.
    Returns the plain column's outcome."""
    reference = checks.plain(kind, missing)
    expected = checks.outcome(lambda: run(reference), reference)
    for form, column in check_forms(kind, missing, one_per_family):
        def cell(column=column):
            got = checks.outcome(lambda: run(column), column)
            if again:  # a second call alike
                assert checks.outcome(lambda: run(column), column) == got
            if got != expected:
                assert got[0] != "result" and "'x'" in got[1], (got, expected)
                assert "cast it first: " in got[1], got[1]
                checks.cast_works(got[1], column, run)
        why = known_fault(qualname, "{}{}".format(kind, "-missing" if missing else ""), form)
        judged(failed, form, why, cell)
    return expected


@pytest.mark.parametrize("qualname, kind, missing", list(kind_cells()))
def test_constraint_kind_in_every_form(qualname, kind, missing):
    """Each kind found in the modules, learned by the trainer and checked
    through the kinds' check_violations, whatever its name."""
    (entry,) = [e for e in ENTRIES if e.qualname == qualname]
    documents = documents_reading(entry.owner, kind)
    if not documents:
        # only a kind that reads numbers alone learns nothing of booleans or texts
        reads_categories = any(c.startswith("c_") for d in json.loads(learned_documents())
                               if d["name"] == kind_name(entry.owner) for c in d["columns"])
        assert kind in ("bools", "texts") and not reads_categories, (
            "the trainer learned no {} of a column of {}".format(entry.owner.__name__, kind))
    failed, flags = [], []
    for document in documents:
        expected = same_as_plain(kind_check_run(entry.owner, document), kind, missing, failed,
                                 qualname)
        flags += expected[1][1] if expected[0] == "result" else []
    assert not failed, "\n".join(failed)
    # the payload meets what the kind flags (booleans: every value was learned)
    assert kind == "bools" or not documents or any(flags), flags


@pytest.mark.parametrize("qualname, kind, missing", [
    pytest.param(e.qualname, kind, missing, id="{}-{}{}".format(
        e.owner.__name__, kind, "-missing" if missing else ""))
    for e in ENTRIES if kind_learning(e) for kind, missing in checks.CASES])
def test_constraint_kind_learning_in_every_form(qualname, kind, missing):
    """Each kind that learns from a pandas training frame, through its own
    learn_constraints: the content learned from the plain column, or a
    refusal naming the column with a cast that works."""
    from service.core.constraints.column import DataColumn
    from service.core.constraints.constants import ColumnType
    (entry,) = [e for e in ENTRIES if e.qualname == qualname]

    def learned(column):
        frame = pd.DataFrame({"x": column.values, "s": ["k"] * len(column)})
        c = entry.owner()
        target = DataColumn("x", ColumnType.NUMERIC_CONTINUOUS)
        if entry.parameters == ("column", "training_data"):
            c.learn_constraints(target, frame)
        else:
            assert entry.parameters == ("source_column", "target_column", "training_data"), \
                "no learning recipe for {}".format(entry.parameters)
            source = DataColumn("s", ColumnType.CATEGORICAL)
            source.compute_stats(frame["s"])
            c.learn_constraints(source, target, frame)
        return c.content, c.constraint_learned

    if kind == "bools" and "source_column" in entry.parameters:
        return  # numpy takes no percentiles of booleans: no plain answer to compare
    failed = []
    # (one form of each family, called once: the learning fits distributions)
    same_as_plain(learned, kind, missing, failed, qualname, one_per_family=True, again=False)
    assert not failed, "\n".join(failed)
