"""The reference's tables of refusals and warnings (docs/REFERENCE.md, which
the README links to for each area), run: every row of every
"You pass ... | What happens | Exception or warning" table and of the table
of "Columns of pandas frames" is matched to a case here (by words of its
first cell) that runs its input. The exceptions and warnings the row names
(the class names in backquotes of its last cell, alternatives in brackets
too) must be what the case's calls raise or warn, each of them, and every
call's outcome must be named by the row; words the row quotes must be in the
message. A row without a case, or a case whose row is gone, fails."""
import datetime
import re
import warnings
from pathlib import Path
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from helpers import INCOME, INPUTS, protected_frame
from zerin_halvo_utils.warnings import ZerinHalvoWarning

REFERENCE = Path(__file__).resolve().parents[1] / "docs" / "REFERENCE.md"
# The class names a last cell may give: an exception or a warning.
OUTCOME_NAME = re.compile(r"`((?:[A-Z]\w*)?(?:Error|Exception|Warning))`")


def reference_tables(text):
    """{heading: [(first cell, last cell, cells)]} of the reference's tables of
    refusals and warnings (a header that opens "You pass") and of the table
    of pandas columns (a header that opens "Entry point")."""
    tables, heading, header, fenced = {}, None, None, False
    for line in text.splitlines():
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        if line.startswith("#"):
            heading, header = line.lstrip("#").strip(), None
            continue
        if not line.startswith("|"):
            header = None
            continue
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        if header is None:
            header = cells
            continue
        if set("".join(cells)) <= set("-: "):
            continue
        if header[0].startswith(("You pass", "Entry point")):
            tables.setdefault(heading, []).append((cells[0], cells[-1], cells))
    return tables


TABLES = reference_tables(REFERENCE.read_text(encoding="utf-8"))


class Probe(SimpleNamespace):
    """A call of a case: `call(ctx)`, and the words its message (of the
    exception, or of one of the warnings named) must hold."""

    def __init__(self, call, *words):
        super().__init__(call=call, words=words)


class Unrunnable(SimpleNamespace):
    """A row that says what cannot be observed (a wrong answer that cannot
    be told apart): its last cell must read `said`."""

    def __init__(self, said, why):
        super().__init__(said=said, why=why)


class InRecord(SimpleNamespace):
    """A row whose failure is written into the answer's records: its last
    cell must read `said`, and a record of `call(ctx)` must hold an error
    with `words`."""

    def __init__(self, said, call, *words):
        super().__init__(said=said, call=call, words=words)


class Context:
    """What the cases build on, made on first use: the test's fixtures."""

    def __init__(self, request):
        self.request = request

    def __getattr__(self, name):
        return self.request.getfixturevalue(name)


def names_of(kind):
    return {k.__name__ for k in kind.__mro__}


def run_probe(ctx, probe):
    """(exception or None, [(category, message)] of the UserWarnings)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            probe.call(ctx)
            error = None
        except Exception as raised:  # what the row names is checked by the caller
            error = raised
    said = [(w.category, str(w.message)) for w in caught
            if issubclass(w.category, UserWarning) and w.category.__module__ != "pandas.errors"]
    return error, said


def quoted_words(cell):
    """The words a last cell quotes ("... must be True or False; got str
    'no'"), split at its ellipses."""
    words = []
    for quote in re.findall(r'"([^"]+)"', cell):
        words.extend(w.strip() for w in re.split(r"\.\.\.|…", quote) if w.strip())
    return words


# ---------------------------------------------------------------------------
# Shared inputs


def drift_frame(n=60):
    rng = np.random.default_rng(3)
    x = rng.normal(0, 1, n)
    return pd.DataFrame({"x": x, "n": rng.integers(0, 5, n), "colour": rng.choice(["r", "g"], n),
                         "y": (x + rng.normal(0, 0.8, n) > 0).astype(int)})


def drift_input(**changes):
    given = {"problem_type": "binary", "label_column": "y", "feature_columns": ["x", "n", "colour"],
             "categorical_columns": ["colour"]}
    given.update(changes)
    return given


def trainer(frame=None, **changes):
    from zerin_halvo_utils.drift.nettlebry import DriftTrainer
    return DriftTrainer(drift_frame() if frame is None else frame, drift_input(**changes))


def score_x(rows):
    p = 1 / (1 + np.exp(-2 * rows["x"].to_numpy(dtype=float)))
    return np.column_stack([1 - p, p]), (p > 0.5).astype(int)


def score_three(rows):
    x = rows["x"].to_numpy(dtype=float)
    p = np.column_stack([np.exp(-(x + 1) ** 2), np.exp(-x ** 2), np.exp(-(x - 1) ** 2)])
    p = p / p.sum(axis=1, keepdims=True)
    return p, p.argmax(axis=1)


def generate(frame=None, score=score_x, changes=None, **kwargs):
    t = trainer(frame, **(changes or {}))
    t.generate_calvesta(score, optimise=False, progress_bar=False, **kwargs)
    return t


def online(kind, columns=("x",), content=None):
    from service.core.constraints.rostabel import NumericRangeConstraint
    from service.core.constraints.tivernon import NumericDistributionConstraint
    cls = {"range": NumericRangeConstraint, "distribution": NumericDistributionConstraint}[kind]
    c = cls()
    content = content or ({"ranges": [{"min": 0, "max": 10}]} if kind == "range" else
                          {"distribution": {"name": "norm", "parameters": [0.0, 1.0],
                                            "p_value": 0.5, "lower": -3.0, "upper": 3.0}})
    c.from_json({"id": "c1", "kind": "single_column", "columns": list(columns), "content": content})
    return c


def online_check(kind, payload, result=None):
    payload = payload.assign(scoring_id=range(len(payload)))
    result = pd.DataFrame({"scoring_id": payload["scoring_id"], "c1": 0}) if result is None else result
    online(kind).check_violations(payload, result)
    return result


def distribution(fairness_attribute="sex", group="m", inputs=INPUTS, frame=None, entry=None,
                 feature=None):
    from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil
    entry = entry if entry is not None else {
        "feature": feature or fairness_attribute,
        "correlated_minority": [{"feature_value": group, "correlations": INCOME}]}
    return IndirectBiasUtil.compute_correlated_attr_distribution(
        protected_frame() if frame is None else frame, {"parameters": {"features": [entry]}},
        inputs, fairness_attribute, group)


def mapping(frame, protected, attributes, majority, minority):
    from service.runtime.indirect_bias.utils.jasperine import MappingUtil
    return MappingUtil.get_indirect_majority_minority_for_numerical_attr(
        frame, protected, attributes, majority, minority)


def co_related(frame, protected="p", label="t"):
    from service.runtime.indirect_bias.utils.iverlund import CoRelationsUtil
    return CoRelationsUtil.find_co_related_attributes(frame, protected, label)


def corr_frame(**columns):
    rng = np.random.default_rng(7)
    n = 60
    base = {"p": rng.integers(0, 2, n).astype(float), "a": rng.normal(0, 1, n),
            "t": rng.choice(["u", "v"], n)}
    base.update({k: v(n) if callable(v) else v for k, v in columns.items()})
    return pd.DataFrame(base)


def stats(frame=None, features=("age", "income", "city"), categorical=("city",), label="label"):
    from zerin_halvo_utils.explainability.entity.explain_config import TrainingStats
    frame = pd.DataFrame({"age": [20.0, 30.0, 40.0, 50.0], "income": [1.0, 2.0, 3.0, 4.0],
                          "city": ["n", "s", "n", "s"], "label": [0, 1, 0, 1]}) if frame is None else frame
    return TrainingStats.from_frame(frame, list(features), list(categorical), label)


def explained(ctx, rows=None, count=None, drop=None, stats_none=False, config_features=None,
              after=None):
    """Explainer(cfg).explain of one row of the small classifier, the
    uploaded scores cut to `count`, a column dropped, the statistics None,
    a configuration naming other features, or the row changed by
    `after(row)` once it is scored."""
    from zerin_halvo_utils.explainability.entity.explain_config import ExplainConfig
    from zerin_halvo_utils.explainability.explainers.explainer import Explainer
    m = ctx.small_classifier(seed=2, n=120, perturbations=60)
    row = m.df.iloc[[1]].copy() if rows is None else rows
    row["prediction"] = m.clf.predict(m.encode(row))
    row["probability"] = [list(p) for p in m.clf.predict_proba(m.encode(row))]
    uploaded = m.upload(row)
    if count is not None:
        uploaded = {k: list(v)[:count] for k, v in uploaded.items()}
    scores = type("Scores", (dict,), {"__call__": lambda self, frame: m.score(frame)})(uploaded)
    cfg = m.cfg if not (stats_none or config_features) else ExplainConfig(
        config_features or m.features, ["city"], training_stats=None if stats_none else m.stats,
        perturbations_count=60, features_count=3)
    if drop:
        row = row.drop(columns=[drop])
    if after:
        row = after(row)
    return Explainer(cfg).explain(row, scores)


def record_error(records):
    """Fails like the row's record: the error a record of the answer holds."""
    errors = [r["error"] for group in records for r in group if "error" in r]
    if errors:
        raise RuntimeError(" ".join(map(str, errors)))


# ---------------------------------------------------------------------------
# Spark


def spark_people(ctx):
    frame = getattr(ctx.request.node, "_people", None)
    if frame is None:
        pdf = pd.DataFrame({"income": [10.0, 20.0, 30.0, 40.0] * 25, "age": [1, 2, 3, 4] * 25,
                            "region": ["east", "west"] * 50, "flag": [True, False] * 50,
                            "day": [datetime.date(2024, 1, 1 + i % 3) for i in range(100)]})
        frame = ctx.spark.createDataFrame(pdf)
        ctx.request.node._people = frame
    return frame


ARGS = dict(enable_two_col_learner=True, categorical_unique_threshold=0.5,
            max_distinct_categories=100, max_ranges_modifier=10.0, tail_discard_threshold=0.01)


def learn(features, categorical=(), frame=None, method="learn_constraints_v2", callback=None, **changes):
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner

    def call(ctx):
        data = spark_people(ctx) if frame is None else frame(ctx)
        learner = DataConstraintLearner(data, features() if callable(features) else features,
                                        categorical if categorical is None else list(categorical),
                                        callback or (lambda status: None))
        return getattr(learner, method)(**dict(ARGS, **changes))
    return call


BATCH_RANGE_ID = "catnum_range_constraint_5274e32cda2c"


def batch_constraint(kind):
    """A batch constraint of city (and income) read from its JSON."""
    from zerin_halvo_utils.drift.batch.constraints.lorvane import CategoricalNumericRangeConstraint
    from zerin_halvo_utils.drift.batch.constraints.sallowmere import CategoricalDistributionConstraint
    if kind == "categorical":
        c = CategoricalDistributionConstraint()
        c.from_json({"id": "cd1", "kind": "single_column", "columns": ["city"],
                     "content": {"frequency_distribution": {"east": 3}}})
        return c
    c = CategoricalNumericRangeConstraint()
    c.from_json({"id": BATCH_RANGE_ID, "kind": "two_column", "columns": ["city", "income"],
                 "content": {"source_column": "city", "target_column": "income",
                             "ranges": {"east": [{"min": 0, "max": 10, "count": 3}]}}})
    return c


def batch_checked(ctx, kind="range", two_column=False, payload=None, result=None):
    """check_violations of a batch constraint on a small payload, the
    payload or the result frame changed by `payload(frame)`, `result(frame,
    constraint)`."""
    c = batch_constraint(kind)
    frame = pd.DataFrame({"city": ["east", "west", "east"], "income": [1.0, 50.0, 80.0]})
    frame = payload(frame) if payload else frame
    flags = pd.DataFrame(0, index=frame.index, columns=[c.id])
    flags = result(flags, c) if result else flags
    c.check_violations(frame, flags)
    return flags


# ---------------------------------------------------------------------------
# The cases, by the reference's heading and words of each row's first cell.

P = Probe

CASES = {
    "Warnings and refusals in every area": {
        "a True/False flag as text": [
            P(lambda ctx: trainer().learn_constraints(progress_bar="no")),
            P(lambda ctx: trainer().learn_constraints(debug="")),
            P(lambda ctx: trainer().generate_calvesta(score_x, optimise="False"))],
        "a missing, unexpected or repeated argument": [
            P(lambda ctx: trainer().learn_constraints(bogus=1)),
            P(lambda ctx: trainer().generate_calvesta()),
            P(lambda ctx: trainer().learn_constraints(True, progress_bar=True))],
        "a column name that the frame does not hold": [
            P(lambda ctx: stats(features=("age", "incme", "city")), "'incme'"),
            P(lambda ctx: online_check("range", pd.DataFrame({"income": [1.0]})), "'x'"),
            # a payload of nested records flattened by pandas' json_normalize
            P(lambda ctx: online_check("range", pd.json_normalize([{"customer": {"x": 1.0}}])),
              "'x' (did you mean 'customer.x'?)"),
            P(lambda ctx: stats(pd.json_normalize([{"person": {"age": 20.0}, "income": 1.0,
                                                    "city": "n", "label": 0}] * 4)),
              "'age' (did you mean 'person.age'?)")],
        "something taken as given but likely a mistake": [
            P(lambda ctx: trainer().learn_constraints(progress_bar=False,
                                                      categorical_unique_threshold=1.5), "1.5")],
        "a whole number past Python's digit limit": [
            P(lambda ctx: __import__("service.runtime.indirect_bias.utils.garrowby", fromlist=["x"])
              .IndirectBiasUtil.get_numerical_range(10 ** 5000), "range_str"),
            P(lambda ctx: distribution(group=10 ** 5000), "the group ")],
    },
}


def unchecked_online_kinds(ctx):
    """check_violations of each kind the stand-ins leave to the platform."""
    from service.core.constraints.manager import DataConstraintMgr
    data = drift_frame().assign(shade=lambda f: np.where(f["colour"] == "r", "dark", "light"))
    learned = DataConstraintMgr().learn_constraints(data, ["x", "colour", "shade"], None,
                                                    progress_bar=False)
    payload = data.assign(scoring_id=range(len(data)))
    kinds = {"sallowmere", "lorvane", "mirrowen"}
    for c in learned.constraints.values():
        if type(c).__module__.rsplit(".", 1)[-1] in kinds:
            c.check_violations(payload, payload[["scoring_id"]].copy())
    raise AssertionError("every kind was checked")


def emptied_frame_refused(ctx, step):
    frame = drift_frame()
    t = trainer(frame)
    frame.drop(index=frame.index, inplace=True)
    if step == "learn":
        t.learn_constraints(progress_bar=False)
    else:
        t.generate_calvesta(score_x, optimise=False, progress_bar=False)


def archive_of_times(ctx):
    """create_archive of constraints learned from times of day."""
    t = trainer(frame_with(shift=[datetime.time(10, 30), datetime.time(22, 0)] * 30),
                feature_columns=["x", "shift"], categorical_columns=["shift"])
    t.learn_constraints(progress_bar=False)
    t.create_archive(str(ctx.tmp_path))


def frame_with(**columns):
    frame = drift_frame()
    for name, values in columns.items():
        frame[name] = values(len(frame)) if callable(values) else values
    return frame


def correlation(ctx, limit=None, infinite=False):
    from pyspark.sql import functions as F
    from zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay import CorrelationUtils
    rng = np.random.default_rng(1)
    n = 60
    pdf = pd.DataFrame({"income": rng.normal(50, 10, n), "age": rng.integers(18, 70, n),
                        "group": rng.choice(["a", "b"], n)})
    frame = ctx.spark.createDataFrame(pdf)
    if limit is not None:
        frame = frame.limit(limit)
    if infinite:
        frame = frame.withColumn("income", F.lit(float("inf")))
    return CorrelationUtils.find_correlated_attributes(
        frame, {"feature_columns": ["income", "age"], "categorical_columns": []}, "group")


def group_counts(ctx, group_count, fav_count):
    from zerin_halvo_utils.fairness.batch.utils.indirect_bias.kestlow import (
        CorrelatedAttrDistributionUtils)
    df = ctx.spark.createDataFrame([("a", 1), ("a", 0), ("b", 1)], "cat string, fav int")
    return CorrelatedAttrDistributionUtils._get_group_counts_for_cat_correlated_attr(
        {"feature": "cat", "values": [{"feature_value": "a", "relative_weight": 0.1}]},
        df, df.filter("fav = 1"), group_count, fav_count)


def maj_min_mapping(ctx, maj_min, attributes, categorical):
    from zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay import MappingUtils
    frame = ctx.spark.createDataFrame([("M", "a", 10), ("F", "b", 20)], "sex string, job string, pay int")
    return MappingUtils.find_maj_min_mapping(frame, "sex", maj_min, attributes, categorical)


MAPPED = pd.DataFrame({"age": [20, 30, 40, 69], "p": ["a", "b", "a", "b"], "x": ["u", "v", "u", "v"],
                       "y": [1.0, 2.0, 3.0, 4.0]})


def categorical_mapping(attributes):
    from service.runtime.indirect_bias.utils.jasperine import MappingUtil
    return MappingUtil.get_indirect_majority_minority_for_categorical_attr(
        MAPPED, "p", attributes, ["a"], ["b"])


CASES.update({
    "Drift constraints on Spark (batch)": {
        "a pandas frame": [P(lambda ctx: learn(["income"], frame=lambda c: pd.DataFrame({"income": [1.0]}))(ctx),
                             "spark.createDataFrame(frame)")],
        "a Spark Connect frame": [P(lambda ctx: learn(["income"], frame=lambda c: type(
            "DataFrame", (), {"__module__": "pyspark.sql.connect.dataframe",
                              "select": lambda self, *a: self})())(ctx), "Spark Connect frame")],
        "a frame whose session was stopped": [P(lambda ctx: learn(["income"], frame=lambda c: __import__(
            "pyspark.sql", fromlist=["DataFrame"]).DataFrame(
                spark_people(c)._jdf, SimpleNamespace(_sc=SimpleNamespace(_jsc=None))))(ctx), "stopped")],
        "column lists that are not lists of names": [
            P(lambda ctx: learn("age,income")(ctx), "feature_columns"),
            P(lambda ctx: learn(lambda: [__import__("pyspark.sql.functions", fromlist=["col"]).col("income")])(ctx),
              "feature_columns[0]"),
            P(lambda ctx: learn(["income"], None)(ctx), "categorical_columns")],
        "a feature listed twice": [P(lambda ctx: learn(["income", "age", "income"])(ctx), "more than once")],
        "a feature that is not a column of the frame": [
            P(lambda ctx: learn(["incme", "region"], ["region"])(ctx), "did you mean 'income'")],
        "a feature of text, boolean or date type": [
            P(lambda ctx: learn(["income", "region"])(ctx), "'region'"),
            P(lambda ctx: learn(["flag", "income"])(ctx), "'flag'"),
            P(lambda ctx: learn(["day", "income"], ["region"])(ctx), "'day'")],
        "a map, array or binary column": [
            P(lambda ctx: learn(["income", "m"], ["m"], frame=lambda c: spark_people(c).selectExpr(
                "income", "map('k', age) AS m"))(ctx), "F.to_json"),
            P(lambda ctx: learn(["income", "a"], ["a"], frame=lambda c: spark_people(c).selectExpr(
                "income", "array(age) AS a"))(ctx), "F.concat_ws"),
            P(lambda ctx: learn(["income", "b"], frame=lambda c: spark_people(c).selectExpr(
                "income", "cast(region AS binary) AS b"))(ctx), "F.hex")],
        "`max_ranges_modifier` that is not a finite number above 0": [
            P(lambda ctx: learn(["income"], max_ranges_modifier=float("nan"))(ctx), "max_ranges_modifier"),
            P(lambda ctx: learn(["income"], max_ranges_modifier={"income": 0.0})(ctx), "max_ranges_modifier"),
            P(lambda ctx: learn(["income"], max_ranges_modifier="wide")(ctx), "max_ranges_modifier")],
        "`learn_constraints`' `user_overrides` that is not a list of dicts": [
            P(lambda ctx: learn(["income"], method="learn_constraints",
                                user_overrides={"columns": ["income"]})(ctx), "user_overrides"),
            P(lambda ctx: learn(["income"], method="learn_constraints", user_overrides=["income"])(ctx),
              "user_overrides[0]")],
        "`enable_two_col_learner`, or (where the overrides are applied)": [
            P(lambda ctx: learn(["income"], enable_two_col_learner="no")(ctx), "enable_two_col_learner"),
            P(lambda ctx: learn(["income"], method="learn_constraints", user_overrides=[
                {"columns": ["income"], "constraint_kind": "single_column",
                 "learn_range_constraint": "False"}])(ctx), "learn_range_constraint")],
        "a callback that does not take the status text": [
            P(lambda ctx: learn(["income"], callback=print)(ctx), "keyword 'status'"),
            P(lambda ctx: learn(["income"], callback=lambda s: None)(ctx), "keyword 'status'")],
        "categorical names that are no feature": [
            P(lambda ctx: learn(["income", "region"], ["region", "regoin"])(ctx), "did you mean 'region'?")],
        "`max_ranges_modifier` entries of columns that are no feature": [
            P(lambda ctx: learn(["income"], max_ranges_modifier={"income": 10.0, "incme": 2.0})(ctx),
              "passed on as given")],
        "`learn_constraints_v2`'s malformed `user_overrides`": [
            P(lambda ctx: learn(["income"], user_overrides={"columns": ["income"]})(ctx),
              "learn_constraints_v2 applies no override"),
            P(lambda ctx: learn(["income"], user_overrides=[
                {"columns": ["income"], "constraint_kind": "single_column",
                 "learn_range_constraint": "no"}])(ctx), "copied into the record as it is")],
        "a threshold out of range that a feature uses": [
            P(lambda ctx: learn(["income", "region"], ["region"], categorical_unique_threshold=1.5)(ctx),
              "categorical_unique_threshold must be between 0 and 1"),
            P(lambda ctx: learn(["income", "region"], ["region"], max_distinct_categories=0)(ctx),
              "max_distinct_categories must be greater than 0"),
            P(lambda ctx: learn(["income"], tail_discard_threshold=0.7)(ctx), "tail_discard_threshold")],
        "the same `categorical_unique_threshold` or `max_distinct_categories` with no feature": [
            P(lambda ctx: learn(["x"], frame=lambda c: c.spark.range(200).selectExpr(
                "cast(id as double) * 1.5 AS x"), categorical_unique_threshold=1.5)(ctx),
              "No feature is listed in categorical_columns"),
            P(lambda ctx: learn(["d", "x"], frame=lambda c: c.spark.range(200).selectExpr(
                "cast(id as double) * 1.5 AS x", "cast(id % 3 as double) AS d"),
                categorical_unique_threshold=1.5)(ctx),
              "categorical_unique_threshold must be between 0 and 1")],
        "the same `tail_discard_threshold` with every feature listed as categorical": [
            P(lambda ctx: learn(["region"], ["region"], tail_discard_threshold=0.7)(ctx),
              "Every feature is listed in categorical_columns")],
        "a column that cannot be learned": [
            P(lambda ctx: learn(["income", "age"], frame=lambda c: spark_people(c).selectExpr(
                "income", "cast(NULL AS double) AS age"))(ctx), "'age'")],
        "to `check_violations`: a payload without a learned column": [
            P(lambda ctx: batch_checked(ctx, payload=lambda p: p.drop(columns=["income"])), "'income'")],
        "to `check_violations`: text in a column learned as numbers": [
            P(lambda ctx: batch_checked(ctx, payload=lambda p: p.assign(income="high")), "'income'")],
        "to `check_violations`: a result frame without the column of a two-column constraint": [
            P(lambda ctx: batch_checked(ctx, two_column=True, result=lambda r, c: r.drop(columns=[c.id])),
              "create it first")],
        "to `check_violations`: a result frame labelled otherwise than the payload": [
            P(lambda ctx: batch_checked(ctx, kind="categorical", result=lambda r, c: r.set_axis(
                r.index + 1)), "rows")],
        "to `check_violations`: a column learned as numbers holding": [
            P(lambda ctx: batch_checked(ctx, payload=lambda p: p.assign(
                income=pd.cut(p["income"], bins=[0, 60, 90]))), "'income'", "intervals", "v.mid"),
            P(lambda ctx: batch_checked(ctx, payload=lambda p: p.assign(
                income=pd.Series([1.0, None, [3]], index=p.index))), "numbers and lists mixed")],
        "to `check_violations`: a result frame that shares no row label with the payload": [
            P(lambda ctx: batch_checked(ctx, kind="categorical", result=lambda r, c: r.set_axis(
                r.index + 100))),
            P(lambda ctx: batch_checked(ctx, result=lambda r, c: r.set_axis(r.index + 100)))],
    },
    "Drift detection model and trainer": {
        "a training frame that is not a pandas frame, or a drift input that is not a dictionary": [
            P(lambda ctx: trainer(frame=[[1, 2]])),
            P(lambda ctx: __import__("zerin_halvo_utils.drift.nettlebry", fromlist=["x"]).DriftTrainer(
                drift_frame(), [("problem_type", "binary")]))],
        "a label or feature column the training frame does not hold": [
            P(lambda ctx: trainer(label_column="Y")),
            P(lambda ctx: trainer(feature_columns=["x", "nn", "colour"]), "'nn'")],
        "a label that the 80/20 split cannot hold": [
            P(lambda ctx: generate(frame_with(y=lambda n: [0] * (n - 1) + [1]))),
            P(lambda ctx: generate(frame_with(y=lambda n: np.linspace(0, 1, n)),
                                   changes={"problem_type": "multiclass"}))],
        "a text feature not listed as categorical": [
            P(lambda ctx: generate(changes={"categorical_columns": None}), "'colour'")],
        "a date or duration feature": [
            P(lambda ctx: generate(frame_with(n=lambda n: pd.date_range("2024-01-01", periods=n))), "'n'"),
            P(lambda ctx: generate(frame_with(n=lambda n: pd.to_timedelta(np.arange(n), "s"))), "'n'")],
        "a label of more than two classes under the problem type \"binary\"": [
            P(lambda ctx: generate(frame_with(y=lambda n: np.arange(n) % 3), score=score_three,
                                   check_for_ddm_quality=False), "label column 'y' holds 3 classes")],
        "`learn_constraints`' `categorical_unique_threshold` that is no share": [
            P(lambda ctx: trainer().learn_constraints(progress_bar=False, categorical_unique_threshold=1.5),
              "got 1.5"),
            P(lambda ctx: trainer(feature_columns=["x"], categorical_columns=None).learn_constraints(
                progress_bar=False, categorical_unique_threshold="0.5"), "got '0.5'"),
            P(lambda ctx: trainer(feature_columns=["x"], categorical_columns=None).learn_constraints(
                progress_bar=False, categorical_unique_threshold=None), "got None")],
        "a feature or categorical column listed twice": [
            P(lambda ctx: generate(changes={"feature_columns": ["x", "x", "colour"]}), "'x'"),
            P(lambda ctx: generate(changes={"categorical_columns": ["colour", "colour"]}), "'colour'")],
        "a training frame emptied after the trainer was built": [
            P(lambda ctx: emptied_frame_refused(ctx, "learn")),
            P(lambda ctx: emptied_frame_refused(ctx, "generate"))],
        "`score` that is not a function, or `ddm_quality_check_threshold` given as text": [
            P(lambda ctx: generate(score=5)),
            P(lambda ctx: generate(ddm_quality_check_threshold="0.3"), "ddm_quality_check_threshold")],
        "a scoring function that returns one array": [
            P(lambda ctx: generate(score=lambda rows: score_x(rows)[0]))],
        "the True/False flags `optimise`, `progress_bar`, `debug`, `check_for_ddm_quality` as text": [
            P(lambda ctx: trainer().generate_calvesta(score_x, optimise="False"), "optimise"),
            P(lambda ctx: trainer().generate_calvesta(score_x, progress_bar="no"), "progress_bar"),
            P(lambda ctx: trainer().learn_constraints(debug="no"), "debug"),
            P(lambda ctx: generate(check_for_ddm_quality="False"), "check_for_ddm_quality")],
        "a monitored model right (or wrong) on every training row": [
            P(lambda ctx: generate(drift_frame().assign(y=lambda f: (f["x"] > 0).astype(int))),
              "seems to be over-fitted")],
        "the label listed among the features": [
            P(lambda ctx: generate(changes={"feature_columns": ["x", "n", "colour", "y"]}),
              "The label column 'y' is also listed among feature_columns")],
        "accuracies that rest on fewer than 50 held-out rows": [P(lambda ctx: generate(), "50")],
        "to `create_archive`: constraints learned from a categorical feature whose values JSON cannot write": [
            P(lambda ctx: archive_of_times(ctx))],
        "a drift model whose two accuracies differ by more than": [
            P(lambda ctx: generate(ddm_quality_check_threshold=-1),
              "did not meet quality standards", "ddm_quality_check_threshold -1")],
    },
    "Online constraint set": {
        "a payload to the stand-ins' categorical distribution": [
            P(unchecked_online_kinds, "this stand-in of it")],
        "a payload without a constraint's column": [
            P(lambda ctx: online_check("range", pd.DataFrame({"xx": [1.0]})), "'x'", "did you mean 'xx'")],
        "text in a column learned as numbers": [
            P(lambda ctx: online_check("range", pd.DataFrame({"x": [1.0, "high"]})), "'x'", "'high'")],
        "a payload that is not a pandas frame": [
            P(lambda ctx: online("range").check_violations([[1.0]], pd.DataFrame({"scoring_id": [0]})))],
        "`DataConstraintSet().from_json` given the JSON text": [
            P(lambda ctx: __import__("service.core.constraints.entity", fromlist=["x"])
              .DataConstraintSet().from_json('{"constraints": []}'), "json.loads")],
    },
    "Explainers": {
        "uploaded scores of perturbations drawn any other way": Unrunnable(
            "none", "a wrong explanation cannot be told from a right one"),
        "a number of uploaded scores other than `perturbations_count`": InRecord(
            "the row's record holds the error", lambda ctx: explained(ctx, count=10), "10", "60"),
        "to `TrainingStats.from_frame`: a feature, label or categorical column": [
            P(lambda ctx: stats(features=("age", "incme", "city")), "did you mean 'income'"),
            P(lambda ctx: stats(label="lable"), "'lable'"),
            P(lambda ctx: stats(categorical=("cty",)), "'cty'")],
        "to `TrainingStats.from_frame`: a text feature not listed as categorical": [
            P(lambda ctx: stats(categorical=()), "'city'")],
        "an `ExplainConfig` naming columns the data rows do not hold": [
            P(lambda ctx: explained(ctx, drop="income"), "'income'")],
        "data rows without \"prediction\" (LIME) or \"probability\" (contrastive)": [
            P(lambda ctx: explained(ctx, drop="prediction"), "prediction"),
            P(lambda ctx: explained(ctx, drop="probability"), "probability")],
        "a LIME explanation with `training_stats` None": [
            P(lambda ctx: explained(ctx, stats_none=True), "TrainingStats.from_frame")],
    },
    "Indirect bias (fairness)": {
        "a group list that does not hold ranges": [
            P(lambda ctx: mapping(MAPPED, "age", ["x"], [30, 69], []), "[[30, 69]]")],
        "\"favourable_class\" or \"unfavourable_class\" that is not a list": [
            P(lambda ctx: distribution(inputs=dict(INPUTS, favourable_class="yes")), "favourable_class"),
            P(lambda ctx: distribution(inputs=dict(INPUTS, unfavourable_class=0)), "unfavourable_class")],
        "a range written high bound first": [
            P(lambda ctx: mapping(MAPPED, "age", ["x"], [[69, 30]], []), "low bound first"),
            P(lambda ctx: distribution("age", [69, 30], feature="age"), "low bound first")],
        "what cannot be learned (no rows, a column without any value), or mapped on Spark": [
            P(lambda ctx: co_related(corr_frame().iloc[:0]), "0 row(s)"),
            P(lambda ctx: co_related(corr_frame(a=np.nan)), "'a'")],
        "to the online mapping: a dataset without rows": [
            P(lambda ctx: mapping(MAPPED.iloc[:0], "age", ["x"], [[18, 40]], []), "'age'")],
        "to the Spark correlation model: infinite values, or fewer than 2 complete rows": [
            P(lambda ctx: correlation(ctx, infinite=True), "infinity"),
            P(lambda ctx: correlation(ctx, limit=1), "only 1 row")],
        "to the Spark correlation model: fewer than 30 complete rows": [
            P(lambda ctx: correlation(ctx, limit=12), "only 12 rows")],
        "a configuration with no entry, mapping or co-related attributes": [
            P(lambda ctx: distribution(feature="other"), "'sex'")],
        "batch group counts made with a `group_count` of 0, below 0 or NaN": [
            P(lambda ctx: group_counts(ctx, 0, 1), "group_count"),
            P(lambda ctx: group_counts(ctx, float("nan"), 1), "group_count")],
        "batch group counts made with a `group_fav_count` below 0 or NaN": [
            P(lambda ctx: group_counts(ctx, 3, -1), "group_fav_count")],
        "`is_majority` as text": [
            P(lambda ctx: __import__("service.runtime.indirect_bias.utils.garrowby", fromlist=["x"])
              .IndirectBiasUtil.compute_correlated_attr_distribution(
                  protected_frame(), {}, INPUTS, "sex", "m", "False"), "is_majority")],
        "`is_favourable` that is not True or False": [
            P(lambda ctx: __import__("service.runtime.indirect_bias.utils.garrowby", fromlist=["x"])
              .IndirectBiasUtil.get_attr_value_disribution(protected_frame(), "v", 1, "y", "no", 50.0),
              "is_favourable is given as str 'no'")],
        "to the online co-relation finder: feature columns of a dtype other than": [
            P(lambda ctx: co_related(corr_frame(f=lambda n: np.arange(n, dtype=np.float32))),
              "'f'", 'astype("float64")'),
            P(lambda ctx: co_related(corr_frame(f=lambda n: pd.array(np.arange(n), dtype="Int64"))),
              "'f'")],
        "to the online co-relation finder: a protected attribute of such a dtype": [
            P(lambda ctx: co_related(corr_frame(p=lambda n: np.arange(n, dtype=np.float32) % 2)),
              "protected_attribute 'p'", 'astype("float64")')],
        "to the online co-relation finder: numbers held as objects or as a category": [
            P(lambda ctx: co_related(corr_frame(o=lambda n: pd.Series(np.arange(n) % 4, dtype=object))),
              "'o'", 'astype("float64")')],
        "to the mapping and the distribution: a co-related attribute of such a dtype": [
            P(lambda ctx: mapping(MAPPED.assign(f=np.arange(4, dtype=np.float32)), "age", ["f"],
                                  [[18, 40]], []), "'f'")],
        "`MappingUtil.get_indirect_majority_minority_for_categorical_attr`": [
            P(lambda ctx: categorical_mapping(("x",)), "got tuple"),
            P(lambda ctx: categorical_mapping("x"), "got str 'x'"),
            P(lambda ctx: categorical_mapping(None), "got NoneType")],
        "the same: `co_related_attributes` naming a column twice": [
            P(lambda ctx: categorical_mapping(["x", "y", "x"]), "more than once"),
            P(lambda ctx: categorical_mapping(["x", "p"]), "protected attribute")],
        "`MappingUtils.find_maj_min_mapping`": [
            P(lambda ctx: maj_min_mapping(ctx, None, ["job"], ["job"]), "maj_min"),
            P(lambda ctx: maj_min_mapping(ctx, ["M"], None, ["job"]), "correlated_attributes"),
            P(lambda ctx: maj_min_mapping(ctx, ["M"], ["job"], None), "categorical_columns")],
        "the same Nones with no group to map": [
            P(lambda ctx: maj_min_mapping(ctx, [], None, ["job"]), "correlated_attributes"),
            P(lambda ctx: maj_min_mapping(ctx, [], ["job"], None), "categorical_columns")],
        "to the online co-relation finder: a dataset left without any feature column": [
            P(lambda ctx: co_related(pd.DataFrame({"a": np.arange(40, dtype="float32"), "g": ["a", "b"] * 20,
                                                   "t": [0, 1] * 20}), "g", "t"),
              "dataset holds no feature column")],
    },
})


# ---------------------------------------------------------------------------
# Columns of pandas frames: a row whose last cell is "—" refuses nothing (its
# probes run through on forms of each of its columns); the others refuse what
# the last cell names, with the cast it gives.

FORMS = {
    "int64": lambda: pd.Series([1, 2, 1, 3]),
    "float32": lambda: pd.Series([1.0, 2.0, 1.0, 3.0], dtype="float32"),
    "Int64": lambda: pd.Series([1, 2, None, 3], dtype="Int64"),
    "objects": lambda: pd.Series([1, 2.5, 1, 3], dtype=object),
    "category": lambda: pd.Series([1, 2, 1, 3]).astype("category"),
    "bool": lambda: pd.Series([True, False, True, True]),
    "text": lambda: pd.Series(["a", "b", "a", "c"]),
    "dates": lambda: pd.Series(pd.date_range("2024-01-01", periods=4)),
}


def each_form(call, forms=tuple(FORMS)):
    for name in forms:
        call(FORMS[name](), name)


def batch_categorical_forms(ctx):
    def check(column, name):
        flags = pd.DataFrame(0, index=range(4), columns=["cd1"])
        batch_constraint("categorical").check_violations(pd.DataFrame({"city": column}), flags)
    each_form(check)


def online_source_forms(ctx):
    from service.core.constraints.manager import DataConstraintMgr
    learned = DataConstraintMgr().learn_constraints(drift_frame(), ["x", "colour"], None,
                                                    progress_bar=False)
    kinds = [c for c in learned.constraints.values() if list(c.columns) == ["colour", "x"]
             and type(c).__module__.endswith("pellardine")]
    assert kinds, [type(c).__module__ for c in learned.constraints.values()]

    def check(column, name):
        payload = pd.DataFrame({"colour": column, "x": [0.5, 1.0, -1.0, 2.0], "scoring_id": range(4)})
        kinds[0].check_violations(payload, payload[["scoring_id"]].copy())
    each_form(check)


def online_range_refuses(values):
    return lambda ctx: online_check("range", pd.DataFrame({"x": values}))


def stats_of(column, categorical=False):
    frame = pd.DataFrame({"age": [20.0, 30.0, 40.0, 50.0], "income": [1.0, 2.0, 3.0, 4.0],
                          "city": ["n", "s", "n", "s"], "label": [0, 1, 0, 1]})
    frame["city" if categorical else "income"] = column
    return stats(frame)


def distinct_values(column):
    from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil
    return IndirectBiasUtil.get_distinct_attribute_values(pd.DataFrame({"v": column}), "v")


def mapping_forms(ctx):
    def run(column, name):
        frame = pd.DataFrame({"age": [20, 30, 40, 69], "v": column})
        mapping(frame, "age", ["v"], [[18, 40]], [[41, 70]])
    each_form(run)


def co_related_forms(ctx):
    def run(column, name):
        n = 60
        values = pd.concat([column] * (n // 4), ignore_index=True)
        co_related(corr_frame(v=values))
    each_form(run)


def taken_then(taken, refused):
    """The probe of a row that takes every form and refuses some values: the
    forms are taken first, then the refused call raises."""
    def probe(ctx):
        taken(ctx)
        refused(ctx)
    return probe


# Whole numbers from 2**53 that float64, where natural breaks are found,
# merges (2**53 + 1 is read as 2**53).
MERGED_INT64 = pd.Series([2 ** 53, 2 ** 53 + 1, 5, 7, 9, 11, 2 ** 53, 3], dtype="int64")


def mapped_values(column):
    from service.runtime.indirect_bias.utils.jasperine import MappingUtil
    return MappingUtil.get_mapping_for_co_related_attributes(pd.DataFrame({"v": column}), ["v"])


def contrastive_forms(ctx):
    from zerin_halvo_utils.explainability.explainers.contrastive.dornwick import (
        ContrastiveTabularExplainer)
    m = ctx.small_classifier(seed=2, n=120, perturbations=60)
    for cast in ("Int64", "float32", object):
        row = m.df.iloc[[1, 2]].copy()
        row["age"] = row["age"].astype("int64").astype(cast)
        row["prediction"] = m.clf.predict(m.encode(row))
        row["probability"] = [list(p) for p in m.clf.predict_proba(m.encode(row))]
        record_error([ContrastiveTabularExplainer(m.cfg).explain(row, m.score)])


def regressor_fit(X, y=None):
    from zerin_halvo_utils.explainability.explainers.lime.regressors.orrinsfell import (
        PositiveCoefficientsRegressor)
    y = pd.Series([1.0, 2.0, 3.0, 4.0]) if y is None else y
    PositiveCoefficientsRegressor().fit(X, y, np.ones(4))


def label_forms(ctx):
    for labels in (pd.array([0, 1] * 30, dtype="Int64"), np.array(["no", "yes"] * 30, dtype=object),
                   pd.Series([0, 1] * 30).astype("category"), pd.array([False, True] * 30, dtype="boolean")):
        frame = drift_frame().assign(y=labels)
        generate(frame, score=lambda rows: (np.full((len(rows), 2), 0.5),
                                            np.asarray(frame["y"])[:len(rows)]),
                 check_for_ddm_quality=False)


CASES["Columns of pandas frames"] = {
    "Batch categorical distribution, categorical-numeric range (source)": [P(batch_categorical_forms)],
    "Categorical-numeric range target; online range, distribution": [
        P(online_range_refuses([1.0, "high"]), "pandas.to_numeric"),
        P(online_range_refuses(pd.date_range("2024-01-01", periods=2)), "pandas.Timedelta(1, \"ns\")"),
        P(online_range_refuses(pd.period_range("2024-01", periods=2, freq="M")), "'x'")],
    "Online categorical-numeric source": [P(online_source_forms)],
    "`DriftDetectionModel.generate`, `DriftTrainer.generate_calvesta`, `TrainingStats.from_frame`: features": [
        P(lambda ctx: stats_of(["a", "b", "c", "d"]), "categorical_columns"),
        P(lambda ctx: stats_of(pd.date_range("2024-01-01", periods=4)), "dates"),
        P(lambda ctx: stats_of([1.0, np.inf, 2.0, 3.0]), "inf")],
    "same: `categorical_columns`": [
        P(lambda ctx: stats_of(pd.Series([7, "x", "n", "s"], dtype=object), categorical=True), "astype(str)"),
        P(lambda ctx: stats_of(pd.Series([10 ** 5000, "x", "n", "s"], dtype=object), categorical=True),
          "decimal.Decimal")],
    "`IndirectBiasUtil.compute_correlated_attr_distribution`": [
        P(lambda ctx: distribution("age", [18, 40], entry={"feature": "age", "correlated_minority": [
            {"feature_value": [18, 40], "correlations": [
                {"feature": "sex", "values": [{"feature_value": [30, 40]}]}]}]}), "'sex'")],
    "`IndirectBiasUtil.get_distinct_attribute_values`": [
        P(lambda ctx: distinct_values(pd.Series([{"a": 1}, {"a": 2}, None] * 4)), "'v'", "astype(str)"),
        P(lambda ctx: distinct_values(pd.Series([[1], [2, 3], None] * 4)), "'v'", "astype(str)"),
        P(lambda ctx: distinct_values(MERGED_INT64), "'v'", "would become")],
    "`MappingUtil` mapping of co-related attributes": [
        P(taken_then(mapping_forms, lambda ctx: mapped_values(pd.Series([[1], [2], [1], [3]]))),
          "'v'", "astype(str)"),
        P(lambda ctx: mapped_values(pd.Series([{1}, {2}, {1}, {3}])), "'v'", "astype(str)"),
        P(lambda ctx: mapped_values(MERGED_INT64), "'v'", "would become")],
    "`MappingUtil.get_bins_mapping`; numerical majority/minority mapping": [
        P(lambda ctx: mapping(MAPPED.assign(age=["a", "b", "c", "d"]), "age", ["x"], [[18, 40]], []),
          "pandas.to_numeric"),
        P(lambda ctx: mapping(MAPPED.assign(age=pd.Series([18, "b", 30, 40], dtype=object)), "age", ["x"],
                              [[18, 40]], []), "numbers and texts mixed"),
        P(lambda ctx: __import__("service.runtime.indirect_bias.utils.jasperine", fromlist=["x"])
          .MappingUtil.get_bins_mapping(pd.DataFrame({"v": pd.date_range("2024-01-01", periods=12)}), "v"),
          "pandas.to_datetime"),
        P(lambda ctx: __import__("service.runtime.indirect_bias.utils.jasperine", fromlist=["x"])
          .MappingUtil.get_bins_mapping(pd.DataFrame({"v": MERGED_INT64}), "v"), "(int64)",
          "would become")],
    "`CoRelationsUtil.find_co_related_attributes`": [
        P(taken_then(co_related_forms, lambda ctx: co_related(corr_frame(
            v=lambda n: pd.Series([[i % 3] for i in range(n)])))), "'v'", "astype(str)")],
    "Contrastive explainer rows": [P(contrastive_forms)],
    "LIME and contrastive explainers: a numeric feature": InRecord(
        "dates, durations, periods, intervals, complex numbers, times of day, lists, dicts: each "
        "row's error record names the column, what it holds and the cast",
        lambda ctx: explained(ctx, after=lambda row: row.assign(
            age=np.array([datetime.date(2024, 1, 2)], dtype=object))),
        "age", "dates", "cast"),
    "`PositiveCoefficientsRegressor.fit`": [
        P(lambda ctx: regressor_fit(pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0],
                                                  "b": pd.Series(list("abcd"), dtype="string")})),
          "X column 'b' (string)")],
    "`DriftDetectionModel.generate`, `DriftTrainer.generate_calvesta`: label column": [P(label_forms)],
}


# ---------------------------------------------------------------------------
# The tests


def row_cases():
    """(heading, first cell, last cell, case) of every reference row; a row
    matched by no case, or by more than one, has a case None or a list of
    the words that matched."""
    rows = []
    for heading, table in TABLES.items():
        cases = CASES.get(heading, {})
        for first, last, _ in table:
            found = [words for words in cases if words in first]
            rows.append((heading, first, last, cases[found[0]] if len(found) == 1 else found or None))
    return rows


ROWS = row_cases()


def test_every_row_has_one_case_and_every_case_a_row():
    assert set(TABLES) >= {"Warnings and refusals in every area", "Columns of pandas frames"}, list(TABLES)
    without = [(heading, first) for heading, first, _, case in ROWS if case is None]
    several = [(heading, first, case) for heading, first, _, case in ROWS if isinstance(case, list)
               and case and isinstance(case[0], str)]
    assert not without, "reference rows without a case here: {}".format(without)
    assert not several, "reference rows matched by several cases: {}".format(several)
    rows = {(heading, first) for heading, first, _, _ in ROWS}
    stale = [(heading, words) for heading, cases in CASES.items() for words in cases
             if not any(h == heading and words in first for h, first in rows)]
    assert not stale, "cases whose reference row is gone: {}".format(stale)


def anchors_of(text):
    """The anchors GitHub makes of a markdown text's headings."""
    return {re.sub(r"[^\w\- ]", "", h.lower()).replace(" ", "-")
            for h in re.findall(r"^#+ (.*)$", text, re.M)}


def test_the_readme_and_the_reference_link_each_other():
    """One table per area, each under its own heading; every link of the
    reference, and every link of the README into it, leads to a file and a
    heading that are there."""
    assert set(TABLES) == set(CASES), sorted(TABLES)
    readme = (REFERENCE.parents[1] / "README.md").read_text(encoding="utf-8")
    reference = REFERENCE.read_text(encoding="utf-8")
    headings = anchors_of(reference)
    into = re.findall(r"\]\(docs/REFERENCE\.md#([^)]+)\)", readme)
    assert len(set(into)) >= 6 and [a for a in into if a not in headings] == []
    within = re.findall(r"\]\(#([^)]+)\)", reference)
    assert [a for a in within if a not in headings] == []
    files = re.findall(r"\]\(([^)#]+)", reference)
    assert [f for f in files if not (REFERENCE.parent / f).exists()] == []


def outcome_names(error, said):
    names = set(names_of(type(error))) if error is not None else set()
    for category, _ in said:
        names |= names_of(category)
    return names


@pytest.mark.parametrize("heading, first, last, case", [
    pytest.param(*row, id="{}: {}".format(row[0], row[1][:60])) for row in ROWS
    if row[3] is not None and not (isinstance(row[3], list) and row[3] and isinstance(row[3][0], str))])
def test_the_reference_row_holds(request, heading, first, last, case):
    if isinstance(case, Unrunnable):
        assert last == case.said, (last, case.why)
        return
    if isinstance(case, InRecord):
        assert last == case.said, last
        errors = [str(r["error"]) for group in case.call(Context(request)) for r in group if "error" in r]
        assert any(all(w in e for w in case.words) for e in errors), errors
        return
    ctx = Context(request)
    if heading == "Columns of pandas frames":
        for probe in case:
            error, _ = run_probe(ctx, probe)
            if last == "—":
                assert error is None, (first, probe.words, repr(error))
            else:
                assert isinstance(error, (TypeError, ValueError, KeyError, OverflowError)), repr(error)
                for word in probe.words:
                    assert word in str(error), (word, str(error))
        return
    named = set(OUTCOME_NAME.findall(last))
    seen = set()
    messages = []
    for probe in case:
        error, said = run_probe(ctx, probe)
        names = outcome_names(error, said)
        seen |= names
        if error is not None:
            # what a call raises is what the row names
            assert names_of(type(error)) & named, (last, repr(error))
            texts = [str(error)] + [m for _, m in said]
        else:
            assert named and any(names_of(c) & named for c, _ in said), (last, said)
            texts = [m for c, m in said if names_of(c) & named]
        for word in probe.words:
            assert any(word in t for t in texts), (word, texts)
        messages.extend(texts)
    # every exception and warning the row names is met
    assert named <= seen, (last, named - seen)
    for word in quoted_words(last):
        assert any(word in m for m in messages), (word, messages)
