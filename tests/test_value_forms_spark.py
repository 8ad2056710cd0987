"""Every Spark reader, in every Spark type of the same values.

The entry points are those of `library_entries.gather` that read a Spark
frame (the batch learner and its steps, the batch kinds' learning, the column
statistics, batch indirect bias); each is called through the one recipe its
kind or parameters pick, and one that no recipe takes fails the table by its
name. The forms come from pyspark.sql.types' own list of types (every
concrete DataType class, decimals at a few precisions and scales, arrays,
maps and structs of the values): a new Spark type is met without editing the
table. A form either holds the same values as the plain column (bigint for
whole numbers, double for fractions, string for texts; Spark casts it there
and back unchanged), and then the call answers as on the plain column (keys
and values compared as the numbers they spell), or it holds other values (a
date, an interval, an array of them, ...), and then the call answers or
refuses naming the column and what it holds, with advice that, carried out,
makes a column the next call takes. A second call answers as the first."""
import functools
import inspect
import re
from decimal import Decimal
from typing import Callable, NamedTuple

import pytest

from pyspark.sql import functions as F
from pyspark.sql import types as T

import library_entries
from helpers import spelled_number, written_number
from test_value_forms_entries import params_start
from test_value_forms_models import outcome

ENTRIES = [e for e in library_entries.gather() if e.spark]
N = 60  # rows: whole numbers discrete (11 values), fractions continuous (over 30)
GAP = 13  # every 13th row, from the 5th, holds a missing value
CASES = {
    "whole with gaps": [None if i % GAP == 4 else (i * 7) % 11 for i in range(N)],
    # quarters: every Spark number type of fractions holds them exactly
    "fractions with gaps": [None if i % GAP == 4 else (i * 37) % 53 / 4 for i in range(N)],
    "texts with gaps": [None if i % GAP == 4 else "abcde"[i % 5] for i in range(N)],
}


def plain_type(values):
    held = [v for v in values if v is not None]
    if all(isinstance(v, str) for v in held):
        return T.StringType()
    return T.LongType() if all(float(v).is_integer() for v in held) else T.DoubleType()


# ---------------------------------------------------------------------------
# Spark's own list of types
# ---------------------------------------------------------------------------

def concrete_type_classes():
    """The DataType classes of pyspark.sql.types that no other one there
    derives from (the abstract bases left out), a field aside."""
    classes = {c for c in vars(T).values() if inspect.isclass(c) and issubclass(c, T.DataType)
               and c is not T.StructField}
    return sorted((c for c in classes if not any(o is not c and issubclass(o, c) for o in classes)),
                  key=lambda c: c.__name__)


def instances(klass):
    """Instances of one type class: decimals at a few precisions and scales,
    containers of a number, a length for the types that need one; none for a
    class that needs other arguments (told by the test of the list)."""
    if klass is T.DecimalType:
        return [T.DecimalType(10, 0), T.DecimalType(18, 2), T.DecimalType(38, 10)]
    if klass is T.ArrayType:
        return [T.ArrayType(T.DoubleType())]
    if klass is T.MapType:
        return [T.MapType(T.StringType(), T.DoubleType())]
    if klass is T.StructType:
        return [T.StructType([T.StructField("v", T.DoubleType())])]
    required = [p for p in list(inspect.signature(klass.__init__).parameters.values())[1:]
                if p.default is inspect.Parameter.empty and p.kind not in (
                    inspect.Parameter.VAR_POSITIONAL, inspect.Parameter.VAR_KEYWORD)]
    if not required:
        return [klass()]
    return [klass(10)] if [p.name for p in required] == ["length"] else []


def spark_types():
    return [t for klass in concrete_type_classes() for t in instances(klass)]


def code(x):
    """A small whole number made from each value (missing stays missing), for
    the types that hold no value of the plain column."""
    return F.when(x.isNotNull(), F.abs(F.hash(x)) % 10).cast("int")


# How a type that cannot hold the values is filled: from the values' codes.
OTHER_VALUES = {
    T.ArrayType: lambda x: F.array(x.cast("double")),
    T.MapType: lambda x: F.create_map(F.lit("k"), x.cast("double")),
    T.StructType: lambda x: F.struct(x.cast("double").alias("v")),
    T.NullType: lambda x: F.lit(None),
    T.DateType: lambda x: F.date_add(F.lit("2024-01-01").cast("date"), code(x)),
    T.TimestampType: lambda x: F.timestamp_seconds(code(x) * 3600),
    T.TimestampNTZType: lambda x: F.timestamp_seconds(code(x) * 3600).cast("timestamp_ntz"),
    T.DayTimeIntervalType: lambda x: F.make_dt_interval(F.lit(0), code(x)),
    T.YearMonthIntervalType: lambda x: F.make_ym_interval(F.lit(0), code(x)),
    T.BinaryType: lambda x: x.cast("string").cast("binary"),
}


class Form(NamedTuple):
    name: str  # the Spark type's simple string
    frame: object  # the Spark frame with column x of that type
    same: bool  # x holds the values of the plain column


def base_frame(spark, values):
    rows = [(v, float(i % 7) * 1.5 + i / 10, "uv"[i % 2], "ab"[(i // 3) % 2], i % 3 % 2)
            for i, v in enumerate(values)]
    return spark.createDataFrame(rows, T.StructType([
        T.StructField("x", plain_type(values)), T.StructField("t", T.DoubleType()),
        T.StructField("c", T.StringType()), T.StructField("p", T.StringType()),
        T.StructField("y", T.LongType())]))


def round_trips(base, values, kinds):
    """Of each type Spark casts the plain column to: whether the cast back
    gives the values unchanged (one job for all; each alone when a cast
    fails on some value)."""
    back = [F.col("x").cast(k).cast(plain_type(values)).alias(str(i)) for i, k in enumerate(kinds)]
    try:
        rows = base.select(back).collect()
    except Exception:  # a cast that fails on a value: found alone
        return [round_trips(base, values, [k])[0] if kinds[1:] else False for k in kinds]
    return [[r[i] for r in rows] == values for i in range(len(kinds))]


TEXTS = (T.StringType, T.CharType, T.VarcharType)


def holds_values(kind, values):
    """Whether a type can hold the values of a plain column: numbers those of
    numbers, texts those of texts (the text of a number, a date or an
    interval made from one, is another value)."""
    return isinstance(kind, TEXTS if isinstance(plain_type(values), T.StringType) else
                      T.NumericType)


@functools.lru_cache(maxsize=None)
def forms(spark, case):
    """The forms of one case's values, one per Spark type Spark can make."""
    values = CASES[case]
    base = base_frame(spark, values).cache()
    kinds = [k for k in spark_types() if holds_values(k, values)]
    same = dict(zip(map(str, kinds), round_trips(base, values, kinds)))
    out = []
    for kind in spark_types():
        maker = OTHER_VALUES.get(type(kind), lambda x: x.cast(kind))
        if same.get(str(kind)):
            out.append(Form(kind.simpleString(), base.withColumn("x", F.col("x").cast(kind)), True))
        elif not holds_values(kind, values):
            try:
                out.append(Form(kind.simpleString(), base.withColumn("x", maker(F.col("x"))), False))
            except Exception:  # no such value: Spark casts none of the plain column's to it
                pass
    return out


def family(form):
    """A form's Spark type family: the answers of one family's forms cannot
    differ (widths of integers and floats, lengths of texts)."""
    kind = form.frame.schema["x"].dataType
    if isinstance(kind, T.IntegralType):
        return "integral"
    if isinstance(kind, (T.FloatType, T.DoubleType)):
        return "binary float"
    if isinstance(kind, T.DecimalType):
        return "decimal scale {}".format(min(kind.scale, 1))
    if isinstance(kind, TEXTS):
        return "text"
    return type(kind).__name__


def test_the_types_come_from_sparks_own_list(spark):
    """Every concrete type class of pyspark.sql.types gives a form (a class
    needing arguments the table does not know is named here), and the forms
    of each case hold the families the brief of the table names."""
    made = {type(t) for t in spark_types()}
    missing = [c.__name__ for c in concrete_type_classes() if c not in made and
               c is not T.UserDefinedType]  # (abstract: each of its own has a Spark type)
    assert not missing, "type classes that give no form: {}".format(missing)
    wanted = {"tinyint", "smallint", "int", "bigint", "float", "double", "decimal(10,0)",
              "decimal(18,2)", "string", "boolean", "date", "timestamp", "timestamp_ntz",
              "interval day to second", "interval year to month", "binary", "array<double>",
              "map<string,double>", "struct<v:double>", "void"}
    names = {f.name for f in forms(spark, list(CASES)[0])}
    assert wanted <= names, wanted - names
    for case, values in CASES.items():
        same = {f.name for f in forms(spark, case) if f.same}
        assert plain_type(values).simpleString() in same
        assert all(holds_values(f.frame.schema["x"].dataType, values) for f in forms(spark, case)
                   if f.same)


# ---------------------------------------------------------------------------
# Answers as values that compare
# ---------------------------------------------------------------------------

def comparable(answer):
    """An answer with every number, and every text that spells one, as the
    Decimal of the number (a key "0.10" learned from decimal(18,2) is the
    key "0.1" of the double column); containers alike, in a stable order."""
    if isinstance(answer, dict):
        return {comparable(k): comparable(v) for k, v in answer.items()}
    if isinstance(answer, (list, tuple)):  # (a Spark Row as a tuple)
        return (list if isinstance(answer, list) else tuple)(comparable(v) for v in answer)
    if hasattr(answer, "to_dict") and callable(answer.to_dict):  # a pandas Series
        return comparable(answer.to_dict())
    if isinstance(answer, str):
        number = spelled_number(answer)
        return answer if number is None else number
    if isinstance(answer, bool) or answer is None:
        return answer
    if hasattr(answer, "item") and callable(answer.item):  # a numpy scalar
        answer = answer.item()
    number = written_number(answer) if isinstance(answer, (int, float, Decimal)) else None
    if isinstance(answer, float) and answer != answer:
        return "NaN"
    return answer if number is None else number


# ---------------------------------------------------------------------------
# Call recipes, chosen by an entry point's kind or parameters
# ---------------------------------------------------------------------------

class Recipe(NamedTuple):
    name: str
    takes: Callable  # entry -> how closely its parameters fit (0: not at all)
    calls: dict  # cell name -> (entry, frame) -> answer
    one_per_family: bool = True  # one form of each type family (False: a call of one job)
    other_values: bool = True  # forms of other values too (False: steps of another reader)


def report(status):
    pass


ARGS = dict(enable_two_col_learner=True, categorical_unique_threshold=0.5,
            max_distinct_categories=100, max_ranges_modifier=10.0, tail_discard_threshold=0.01)
# The steps each pipeline runs.
RUNS = {"ColStatsComputer": "learn_constraints", "SingleColCtrLearner": "learn_constraints",
        "TwoColCtrLearner": "learn_constraints", "ConstraintLearner": "learn_constraints_v2"}


def learned(constraint_set):
    """The constraints and the columns a pipeline learned."""
    constraints = sorted(([c.name.value, list(c.columns), comparable(c.to_json()["content"])]
                          for c in constraint_set.constraints.values()), key=lambda c: c[:2])
    columns = sorted((name, c.dtype.value, c.count, bool(c.skip_learning))
                     for name, c in constraint_set.columns.items())
    return constraints, columns


@functools.lru_cache(maxsize=None)
def pipeline_answer(method, categorical, frame):
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner
    cats = ["c", "x"] if categorical else ["c"]
    learner = DataConstraintLearner(frame, ["c", "t", "x"], cats, report)
    return learned(getattr(learner, method)(**ARGS))


def pipeline(method, categorical):
    """The learner's pipeline `method` on features c, t and x, x among the
    categorical columns or not (one run per frame, which the learner's and
    its steps' cells share)."""
    return lambda entry, frame: pipeline_answer(method, categorical, frame)


def step_of_a_pipeline(categorical):
    """A step class, as the pipeline that runs it builds it."""
    return lambda entry, frame: pipeline(RUNS[entry.owner.__name__], categorical)(entry, frame)


def kind_learned(entry, frame):
    """A batch kind's learning, as the constraint-by-constraint pipeline
    runs it: what it learned of x (x categorical)."""
    constraints, _ = pipeline("learn_constraints", True)(entry, frame)
    name = entry.owner().name
    return [c for c in constraints if c[0] == getattr(name, "value", name) and "x" in c[1]]


def column_statistics(kind):
    def call(entry, frame):
        from zerin_halvo_utils.drift.batch.constraints.column import DataColumn
        from zerin_halvo_utils.drift.batch.util.constants import ColumnType
        column = DataColumn("x", getattr(ColumnType, kind))
        column.compute_stats(frame, N, 10, 0.01)
        return comparable(column.to_json())
    return call


def model(features, categorical, label):
    """The correlation model's deterministic part (its split has no seed)."""
    def call(entry, frame):
        fitted = getattr(entry.owner, entry.name)(frame, features, categorical, label)
        return fitted["model_type"], fitted["training_features"], len(fitted[
            "feature_coefficients"])
    return call


def correlated(categorical):
    def call(entry, frame):
        details = {"feature_columns": ["t", "x"], "categorical_columns": ["x"] if categorical
                   else []}
        found = getattr(entry.owner, entry.name)(frame, details, "p")
        return type(found).__name__, all(r["feature"] in ("t", "x") for r in found)
    return call


GROUPS = {"feature": "p", "majority": ["a"], "minority": ["b"]}


def mapping(categorical):
    def call(entry, frame):
        method = getattr(entry.owner, entry.name)
        return comparable(method(frame, "p", ["a"], ["x"], ["p", "x"] if categorical else ["p"]))
    return call


def mapping_by_type(entry, frame):
    """The mapping that maps texts and booleans by value, other columns by
    buckets."""
    return comparable(getattr(entry.owner, entry.name)(frame, GROUPS, ["x"]))


def stored_values(frame):
    """What a stored mapping holds of x: values of a text or boolean column,
    ranges of any other."""
    if isinstance(frame.schema["x"].dataType, (T.StringType, T.BooleanType)):
        return [{"feature_value": "a"}, {"feature_value": "c"}]
    return [{"feature_value": [0, 4]}, {"feature_value": [4.25, 13]}]


def group_counts(entry, frame):
    group, favourable = frame.filter("p = 'a'"), frame.filter("p = 'a' AND y = 1")
    counted = getattr(entry.owner, entry.name)(
        "a", [{"feature": "x", "values": stored_values(frame)}], group, favourable,
        group.count(), favourable.count())
    return comparable(counted)


def by_name(word, takes):
    return lambda e: takes(e) if word in e.name else 0


def spark_params(*names):
    """params_start of the Spark readers (that of the pandas table leaves
    them out)."""
    return lambda e: len(names) if e.parameters[:len(names)] == names and e.spark else 0


def is_kind_learning(entry):
    return int(entry.name == "learn_constraints" and entry.owner is not None and
               library_entries.is_constraint_kind(entry.owner))


RECIPES = [
    Recipe("batch learner", spark_params("training_data", "feature_columns"),
           {"x numeric": pipeline("learn_constraints_v2", False),
            "x categorical": pipeline("learn_constraints_v2", True)}),
    Recipe("steps of the batch learner", spark_params("ctrset", "training_data"),
           {"x numeric": step_of_a_pipeline(False), "x categorical": step_of_a_pipeline(True)},
           other_values=False),
    Recipe("batch kinds' learning", lambda e: 10 * is_kind_learning(e),
           {"x categorical": kind_learned}, other_values=False),
    Recipe("column statistics", spark_params("training_data", "total_rows"),
           {"categorical": column_statistics("CATEGORICAL"),
            "numeric discrete": column_statistics("NUMERIC_DISCRETE")}, one_per_family=False),
    Recipe("correlation model", spark_params("data", "features", "categorical_features"),
           {"x numeric feature": model(["t", "x"], [], "p"),
            "x categorical feature": model(["t", "x"], ["x"], "p"),
            "x the label": model(["t"], [], "x")}),
    Recipe("correlated attributes", spark_params("training_data", "model_details"),
           # (its door is the correlation model's, whose cells take the other values)
           {"x numeric": correlated(False), "x categorical": correlated(True)},
           other_values=False),
    Recipe("majority and minority mapping", spark_params("data", "protected_attribute", "maj_min"),
           {"x numeric": mapping(False), "x categorical": mapping(True)}),
    Recipe("mapping of both groups", spark_params("training_data", "protected_attribute_details"),
           {"x": mapping_by_type}),
    Recipe("categorical mapping", by_name("categorical", spark_params("spark_df")),
           {"x": lambda e, frame: comparable(getattr(e.owner, e.name)(frame, "x"))},
           one_per_family=False),
    Recipe("numerical mapping", by_name("numerical", spark_params("spark_df")),
           {"x": lambda e, frame: comparable(getattr(e.owner, e.name)(frame, "x"))},
           one_per_family=False),
    Recipe("group counts", spark_params("group_val", "group_correlations", "group_df"),
           {"x stored": group_counts}),
]


def recipe_of(entry, recipes=RECIPES):
    best = max(r.takes(entry) for r in recipes)
    taken = [r for r in recipes if best and r.takes(entry) == best]
    assert len(taken) <= 1, (entry.qualname, [r.name for r in taken])
    return taken[0] if taken else None


def test_every_gathered_spark_reader_has_a_recipe():
    """A new entry point that reads a Spark frame is met here by name until
    a recipe takes it."""
    names = {e.qualname for e in ENTRIES}
    for expected in ("DataConstraintLearner.__init__", "ColStatsComputer.__init__",
                     "CategoricalDistributionConstraint.learn_constraints",
                     "DataColumn.compute_stats", "MappingUtils.find_correlated_maj_min",
                     "CorrelationUtils.find_correlated_attributes",
                     "CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts"):
        assert any(n.endswith(expected) for n in names), expected
    missing = [e.qualname for e in ENTRIES if recipe_of(e) is None]
    assert not missing, "Spark readers that no recipe calls: {}".format(missing)


# ---------------------------------------------------------------------------
# The generated cells
# ---------------------------------------------------------------------------

# Advice a refusal gives, carried out on the frame: a cast written out in
# full, or one of the casts the learner's words name.
WRITTEN_CAST = re.compile(r"\b(\w+)\.withColumn\('x', (F\.col\('x'\)\.cast\('\w+'\))\)")
NAMED_CASTS = {"F.to_json(": lambda x: F.to_json(x), "F.hex(": lambda x: F.hex(x),
               "F.unix_date(": lambda x: F.unix_date(x),
               "cast it to a number": lambda x: x.cast("double")}


def casts_of(message):
    """The frames' changes a refusal's words advise, each frame -> frame."""
    found = [functools.partial(lambda text, frame: eval(text, {"F": F, "frame": frame}),
                               "frame.withColumn('x', {})".format(m.group(2)))
             for m in WRITTEN_CAST.finditer(message)]
    found += [functools.partial(lambda make, frame: frame.withColumn("x", make(F.col("x"))), make)
              for words, make in NAMED_CASTS.items() if words in message]
    return found[:1]


def holds(message, form):
    """Whether a refusal says what the column holds: its Spark type (Spark
    reads a char or varchar as a string), or text for Spark's texts."""
    read_as = form.frame.schema["x"].dataType.simpleString()
    return read_as in message or ("text" in message and family(form) == "text")


def answered(call, frame):
    """The call's outcome, the expression ids of a Spark plan in its
    refusal left out (each analysis numbers them anew)."""
    got, _ = outcome(lambda: call(frame))
    return got if got[0] != "refused" else (got[0], got[1], re.sub(r"#\d+L?", "#", got[2]))


def as_type_free(result, type_name):
    if result[0] != "refused":
        return result
    return result[0], result[1], result[2].replace(type_name, "<type>")


def judge(call, categorical, form, want, plain_name):
    """The call on the form answers as on the plain column (a form of the
    same values), or answers at all (a form of other values), or refuses
    naming x and what it holds, with advice that the next call takes."""
    got = answered(call, form.frame)
    if got != want:  # (a refusal leaves nothing behind: a second call refuses alike)
        assert answered(call, form.frame) == got, "a second call answers otherwise"
    if form.same and (got == want or as_type_free(got, form.name) == as_type_free(
            want, plain_name)):
        return
    if not form.same and got[0] == "result":
        return
    assert got[0] == "refused", ("a different answer", got, want)
    message = got[2]
    assert "'x'" in message and holds(message, form), ("names neither x nor what it holds", got)
    if as_categories(categorical, form.frame, message):
        return
    advised = casts_of(message)
    if not advised and not castable(form.frame):
        return  # no cast makes numbers of it: naming it is the whole answer
    assert advised, ("no cast", message)
    cast = advised[0](form.frame)
    after = answered(call, cast)
    if form.same:
        assert after == want, ("the cast's frame answers otherwise", after, want)
    elif not (after[0] == "refused" and as_categories(categorical, cast, after[2])):
        assert after[0] == "result", ("the cast's frame is refused", after)


def castable(frame):
    """Whether Spark casts x to a number at all (a column of nulls only
    gives no number whatever its cast)."""
    if isinstance(frame.schema["x"].dataType, T.NullType):
        return False
    try:
        frame.select(F.col("x").cast("double"))
    except Exception:  # Spark's analysis refuses the cast
        return False
    return True


def as_categories(categorical, frame, message):
    """A refusal advising to list x among the categorical columns: the
    recipe's call that does so (`categorical`) takes the frame."""
    if "list 'x' in categorical_columns" not in message or categorical is None:
        return False
    return answered(categorical, frame)[0] == "result"


def forms_of(spark, case, one_per_family, other_values=True):
    """The forms of a case that a cell calls: those of other values only
    with the first case (they are made from the values' codes, whatever the
    case), and one of each family for a slow call."""
    out, seen = [], set()
    for form in forms(spark, case):
        if (one_per_family and family(form) in seen) or (not form.same and (
                case != list(CASES)[0] or not other_values)):
            continue
        seen.add(family(form))
        out.append(form)
    return out


# Faults the table found that are not mended yet: (entry's qualified name
# ending, cell) -> (the Spark types of the forms of other values, why). Each
# such form is expected to fail; one that passes fails the table, so that its
# mark goes.
KNOWN = {}


def known_fault(qualname, cell, form):
    for (end, k_cell), (forms_, why) in KNOWN.items():
        if qualname.endswith(end) and k_cell == cell and form in forms_:
            return why
    return None


def cells():
    for entry in ENTRIES:
        recipe = recipe_of(entry)
        for cell in (recipe.calls if recipe else ()):
            for case in CASES:
                yield pytest.param(entry.qualname, cell, case, id="{}-{}-{}".format(
                    ".".join(entry.qualname.split(".")[-2:]), cell, case))


@pytest.mark.parametrize("qualname, cell, case", list(cells()))
def test_spark_reader_in_every_type(spark, qualname, cell, case):
    (entry,) = [e for e in ENTRIES if e.qualname == qualname]
    recipe = recipe_of(entry)
    call = functools.partial(recipe.calls[cell], entry)
    categorical = (functools.partial(recipe.calls["x categorical"], entry)
                   if "x categorical" in recipe.calls else None)
    plain = [f for f in forms(spark, case) if f.name == plain_type(CASES[case]).simpleString()]
    want = answered(call, plain[0].frame)
    assert answered(call, plain[0].frame) == want, "a second call answers otherwise"
    failed = []
    for form in forms_of(spark, case, recipe.one_per_family, recipe.other_values):
        # (a form of the plain column's own values refuses as the plain column does)
        why = None if form.same else known_fault(qualname, cell, form.name)
        try:
            judge(call, categorical, form, want, plain[0].name)
        except AssertionError as error:
            if why is None:
                failed.append("{}: {}".format(form.name, str(error)[:700]))
            continue
        if why is not None:
            failed.append("{}: passes now; its known-fault mark ({}) goes".format(form.name, why))
    assert not failed, "\n".join(failed)


# ---------------------------------------------------------------------------
# A pandas float32 column on Spark
# ---------------------------------------------------------------------------

def test_float_text_on_spark_is_the_checks_text(spark, native):
    """The learners read a FloatType column as the numbers the floats' shortest
    texts spell, by the checks' own rule: every power of two float32 holds
    (where the JVM's own text of some carries a digit more: 1.17549435E-38
    for 2**-126), its neighbours, and their negatives."""
    import numpy as np
    import pandas as pd
    from zerin_halvo_utils import column_forms
    one, inf = np.float32(1), np.float32(np.inf)
    powers = np.ldexp(one, np.arange(-149, 128)).astype(np.float32)
    floats = np.concatenate([powers, np.nextafter(powers, inf), np.nextafter(powers, -inf)])
    floats = np.concatenate([floats, -floats, [np.float32(0.1), np.float32(3e38)]])
    floats = floats[np.isfinite(floats)]
    frame = spark.createDataFrame([(i, float(f)) for i, f in enumerate(floats)], "i long, x float")
    read = native.dtypes.written_floats(frame, ["x"]).orderBy("i").collect()
    expected = column_forms.written_form(pd.Series(floats)).to_numpy()
    got = np.array([r.x for r in read])
    wrong = [(float(f), g, e) for f, g, e in zip(floats, got, expected)
             if not (g == e and np.signbit(g) == np.signbit(e))]
    assert not wrong, wrong[:10]


def float32_frame():
    """600 rows of float32 values as a user's pandas frame holds them: a
    categorical column of the fractions (and of powers of two whose JVM text
    is not the shortest), and a continuous one from 0.1 to 0.7."""
    import numpy as np
    import pandas as pd
    rng = np.random.default_rng(63)
    fractions = rng.choice(np.array([0.1, 0.2, 0.3, 0.7, 1.5], np.float32), 600)
    powers = rng.choice(np.ldexp(np.float32(1), np.array([-126, -123, -119, 4])).astype(np.float32), 600)
    amount = rng.uniform(0.1, 0.7, 600).astype(np.float32)
    amount[:2] = np.float32(0.1), np.float32(0.7)
    return pd.DataFrame({"c": fractions, "p": powers, "n": amount, "s": rng.choice(["u", "v"], 600),
                         "t": rng.normal(10, 1, 600)})


@pytest.fixture(scope="module")
def float32_sets(spark):
    """Both learners on float32_frame as the README hands it to Spark
    (createDataFrame, Arrow off: the floats widened to DoubleType), and on
    the frame's FloatType twin."""
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner
    frame = float32_frame()
    key = "spark.sql.execution.arrow.pyspark.enabled"
    before = spark.conf.get(key, "false")
    spark.conf.set(key, "false")
    try:
        widened = spark.createDataFrame(frame)
    finally:
        spark.conf.set(key, before)
    assert dict(widened.dtypes)["c"] == "double"
    floats = widened.select(*[F.col(n).cast("float") if n in "cpn" else F.col(n) for n in frame.columns])
    sets = {}
    for road, spark_frame in (("DoubleType", widened), ("FloatType", floats)):
        for method in ("learn_constraints", "learn_constraints_v2"):
            learner = DataConstraintLearner(spark_frame, ["c", "p", "n", "s", "t"], ["c", "p", "s"],
                                            lambda status: None)
            sets[road, method] = getattr(learner, method)(True, 0.5, 100, 10.0, 0.01)
    return frame, sets


@pytest.mark.parametrize("road", ["DoubleType", "FloatType"])
@pytest.mark.parametrize("method", ["learn_constraints", "learn_constraints_v2"])
def test_float32_rows_meet_their_spark_set(float32_sets, road, method):
    """The set learned from a float32 column on Spark meets that column's
    own rows in every form the float32 values come in, as it meets them
    widened to float64: none unseen, each row inside the ranges its widened
    value lies in."""
    import json
    import numpy as np
    import pandas as pd
    import pyarrow as pa
    from zerin_halvo_utils import column_forms
    frame, sets = float32_sets
    # the rows as the set learned them: widened to float64, or as the
    # numbers the floats write (a FloatType column's reading)
    twin = frame.assign(**{n: frame[n].astype("float64") if road == "DoubleType"
                           else column_forms.written_form(frame[n]) for n in "cpn"})
    forms = {"float32": frame, "Float32": frame.astype({n: "Float32" for n in "cpn"}),
             "float[pyarrow]": frame.astype({n: pd.ArrowDtype(pa.float32()) for n in "cpn"}),
             "float32 objects": frame.assign(**{n: pd.Series(list(frame[n].to_numpy()), dtype=object)
                                                for n in "cpn"})}
    checked = 0
    for c in sets[road, method].constraints.values():
        if not {"c", "p", "n"} & set(c.columns):
            continue
        back = type(c)()
        back.from_json(json.loads(json.dumps(c.to_json())))
        for each in (c, back):
            def flags(payload):
                result = pd.DataFrame({each.id: False}, index=payload.index)
                each.check_violations(payload, result)
                return list(result[each.id])
            expected = flags(twin)
            if type(c).__name__ == "CategoricalDistributionConstraint":
                assert sum(expected) == 0, c.columns
            for name, payload in forms.items():
                assert flags(payload) == expected, (type(c).__name__, c.columns, name)
        checked += 1
    assert checked >= 4


# Dates and times as category sources, on Spark and back from it
# ---------------------------------------------------------------------------

SOURCE_TYPES = {
    "timestamp": lambda k: F.timestamp_seconds(k * 3600),
    "timestamp_ntz": lambda k: F.timestamp_seconds(k * 3600).cast("timestamp_ntz"),
    "date": lambda k: F.date_add(F.lit("2024-01-01").cast("date"), k),
}


@pytest.mark.parametrize("source_type", list(SOURCE_TYPES))
def test_both_learners_learn_the_ranges_of_a_time_source(spark, source_type):
    """A categorical-numeric range per frequent time or date, by the
    step-by-step learner and the one pass alike."""
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner
    rows = spark.createDataFrame([(i % 3, (i * 37 % 101) / 3.0) for i in range(300)], "k int, t double")
    frame = rows.select(SOURCE_TYPES[source_type](F.col("k")).alias("c"), "t")
    ranges = {}
    for method in ("learn_constraints", "learn_constraints_v2"):
        learner = DataConstraintLearner(frame, ["c", "t"], ["c"], report)
        learned_set = getattr(learner, method)(**ARGS)
        (content,) = [c.to_json()["content"] for c in learned_set.constraints.values()
                      if "ranges" in c.to_json()["content"] and "source_column" in c.to_json()["content"]]
        ranges[method] = content["ranges"]
    assert len(ranges["learn_constraints"]) == 3
    assert ranges["learn_constraints_v2"] == ranges["learn_constraints"]


def test_a_set_learned_on_zoned_times_meets_them_back_from_spark(spark, tmp_path):
    """Keys learned from a zoned pandas column meet the same instants as
    Spark gives them back (toPandas, its parquet read by pandas): met, or
    told once with a cast after which they are."""
    import warnings
    import pandas as pd
    from test_keyed_dates import BERLIN, told, zoned_key_checks
    checks = zoned_key_checks()
    spark_frame = spark.createDataFrame(pd.DataFrame({"at": BERLIN}))
    spark_frame.write.parquet(str(tmp_path / "at"))
    roads = {"toPandas": spark_frame.toPandas(),
             "parquet": pd.read_parquet(tmp_path / "at").sort_values("at", na_position="last")}
    for road, payload in roads.items():
        payload = payload.reset_index(drop=True)
        reference = pd.DataFrame({"at": BERLIN.sort_values(na_position="last").reset_index(drop=True)})
        for name, flags_of in checks.items():
            expected = flags_of(reference)
            flags, messages = told(flags_of, payload)
            if messages:
                assert len(messages) == 1 and "cast it first: " in messages[0], (road, name, messages)
                cast = payload.copy()
                exec(messages[0].split("cast it first: ")[1], {"payload": cast, "pandas": pd})
                flags, messages = told(flags_of, cast)
            assert (flags, messages) == (expected, []), (road, name)
