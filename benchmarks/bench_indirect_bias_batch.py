"""The batch indirect-bias utilities on local Spark.

Data: a generated frame of 1,000,000 rows (a protected attribute with two
groups, a favourable flag, a text attribute with 40 skewed categories, a
boolean attribute and a continuous attribute), built inside Spark from fixed
seeds and cached, so every timing reads the same in-memory rows.

Cases, each timed against a reference written here with plain pandas/Python
following the same steps (two separate pandas conversions of each grouped
count, Python dictionaries and sorts) on the same data in the same run, with
identical output asserted:
- the majority/minority mapping of both groups onto the text, boolean and
  continuous attributes (`MappingUtils.find_correlated_maj_min`);
- the group counts of one group for stored categories and ranges
  (`CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts`);
- the distribution rows of 100,000 group count records;
- the selection of correlated attributes from 5,000 coefficients
  (`CorrelationUtils.find_correlated_attributes` with a fixed model), against
  the statistics module.
Both sides of a Spark case run the same Spark jobs except where ours converts
each grouped count once; the ratio shows the driver-side cost.
"""
import math
import statistics
import time

from local_spark import start_or_exit

ROWS = 1_000_000
ATTRS = ["job", "flag", "income"]


def make_frame(spark):
    from pyspark.sql import functions as F

    sex = F.when(F.rand(1) < 0.6, "M").otherwise("F")
    job = F.concat(F.lit("j"), F.floor(F.pow(F.rand(2), 3) * 40).cast("string"))
    flag = F.rand(3) < 0.3
    income = F.rand(4) * 1000 + F.randn(5) * 50
    fav = F.when(F.rand(6) < 0.4, 1).otherwise(0)
    frame = spark.range(0, ROWS, numPartitions=8).select(
        sex.alias("sex"), job.alias("job"), flag.alias("flag"), income.alias("income"),
        fav.alias("fav")).cache()
    assert frame.count() == ROWS
    return frame


def timed(fn, repeat=3):
    best, result = None, None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


# ---------------------------------------------------------------------------
# References, step by step
# ---------------------------------------------------------------------------

def ref_categorical(df, attr):
    grouped = df.groupBy(attr).count()
    values = list(grouped.select(attr).toPandas()[attr])
    counts = list(grouped.select("count").toPandas()["count"])
    # both conversions must list the groups alike: pair through a dict
    counts_of = dict(zip(values, counts))
    values = sorted(counts_of, key=lambda v: (v is None, str(v)))
    counts = [counts_of[v] for v in values]
    total = sum(counts)
    if total == 0:
        return []
    info = {v: round(float(c) / total, 4) for v, c in zip(values, counts)}
    ranked = sorted(info.items(), key=lambda p: p[1], reverse=True)[:10]
    return [{"feature_value": v, "relative_weight": w} for v, w in ranked if w > 0]


def ref_numerical(df, attr):
    from pyspark.ml.feature import QuantileDiscretizer
    from pyspark.sql import functions as F

    out = "{}_buckets".format(attr)
    qd = QuantileDiscretizer(numBuckets=10, inputCol=attr, outputCol=out, relativeError=0.01,
                             handleInvalid="skip")
    rows = [r.asDict() for r in qd.fit(df).transform(df).groupBy(out).agg(
        F.count(attr).alias("count"), F.min(attr).alias("min"), F.max(attr).alias("max")).collect()]
    rows.sort(key=lambda r: (-r["count"], r[out]))
    total = sum(r["count"] for r in rows)
    if total == 0:
        return []
    return [{"feature_value": [r["min"], r["max"]], "relative_weight": round(r["count"] / total, 4)}
            for r in rows if r["count"] / total > 0]


def ref_maj_min(frame, details, attrs):
    from pyspark.sql import functions as F

    selected = frame.select([details["feature"]] + attrs)
    cats = [n for n, t in selected.dtypes if t in ("string", "boolean")]
    mappings = []
    for groups in (details["majority"], details["minority"]):
        mapping = []
        for g in groups:
            gdf = selected.filter(F.col(details["feature"]) == g)
            mapping.append({"feature_value": g, "correlations": [
                {"feature": a, "values": ref_categorical(gdf, a) if a in cats else ref_numerical(gdf, a)}
                for a in attrs]})
        mappings.append(mapping)
    return tuple(mappings)


def ref_group_counts(correlations, gdf, fav_df, n, n_fav):
    from pyspark.ml.feature import Bucketizer
    from pyspark.sql import functions as F

    dtypes = dict(gdf.dtypes)
    out = {}
    for entry in correlations:
        attr = entry["feature"]
        stored = [v["feature_value"] for v in entry["values"]]
        if dtypes.get(attr) in ("string", "boolean"):
            def counts(df):
                grouped = df.groupBy(attr).count()
                pdf = grouped.toPandas()
                return {v: int(c) for v, c in zip(pdf[attr], pdf["count"])}
            key = lambda v: v
        else:
            # strictly increasing splits; the largest range takes in its end
            starts = sorted(set(float(r[0]) for r in stored))
            end = max(float(r[1]) for r in stored)
            last = math.nextafter(end, math.inf) if end > starts[-1] else starts[-1] + 0.1
            if last <= starts[-1]:
                last = math.nextafter(starts[-1], math.inf)
            splits = [float("-inf")] + starts + [last, float("inf")]
            col = "{}_buckets".format(attr)
            bucketizer = Bucketizer(splits=splits, inputCol=attr, outputCol=col, handleInvalid="skip")

            def counts(df):
                rows = bucketizer.transform(df).groupBy(col).agg(F.count(attr).alias("count")).replace(
                    to_replace=dict(enumerate(splits)), subset=[col]).collect()
                return {r[col]: r["count"] for r in rows}
            key = lambda v: float(v[0])
        totals = counts(gdf)
        favs = counts(fav_df) if n_fav > 0 else {}
        records = []
        for v in stored:
            total = totals.get(key(v), 0)
            if total > 0:
                records.append({"feature_value": v, "fav_count": favs.get(key(v), 0),
                                "total_count": total,
                                "row_percent": round(float(total) / n * 100, 2) if n > 0 else 0})
        out[attr] = records
    return out


def ref_dist_rows(pa, group, counts, kind):
    return [[pa, group, a, r.get("feature_value"), r.get("fav_count"),
             r.get("total_count") - r.get("fav_count"), r.get("row_percent"), kind]
            for a in counts for r in counts.get(a, [])]


def ref_selection(coefficients, features):
    total = sum(abs(c) for c in coefficients)
    shares = [round(abs(c) / total, 4) for c in coefficients]
    mu, sd = statistics.mean(shares), statistics.stdev(shares)
    tau = mu - sd if mu > sd else mu + sd
    top = max(shares)  # the largest share is never cut
    cands = sorted([(f, s) for f, s in zip(features, shares) if s > tau or (s == top and s > 0)],
                   key=lambda p: p[1], reverse=True)[:5]
    chosen = [p for p in cands if p[1] >= 0.15]
    if not chosen and sum(s for _, s in cands) >= 0.6:
        running = 0
        for p in cands:
            running += p[1]
            chosen.append(p)
            if running >= 0.6:
                break
    return [{"feature": f, "correlation_value": s} for f, s in chosen]


# ---------------------------------------------------------------------------

def canonical(mappings):
    """The mappings with equal weights of a value list put in one order (the
    order among equal rounded shares follows Spark's grouping, not a rule)."""
    out = []
    for mapping in mappings:
        out.append([{"feature_value": g["feature_value"], "correlations": [
            {"feature": c["feature"], "values": sorted(
                c["values"], key=lambda e: (-e["relative_weight"], repr(e["feature_value"])))}
            for c in g["correlations"]]} for g in mapping])
    return out


def report(name, ours, ref):
    print("{:<46} ours {:7.3f} s   reference {:7.3f} s   ours/reference = {:.2f}".format(
        name, ours, ref, ours / ref))


def main():
    from zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay import (CorrelationUtils,
                                                                            MappingUtils)
    from zerin_halvo_utils.fairness.batch.utils.indirect_bias.kestlow import (
        CorrelatedAttrDistributionUtils)

    spark = start_or_exit("bench-indirect-bias", "4g")
    frame = make_frame(spark)
    details = {"feature": "sex", "majority": ["M"], "minority": ["F"]}

    t_ours, ours = timed(lambda: MappingUtils.find_correlated_maj_min(frame, details, ATTRS))
    t_ref, ref = timed(lambda: ref_maj_min(frame, details, ATTRS))
    assert canonical(ours) == canonical(ref), "majority/minority mappings differ"
    for mapping in ours:
        for c in mapping[0]["correlations"]:
            weights = [e["relative_weight"] for e in c["values"]]
            assert weights == sorted(weights, reverse=True)
    report("majority/minority mapping (2 groups x 3)", t_ours, t_ref)

    # group counts of the majority group over its own mapping
    group_df = frame.filter("sex = 'M'").cache()
    fav_df = group_df.filter("fav = 1").cache()
    n, n_fav = group_df.count(), fav_df.count()
    correlations = ours[0][0]["correlations"]
    t_ours, counts = timed(lambda: CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts(
        "M", correlations, group_df, fav_df, n, n_fav))
    t_ref, ref_counts = timed(lambda: ref_group_counts(correlations, group_df, fav_df, n, n_fav))
    assert counts == ref_counts, "group counts differ"
    assert sum(r["total_count"] for r in counts["job"]) <= n
    # every row of the group falls in one of the ranges mapped from it
    assert sum(r["total_count"] for r in counts["income"]) == n
    report("group counts (3 attributes, 1 group)", t_ours, t_ref)

    # distribution rows of many stored values (the counts above give only a few)
    many = {"a%d" % a: [{"feature_value": "v%d" % v, "fav_count": v % 7, "total_count": v + 7,
                         "row_percent": round(v / 30.0, 2)} for v in range(2000)]
            for a in range(50)}
    many.update(counts)
    t_ours, rows = timed(lambda: CorrelatedAttrDistributionUtils.get_correlated_attr_dist_values(
        "sex", "M", many, "reference"), repeat=5)
    t_ref, ref_rows = timed(lambda: ref_dist_rows("sex", "M", many, "reference"), repeat=5)
    assert rows == ref_rows
    report("distribution rows ({:,} rows)".format(len(rows)), t_ours, t_ref)

    # selection from a fixed model with many coefficients
    import numpy as np
    rng = np.random.RandomState(3)
    features = ["f%d" % i for i in range(5000)]
    coefficients = list(rng.pareto(1.2, 5000) * rng.choice([-1, 1], 5000))
    coefficients[17] = sum(abs(c) for c in coefficients) * 2

    class Fixed(CorrelationUtils):
        @classmethod
        def build_correlation_identification_model(cls, *args):
            return {"model_type": "regression", "normalized_rmse": 0.5,
                    "training_features": features, "feature_coefficients": coefficients}

    class Frame:
        def select(self, columns):
            return self

    md = {"feature_columns": features, "categorical_columns": []}
    t_ours, chosen = timed(lambda: Fixed.find_correlated_attributes(Frame(), md, "p"), repeat=5)
    t_ref, ref_chosen = timed(lambda: ref_selection(coefficients, features), repeat=5)
    assert chosen == ref_chosen and chosen, (chosen, ref_chosen)
    report("correlated attribute selection (5000 coef.)", t_ours, t_ref)
    spark.stop()


if __name__ == "__main__":
    main()
