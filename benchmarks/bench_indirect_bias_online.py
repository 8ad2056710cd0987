"""Per-group distribution of co-related attributes on 1,000,000 rows.

Times IndirectBiasUtil.compute_correlated_attr_distribution against a
straightforward pandas version of the same steps (boolean selections of the
group's rows, of each stored value's rows and of each label's rows), on the
same frame in one run, checks that both give the same records and prints the
ratio. Cases: a numeric (int64) protected attribute with range groups and an
object protected attribute with category groups, each with a float64
co-related attribute stored as ranges, an int64 one stored as ranges and an
object one stored as categories (missing values among them, stored as None);
labels are single values and one range.

A last case times the majority/minority mapping of the object protected
attribute onto two categorical co-related attributes (object and int32) (group selection and
category shares) against its plain pandas version. Numeric co-related
attributes are left out there: their natural breaks (jenkspy, quadratic in
the rows) would dominate both sides alike.
"""
import ast
import time

import numpy as np
import pandas as pd

from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil
from service.runtime.indirect_bias.utils.jasperine import MappingUtil

ROWS = 1_000_000
REPEAT = 3


# ---------------------------------------------------------------------------
# Reference: the steps written plainly with pandas
# ---------------------------------------------------------------------------

def ref_record(df, attr_value, label, label_column, is_favourable, total_rows_percent):
    if type(label) is list:
        rows = df[(df[label_column] >= label[0]) & (df[label_column] <= label[1])]
    else:
        rows = df[df[label_column] == label]
    if len(rows) == 0:
        return None
    return {"correlated_feature_value": attr_value, "count": len(rows), "label": label,
            "total_rows_percent": total_rows_percent, "is_favourable": is_favourable}


def reference(data, fairness_configuration, inputs, fairness_attribute, maj_min,
              is_majority=False):
    label_column = inputs["class_label"]
    favourable = inputs["favourable_class"]
    unfavourable = inputs["unfavourable_class"]
    dtype = data[fairness_attribute].dtype
    if dtype == "object":
        maj_min = str(maj_min)
    elif dtype == "bool":
        maj_min = {"True": True, "False": False}.get(maj_min, maj_min)
    elif type(maj_min) is str:
        maj_min = ast.literal_eval(maj_min)
    if dtype == np.int64 or dtype == np.float64:
        group = data[(data[fairness_attribute] >= maj_min[0])
                     & (data[fairness_attribute] <= maj_min[1])]
    else:
        group = data[data[fairness_attribute] == maj_min]
    result = {}
    if len(group) == 0:
        return result
    entry = next(e for e in fairness_configuration["parameters"]["features"]
                 if e["feature"] == fairness_attribute)
    mapping = entry["correlated_majority" if is_majority else "correlated_minority"]
    correlations = next(m["correlations"] for m in mapping if maj_min == m["feature_value"])
    for attribute_entry in correlations:
        attribute = attribute_entry["feature"]
        records = []
        column_dtype = group[attribute].dtype
        for value_entry in attribute_entry["values"]:
            v = value_entry["feature_value"]
            if v is None:
                rows = group[group[attribute].isna()]
            elif (column_dtype == np.int64 or column_dtype == np.float64) and type(v) is list:
                rows = group[(group[attribute] >= v[0]) & (group[attribute] <= v[1])]
            else:
                rows = group[group[attribute] == v]
            if len(rows) == 0:
                continue
            percent = round(len(rows) / len(group), 2) * 100
            for labels, favourable_flag in ((favourable, True), (unfavourable, False)):
                for label in labels:
                    record = ref_record(rows, v, label, label_column, favourable_flag, percent)
                    if record is not None:
                        records.append(record)
        result[attribute] = records
    return result


def ref_mapping(dataset, protected_attribute, co_related_attributes, majority, minority):
    working = dataset[[protected_attribute] + co_related_attributes]
    sides = ([], [])
    for side, groups in zip(sides, (majority, minority)):
        for group in groups:
            rows = working[working[protected_attribute] == group]
            correlations = []
            for attribute in co_related_attributes:
                values = []
                if len(rows) > 0:
                    counts = list(rows[attribute].value_counts().items())
                    missing = int(rows[attribute].isna().sum())
                    if missing:
                        counts.append((None, missing))
                    shares = [(k, c / len(rows)) for k, c in counts]
                    top = sorted(shares, key=lambda kv: kv[1], reverse=True)[:10]
                    values = [{"feature_value": k, "relative_weight": round(float(v), 4)}
                              for k, v in top if round(float(v), 4) > 0]
                correlations.append({"feature": attribute, "values": values})
            side.append({"feature_value": group, "correlations": correlations})
    return sides


# ---------------------------------------------------------------------------
# Data
# ---------------------------------------------------------------------------

def make_case():
    rng = np.random.default_rng(7)
    data = pd.DataFrame({
        "age": rng.integers(18, 90, ROWS),
        "gender": rng.choice(np.array(["male", "female", "other"], dtype=object), ROWS),
        "income": rng.normal(50_000, 15_000, ROWS).round(2),
        "years": rng.integers(0, 40, ROWS),
        "city": rng.choice(np.array(["north", "south", "east", "west", "centre", None],
                                    dtype=object), ROWS, p=[0.2, 0.2, 0.2, 0.2, 0.18, 0.02]),
        "score": rng.integers(0, 100, ROWS),
        "band": rng.integers(0, 12, ROWS).astype(np.int32),
    })
    correlations = [
        {"feature": "income", "values": [
            {"feature_value": [0.0, 35000.0], "relative_weight": 0.2},
            {"feature_value": [35000.01, 50000.0], "relative_weight": 0.3},
            {"feature_value": [50000.01, 65000.0], "relative_weight": 0.3},
            {"feature_value": [65000.01, 200000.0], "relative_weight": 0.2}]},
        {"feature": "years", "values": [
            {"feature_value": [0, 9], "relative_weight": 0.25},
            {"feature_value": [10, 19], "relative_weight": 0.25},
            {"feature_value": [20, 39], "relative_weight": 0.5}]},
        {"feature": "city", "values": [
            {"feature_value": c, "relative_weight": 0.2}
            for c in ["north", "south", "east", "west", "centre", None]]},
    ]
    age_groups = ([[18, 40]], [[41, 89]])
    gender_groups = (["male"], ["female"])

    def entry(name, groups):
        return {"feature": name, "majority": groups[0], "minority": groups[1],
                "correlated_attributes": [{"feature": c["feature"], "correlation_value": 0.3}
                                          for c in correlations],
                "correlated_majority": [{"feature_value": g, "correlations": correlations}
                                        for g in groups[0]],
                "correlated_minority": [{"feature_value": g, "correlations": correlations}
                                        for g in groups[1]]}

    config = {"parameters": {"features": [entry("age", age_groups),
                                          entry("gender", gender_groups)]}}
    inputs = {"class_label": "score", "favourable_class": [[50, 99]],
              "unfavourable_class": [0, 1, 2, [3, 49]]}
    calls = [("age", "[18, 40]", True), ("age", [41, 89], False),
             ("gender", "male", True), ("gender", "female", False)]
    return data, config, inputs, calls


def best_time(fn):
    best = float("inf")
    out = None
    for _ in range(REPEAT):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def main():
    data, config, inputs, calls = make_case()
    for attribute, group, majority in calls:
        ours_t, ours = best_time(lambda: IndirectBiasUtil.compute_correlated_attr_distribution(
            data, config, inputs, attribute, group, is_majority=majority))
        ref_t, ref = best_time(lambda: reference(data, config, inputs, attribute, group,
                                                 is_majority=majority))
        assert ours == ref, (attribute, group)
        assert list(ours) == list(ref)
        print("{:>7} group {!r:>10}: ours {:8.4f} s  reference {:8.4f} s  ratio {:6.1f}x".format(
            attribute, group, ours_t, ref_t, ref_t / ours_t))

    args = (data, "gender", ["city", "band"], ["male", "other"], ["female"])
    ours_t, ours = best_time(
        lambda: MappingUtil.get_indirect_majority_minority_for_categorical_attr(*args))
    ref_t, ref = best_time(lambda: ref_mapping(*args))
    assert ours == tuple(ref)
    print("mapping of gender onto city, band: ours {:8.4f} s  reference {:8.4f} s  "
          "ratio {:6.1f}x".format(ours_t, ref_t, ref_t / ours_t))


if __name__ == "__main__":
    main()
