"""Indirect bias through attributes co-related with a protected attribute.

Age is the protected attribute of the demo data. Whoever is refused by the
model for being young is treated unfairly even when age is not one of its
inputs, when other inputs (years married, children) carry age. The utilities
find those co-related attributes, map the majority and minority age groups
onto their values, and count per group and value how many rows got the
favourable outcome.

- Batch, on Spark, on the training data (the reference distribution):
  correlated attributes, the majority/minority mapping, per-group counts and
  the flat distribution rows a platform stores.
- Online, on pandas: the same steps as the monitoring runtime takes them,
  the co-related attributes learned from the training data and the
  distribution counted on the scored payload (the monitored distribution).
"""
import math

import pandas as pd

PROTECTED = "age"
# Ages in the data are 17.5, 22, 27, 32, 37 and 42: closed ranges of ages.
MAJORITY = [[27.0, 42.0]]
MINORITY = [[17.5, 22.0]]
FAVOURABLE, UNFAVOURABLE = "no", "yes"  # the model's outcome: predicted affair or not


def _table(rows, columns):
    frame = pd.DataFrame(rows, columns=columns)
    with pd.option_context("display.width", 140, "display.max_rows", None,
                           "display.max_colwidth", 40):
        return frame.to_string(index=False)


def _range(value):
    """A closed range as [low, high]; a bin that starts just above the end of
    the bin before it (the next representable number, so that no row falls
    between two bins) reads as (end, high]."""
    if isinstance(value, (list, tuple)) and len(value) == 2:
        low, high = value
        short = float("{:g}".format(low)) if isinstance(low, float) else low
        if isinstance(low, float) and low != short and math.nextafter(short, math.inf) == low:
            return "({:g}, {:g}]".format(short, high)
        return "[{:g}, {:g}]".format(low, high)
    return str(value)


def run_batch(spark, train, features, categorical, label):
    """Returns the distribution rows of both groups (lists of 8 items) and the
    favourable-outcome rates of both groups on shared bins of the most
    correlated attribute ({attribute: rows}, favourable_rates_on_shared_bins)."""
    from pyspark.sql import functions as F

    from zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay import (
        CorrelationUtils, MappingUtils)
    from zerin_halvo_utils.fairness.batch.utils.indirect_bias.kestlow import (
        CorrelatedAttrDistributionUtils)

    print("\n=== Indirect bias on '{}', batch on Spark (training data) ===".format(PROTECTED))
    frame = spark.createDataFrame(train[features + [label]]).cache()
    inputs = [f for f in features if f != PROTECTED]
    correlated = CorrelationUtils.find_correlated_attributes(
        frame, {"feature_columns": inputs, "categorical_columns": list(categorical)}, PROTECTED)
    print("Correlated attributes")
    print(_table([(r["feature"], r["correlation_value"]) for r in correlated],
                 ["attribute", "share of the model's coefficients"]))
    names = [r["feature"] for r in correlated]

    majority, minority = MappingUtils.find_correlated_maj_min(
        frame, {"feature": PROTECTED, "majority": MAJORITY, "minority": MINORITY}, names)
    print("\nMajority/minority mapping (the 3 largest values of each attribute)")
    mapping_rows = []
    for side, entries in (("majority", majority), ("minority", minority)):
        for entry in entries:
            for correlation in entry["correlations"]:
                for value in correlation["values"][:3]:
                    mapping_rows.append((side, _range(entry["feature_value"]),
                                         correlation["feature"], _range(value["feature_value"]),
                                         value["relative_weight"]))
    print(_table(mapping_rows, ["group", PROTECTED, "attribute", "value", "share"]))

    distribution = []
    print("\nPer-group counts")
    count_rows = []
    for side, entries in (("majority", majority), ("minority", minority)):
        for entry in entries:
            low, high = entry["feature_value"]
            group = frame.filter((F.col(PROTECTED) >= low) & (F.col(PROTECTED) <= high))
            favourable = group.filter(F.col(label) == FAVOURABLE)
            group_count, fav_count = group.count(), favourable.count()
            counts = CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts(
                entry["feature_value"], entry["correlations"], group, favourable, group_count,
                fav_count)
            count_rows.append((side, _range(entry["feature_value"]), group_count, fav_count,
                               ", ".join("{} ({})".format(k, len(v)) for k, v in counts.items())))
            distribution += CorrelatedAttrDistributionUtils.get_correlated_attr_dist_values(
                PROTECTED, entry["feature_value"], counts, "reference")
    print(_table(count_rows, ["group", PROTECTED, "rows", "favourable",
                              "attributes (values counted)"]))
    print("\nDistribution rows ({} of {})".format(min(12, len(distribution)),
                                                 len(distribution)))
    print(_table([r[:3] + [_range(r[3])] + r[4:] for r in distribution[:12]],
                 ["protected", "group", "attribute", "value", "fav", "unfav", "row %", "type"]))
    rates = favourable_rates_on_shared_bins(frame, label, majority, minority, names[:1])
    frame.unpersist()
    return distribution, rates


def shared_correlations(majority, minority, attribute):
    """One attribute entry whose values are the bins of both groups' mappings
    together: every category either group lists, or for a numeric attribute
    every range start either group lists (the counting puts a row into the
    bin of the largest start at or below its value), so both groups are
    counted on the same bins."""
    values = []
    for entries in (majority, minority):
        for entry in entries:
            for correlation in entry["correlations"]:
                if correlation["feature"] == attribute:
                    values += [v["feature_value"] for v in correlation["values"]]
    if values and all(isinstance(v, (list, tuple)) and len(v) == 2 for v in values):
        starts = sorted({v[0] for v in values})
        top = max(v[1] for v in values)
        ends = starts[1:] + [top]
        return {"feature": attribute,
                "values": [{"feature_value": [s, e]} for s, e in zip(starts, ends)]}
    unique = []
    for value in values:
        if value not in unique:
            unique.append(value)
    return {"feature": attribute, "values": [{"feature_value": v} for v in unique]}


def bin_text(value, last):
    """A shared bin as the counting sees it: from its start up to the next
    bin's start, the last one up to its end."""
    if isinstance(value, list):
        return "[{:g}, {:g}{}".format(value[0], value[1], "]" if last else ")")
    return str(value)


def favourable_rates_on_shared_bins(frame, label, majority, minority, attributes):
    """{attribute: [(group text, side, bin text, favourable rows, rows)]}: the
    favourable-outcome rate of each group on the same bins."""
    from pyspark.sql import functions as F

    from zerin_halvo_utils.fairness.batch.utils.indirect_bias.kestlow import (
        CorrelatedAttrDistributionUtils)

    rates = {}
    for attribute in attributes:
        shared = shared_correlations(majority, minority, attribute)
        bins = [v["feature_value"] for v in shared["values"]]
        texts = [bin_text(v, i == len(bins) - 1) for i, v in enumerate(bins)]
        rows = []
        for side, groups in (("majority", MAJORITY), ("minority", MINORITY)):
            for low, high in groups:
                group = frame.filter((F.col(PROTECTED) >= low) & (F.col(PROTECTED) <= high))
                favourable = group.filter(F.col(label) == FAVOURABLE)
                counts = CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts(
                    [low, high], [shared], group, favourable, group.count(), favourable.count())
                by_bin = {id(r["feature_value"]): r for r in counts.get(attribute, [])}
                for value, text in zip(bins, texts):
                    record = by_bin.get(id(value))
                    if record:
                        rows.append(("{} {}".format(PROTECTED, _range([low, high])), side, text,
                                     record["fav_count"], record["total_count"]))
        rates[attribute] = rows
        print("\nFavourable outcome ('{}') per group on shared bins of '{}'".format(
            FAVOURABLE, attribute))
        print(_table([(g, s, b, f, t, "{:.1%}".format(f / t)) for g, s, b, f, t in rows],
                     ["group", "side", attribute, "favourable", "rows", "rate"]))
    return rates


def run_online(train, payload, features, label):
    """Returns {group text: {attribute: distribution records}} of the payload."""
    from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil
    from service.runtime.indirect_bias.utils.iverlund import CoRelationsUtil
    from service.runtime.indirect_bias.utils.jasperine import MappingUtil

    print("\n=== Indirect bias on '{}', online on pandas (scored payload) ===".format(PROTECTED))
    co_related = CoRelationsUtil.find_co_related_attributes(train[features + [label]],
                                                            PROTECTED, label)
    print("Co-related attributes")
    print(_table([(r["feature"], r["correlation_value"]) for r in co_related],
                 ["attribute", "share of the model's coefficients"]))
    names = CoRelationsUtil.get_co_related_attributes_list(co_related)
    majority, minority = MappingUtil.get_indirect_majority_minority_for_numerical_attr(
        train, PROTECTED, names, MAJORITY, MINORITY)
    entry = {"feature": PROTECTED, "majority": MAJORITY, "minority": MINORITY,
             "correlated_attributes": co_related, "correlated_majority": majority,
             "correlated_minority": minority}
    print("Stored correlation information complete: {}".format(
        IndirectBiasUtil.does_correlation_information_exist(entry)))
    configuration = {"parameters": {"features": [entry]}}
    inputs = {"class_label": "prediction", "favourable_class": [FAVOURABLE],
              "unfavourable_class": [UNFAVOURABLE]}

    results = {}
    for side, groups in (("majority", MAJORITY), ("minority", MINORITY)):
        for group in groups:
            distribution = IndirectBiasUtil.compute_correlated_attr_distribution(
                payload, configuration, inputs, PROTECTED, group, is_majority=side == "majority")
            results["{} {}".format(side, _range(group))] = distribution
            rows = [(attribute, _range(r["correlated_feature_value"]), r["label"], r["count"],
                     r["total_rows_percent"], r["is_favourable"])
                    for attribute, records in distribution.items() for r in records]
            print("\n{} group, {} {} ({} payload rows)".format(
                side.capitalize(), PROTECTED, _range(group),
                int(payload[PROTECTED].between(*group).sum())))
            print(_table(rows, ["attribute", "value", "prediction", "rows", "% of group",
                                "favourable"]))
    return results
