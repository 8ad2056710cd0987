"""Violation checks of the online numeric range, numeric distribution and
categorical-numeric distribution constraints on 1,000,000-row payloads.

Each case times our `_check_violations` against a straightforward pandas
version of the same steps (per-value outside tests through Series.apply,
rows removed from a working frame, flags written through a scoring-id
membership test) on the same payload, checks that both leave the same flags
and the same violation information, and prints the ratio.

The last cases check a whole constraint set as a scoring job does: 240
constraints (40 numeric range, 40 numeric distribution, 160
categorical-numeric distribution) of a 1,000,000-row payload, on both roads
a base may take.

The stand-in base's road: each constraint through the stand-in online
base's check_violations, which hands the compiled kinds the whole payload
(`_check_present_rows`: the rows missing a value are left out as the kind
reads them, no row copied), writing its column of one result frame, once,
in a fresh process of its own; against the same rules written directly in
numpy as a user would write them tightly (null masks, interval tests,
categories coded once, the result's and the payload's scoring ids compared
once and the flags written by position, as they line up), also in a process
of its own, run right before it. Each side runs three times, the two
alternating, and the best time of each is taken (a single run is one sample
of a shared machine's load). The processes compare digests of their flag
columns and message codes; the load average around them is printed. The result frame is given in the two ways a
caller may build it:
- in one block, a zero column for every constraint id at once and
  "scoring_id" inserted (as the README shows): each check writes into its
  column where it lies, and so does the numpy version into its column of a
  frame built alike. Target: at most 1.0x the numpy version.
- holding only "scoring_id": each check adds its column (pandas adds it,
  a block of its own); the numpy version adds each flag column to such a
  frame as well (`result_df[id] = flags`), as the caller gets them in a
  frame either way (a column pandas adds is written in full, where the
  flags left in numpy's zeros take memory only where a flag is written;
  their time is printed alongside). Target: at most 1.35x, with no more
  "DataFrame is highly fragmented" warnings and no higher peak memory than
  adding each column with pandas' own `result_df[id] = 0` before its check
  (run after them, for its warnings and peak only).
Each side also times its checks kind by kind (the sum over the constraints
of a kind; in the numpy version a column's values and null mask, and a
source column's codes, are read once, by the first constraint that needs
them): each kind's ratio to its rule is printed, the rule's one comparison
of the scoring ids charged to the kinds by their number of constraints
(ours finds a check's result rows by the ids within each check). Target:
at most 1.2x.

The numeric distribution into a result frame holding only "scoring_id":
40 numeric distribution constraints of the set's columns, 20 flagging about
500 rows each and 20 flagging 20-30 thousand, each through the stand-in
base's check_violations (which adds the column, then the kind writes its
flags), in a fresh process, against a numpy rule that writes the same flags
into a fresh frame: each constraint's flags by position into a column of
numpy's zeros (one block of them, which takes memory only where a flag is
written), the frame then built on that block as it lies, with "scoring_id";
in a process of its own; best of three, the sides alternating. Target: at
most 1.2x. The flags must be identical.

The platform base's road: a base that copies the payload rows holding the
constraint's columns (dropna) and calls the kind's `_check_violations` on
that frame, as the platform's base does; each kind's `_check_violations`
over the filtered frame is timed against the numpy rule over the same
filtered rows (their labels are the payload positions the rule writes
flags at), the two interleaved constraint by constraint in one process.
Target: each kind at most 1.2x. Its flags must equal the rule's and those
of the stand-in base's road.
"""
import hashlib
import json
import os
import resource
import subprocess
import sys
import time
import warnings

import numpy as np
import pandas as pd

from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
from service.core.constraints.rostabel import NumericRangeConstraint
from service.core.constraints.tivernon import NumericDistributionConstraint
from service.core.constraints.util import (get_min_max_buffer, get_primitive_value,
                                           is_distribution_outlier, is_min_max_outlier)

ROWS = 1_000_000
CATEGORIES = 50
rng = np.random.default_rng(2026)


# ---------------------------------------------------------------------------
# References: the checks' steps written plainly with pandas
# ---------------------------------------------------------------------------

def flag(result_df, outlier_rows, cid):
    mask = result_df["scoring_id"].isin(outlier_rows["scoring_id"])
    result_df.loc[mask, cid] = 1


def reference_range(c, payload, result_df):
    working = payload.copy()
    col = c.columns[0]
    for r in c.content["ranges"]:
        accepted = working[col].apply(
            lambda v: not is_min_max_outlier(v, col_min=r["min"], col_max=r["max"]))
        working = working[~accepted.to_numpy()]
    if len(working) == 0:
        return {}
    flag(result_df, working, c.id)
    reported = []
    for r in c.content["ranges"]:
        buffer = get_min_max_buffer(r["min"], r["max"])
        reported.append((get_primitive_value(r["min"] - buffer),
                         get_primitive_value(r["max"] + buffer)))
    return c.get_violation_info("VYKDD9003E", [col, reported])


def reference_distribution(c, payload, result_df):
    condition = payload[c.columns[0]].apply(
        lambda v: is_distribution_outlier(v, c.content.get("distribution")))
    if sum(condition) == 0:
        return {}
    flag(result_df, payload[condition.to_numpy()], c.id)
    return c.get_violation_info("VYKDD9002E", c.columns)


def reference_catnum(c, payload, result_df):
    found = False
    for key, entry in c.content.get("distribution", {}).items():
        selected = payload[payload[c.source_column] == key].copy()
        if len(selected) == 0:
            continue
        condition = selected[c.target_column].apply(lambda v: is_distribution_outlier(v, entry))
        if sum(condition) == 0:
            continue
        flag(result_df, selected[condition.to_numpy()], c.id)
        found = True
    return c.get_violation_info("VYKDD9004E", c.columns) if found else {}


# ---------------------------------------------------------------------------
# Cases
# ---------------------------------------------------------------------------

def range_case():
    c = NumericRangeConstraint()
    c.from_json({"id": "range", "kind": "single_column", "columns": ["x"],
                 "content": {"ranges": [{"min": -40.0, "max": -5.0}, {"min": -4.9, "max": 2.5},
                                        {"min": 3, "max": 40}]}})
    payload = pd.DataFrame({"x": rng.normal(0, 10, ROWS), "scoring_id": np.arange(ROWS)})
    return "numeric range (3 ranges, float64)", c, payload, reference_range


def bounds(lower, upper):
    return {"name": "norm", "parameters": [0.0, 1.0], "p_value": 0.5,
            "lower": lower, "upper": upper}


def distribution_case(rounded):
    c = NumericDistributionConstraint()
    c.from_json({"id": "dist", "kind": "single_column", "columns": ["x"],
                 "content": {"distribution": bounds(-2.5, 2.5)}})
    x = rng.normal(0, 1, ROWS)
    if rounded:
        x = np.round(x, 2)
    payload = pd.DataFrame({"x": x, "scoring_id": np.arange(ROWS)})
    what = "values with 2 decimals" if rounded else "distinct values"
    return "numeric distribution ({})".format(what), c, payload, reference_distribution


def catnum_case(rounded):
    names = ["cat{:02d}".format(i) for i in range(CATEGORIES)]
    c = CategoricalNumericDistributionConstraint()
    c.from_json({"id": "catnum", "kind": "two_column", "columns": ["s", "t"],
                 "content": {"source_column": "s", "target_column": "t",
                             "distribution": {n: bounds(-2.5 + i, 2.5 + i)
                                              for i, n in enumerate(names)}}})
    codes = rng.integers(0, CATEGORIES, ROWS)
    t = rng.normal(0, 1, ROWS) + codes
    if rounded:
        t = np.round(t, 2)
    payload = pd.DataFrame({"s": np.array(names, dtype=object)[codes], "t": t,
                            "scoring_id": np.arange(ROWS)})
    what = "values with 2 decimals" if rounded else "distinct values"
    return ("categorical-numeric distribution ({} categories, {})".format(CATEGORIES, what),
            c, payload, reference_catnum)


# ---------------------------------------------------------------------------
# A whole constraint set
# ---------------------------------------------------------------------------

SET_NUMERIC = 40
SET_SOURCES = 4
SET_CATEGORIES = 8


def set_case(rows=ROWS):
    """A payload of `rows` rows shaped as users' are, and the 240 constraints
    checked on it (also read by bench_arrow_forms)."""
    rng = np.random.default_rng(2027)  # the same rows in every process
    numeric = ["n{:02d}".format(i) for i in range(SET_NUMERIC)]
    sources = ["c{}".format(i) for i in range(SET_SOURCES)]
    data = {}
    for i, name in enumerate(numeric):
        x = rng.normal(i, 1 + i % 5, rows)
        if i % 4 == 0:
            x[rng.integers(0, rows, rows // 100)] = np.nan  # some columns miss values
        data[name] = x
    cats = np.array(["k{}".format(k) for k in range(SET_CATEGORIES)], dtype=object)
    for name in sources:
        codes = rng.integers(0, SET_CATEGORIES, rows)
        col = cats[codes].copy()
        col[rng.integers(0, rows, rows // 200)] = None
        data[name] = col
    data["scoring_id"] = np.arange(rows)
    payload = pd.DataFrame(data)

    constraints = []
    for i, name in enumerate(numeric):
        mu, sd = i, 1 + i % 5
        r = NumericRangeConstraint()
        r.from_json({"id": "range_" + name, "kind": "single_column", "columns": [name],
                     "content": {"ranges": [{"min": mu - 4.2 * sd, "max": mu - 0.5 * sd},
                                            {"min": mu - 0.45 * sd, "max": mu + 4.1 * sd}]}})
        d = NumericDistributionConstraint()
        d.from_json({"id": "dist_" + name, "kind": "single_column", "columns": [name],
                     "content": {"distribution": bounds(mu - 3.6 * sd, mu + 3.5 * sd)}})
        constraints += [r, d]
    for source in sources:
        for i, target in enumerate(numeric):
            mu, sd = i, 1 + i % 5
            c = CategoricalNumericDistributionConstraint()
            c.from_json({"id": "catnum_{}_{}".format(source, target), "kind": "two_column",
                         "columns": [source, target],
                         "content": {"source_column": source, "target_column": target,
                                     "distribution": {
                                         k: bounds(mu - (3.2 + 0.1 * j) * sd, mu + (3.3 + 0.05 * j) * sd)
                                         for j, k in enumerate(cats[:SET_CATEGORIES - 1])}}})
            constraints.append(c)
    return payload, constraints


def one_block_frame(constraints, payload):
    """The result frame as the README builds it: a zero column for every
    constraint id in one block, a row of zeros per constraint turned into
    the columns (each then lies in one piece, and numpy's zeros take memory
    only where a check writes), then "scoring_id"."""
    ids = [c.id for c in constraints]
    result_df = pd.DataFrame(np.zeros((len(ids), len(payload)), dtype=np.int64).T,
                             index=payload.index, columns=ids)
    result_df.insert(0, "scoring_id", payload["scoring_id"])
    return result_df


def check_set(constraints, payload, frame):
    """What the monitoring runtime does: every constraint through the base
    template, on a result frame built in one block ("one-block"), holding
    only "scoring_id" ("scoring-id": each check adds its column), or holding
    only "scoring_id" with each column added by pandas' own insertion right
    before its check ("pandas-insert", the memory reference)."""
    if frame == "one-block":
        result_df = one_block_frame(constraints, payload)
    else:
        result_df = payload[["scoring_id"]].copy()
    infos, kinds = [], {}
    for c in constraints:
        start = time.perf_counter()
        if frame == "pandas-insert":
            result_df[c.id] = 0
        infos.append(c.check_violations(payload, result_df))
        kind = kind_of(c)
        kinds[kind] = kinds.get(kind, 0.0) + time.perf_counter() - start
    return result_df, infos, kinds


KINDS = [(NumericRangeConstraint, "numeric range"),
         (NumericDistributionConstraint, "numeric distribution"),
         (CategoricalNumericDistributionConstraint, "categorical-numeric distribution")]
KIND_TARGET = 1.2


def kind_of(c):
    return next(name for cls, name in KINDS if isinstance(c, cls))


# The set's constraints of each kind (set_case).
SET_COUNTS = {"numeric range": SET_NUMERIC, "numeric distribution": SET_NUMERIC,
              "categorical-numeric distribution": SET_SOURCES * SET_NUMERIC}


def comparison_share(kind, comparison):
    """The share of the numpy rule's one comparison of the scoring ids that
    falls to the constraints of `kind`, by their number: each of ours finds
    its result rows by the ids in its own check, so a kind's line compares
    the same work only with the rule's comparison charged to the kinds."""
    return comparison * SET_COUNTS[kind] / sum(SET_COUNTS.values())


def lined_up(result_ids, payload_ids):
    """The tight rule's one comparison of the scoring ids: the result frame's
    ids are the payload's, row for row, and no id repeats, so that a flag
    goes to the result row at the violating row's position."""
    return (len(result_ids) == len(payload_ids) and np.array_equal(result_ids, payload_ids)
            and pd.Index(payload_ids).is_unique)


def write_flags(out, violating, positions, result_ids, payload_ids, by_position):
    """out[row] = 1 for the result rows of the violating payload rows: by
    position when the ids line up (positions maps the checked rows to payload
    positions, None for every row), else by a membership test of the ids."""
    if by_position:
        out[violating if positions is None else positions[violating]] = 1
    else:
        out[np.isin(result_ids, payload_ids[violating])] = 1


CODES = {"NumericRangeConstraint": "VYKDD9003E", "NumericDistributionConstraint": "VYKDD9002E",
         "CategoricalNumericDistributionConstraint": "VYKDD9004E"}


def numpy_violating(c, values, coded):
    """The rule of constraint c in numpy: the violating rows (a bool array)
    of the rows values(name) gives ((values, null mask) of a column) and
    coded(name) gives ((codes, uniques) of a source column)."""
    if isinstance(c, NumericRangeConstraint):
        x, null = values(c.columns[0])
        inside = np.zeros(len(x), dtype=bool)
        for r in c.content["ranges"]:
            inside |= (x >= r["min"]) & (x <= r["max"])
        return ~inside & ~null
    if isinstance(c, NumericDistributionConstraint):
        x, null = values(c.columns[0])
        d = c.content["distribution"]
        return ~((x >= d["lower"]) & (x <= d["upper"])) & ~null
    s_null = values(c.source_column)[1]
    t, t_null = values(c.target_column)
    code_of, uniques = coded(c.source_column)
    lower = np.full(len(uniques) + 1, -np.inf)
    upper = np.full(len(uniques) + 1, np.inf)
    position = {u: k for k, u in enumerate(uniques)}
    for key, d in c.content["distribution"].items():
        if key in position:
            lower[position[key]], upper[position[key]] = d["lower"], d["upper"]
    lo, hi = lower[code_of], upper[code_of]  # code -1 (missing) takes the last entry
    return ~((t >= lo) & (t <= hi)) & ~s_null & ~t_null


def numpy_set(constraints, payload, into_frame=False):
    """The same rules written directly in numpy, as a user would write them
    tightly: the result's scoring ids (built from the payload's, as the
    one-block frame is) compared with the payload's once, then each flag
    column written by position into its column of a result frame built in
    one block (one_block_frame, where it lies), as ours. With `into_frame`, each flag column is then
    added to a result frame holding only "scoring_id" (`result_df[id] =
    flags`), the frame our side is given in that case: a column pandas adds
    is written in full, where numpy's zeros take memory only where a flag
    is written, so that flags left outside a frame would leave out the
    cost of the very product our side is timed delivering. Returns the flag
    column of every constraint, by id, the message codes and the time of
    each kind."""
    sid = payload["scoring_id"].to_numpy()
    result_df = payload[["scoring_id"]].copy() if into_frame else None
    # Without `into_frame`, the flags go into a result frame built in one
    # block, the frame our side is given in that case.
    frame = None if into_frame else one_block_frame(constraints, payload)
    result_ids = sid.copy()  # the result frame's "scoring_id" column
    columns, nulls, codes = {}, {}, {}

    def values(name):
        if name not in columns:
            columns[name] = payload[name].to_numpy()
            nulls[name] = pd.isna(columns[name])
        return columns[name], nulls[name]

    def coded(name):
        if name not in codes:
            codes[name] = pd.factorize(payload[name])
        return codes[name]

    start = time.perf_counter()
    by_position = lined_up(result_ids, sid)
    flags, infos, kinds = {}, [], {"scoring id comparison": time.perf_counter() - start}
    for c in constraints:
        start = time.perf_counter()
        violating = numpy_violating(c, values, coded)
        # Into the frame's own column where it lies (a view of its block), as ours.
        out = np.zeros(len(sid), dtype=np.int64) if into_frame else frame[c.id].to_numpy()
        if violating.any():
            write_flags(out, violating, None, result_ids, sid, by_position)
            infos.append(CODES[type(c).__name__])
        else:
            infos.append(None)
        if into_frame:
            result_df[c.id] = out
        flags[c.id] = out
        kind = kind_of(c)
        kinds[kind] = kinds.get(kind, 0.0) + time.perf_counter() - start
    return flags, infos, kinds


DIST_WIDTHS = (3.5, 2.2)  # in standard deviations: about 500 flags, and 20-30 thousand


def flag_share_case():
    """The set's rows, with a numeric distribution constraint on each of its
    40 numeric columns: the even ones flagging few rows, the odd ones 20-30
    thousand."""
    payload, _ = set_case()
    constraints = []
    for i in range(SET_NUMERIC):
        name = "n{:02d}".format(i)
        mu, sd, width = i, 1 + i % 5, DIST_WIDTHS[i % 2]
        d = NumericDistributionConstraint()
        d.from_json({"id": "dist_" + name, "kind": "single_column", "columns": [name],
                     "content": {"distribution": bounds(mu - width * sd, mu + width * sd)}})
        constraints.append(d)
    return payload, constraints


def distribution_side(side):
    """One side of the distribution line in a process of its own: ours
    through the stand-in base, or the numpy rule ("numpy"). Prints its time
    (and that of the checks with few flags and with many), pandas' insertion
    of the rule's columns, a digest of the flag columns and the flags, as one
    JSON line."""
    payload, constraints = flag_share_case()
    result_df = payload[["scoring_id"]].copy()
    times, inserted = [0.0, 0.0], 0.0
    start = time.perf_counter()
    if side == "ours":
        for k, c in enumerate(constraints):
            at = time.perf_counter()
            c.check_violations(payload, result_df)
            times[k % 2] += time.perf_counter() - at
    else:
        sid = payload["scoring_id"].to_numpy()
        result_ids = result_df["scoring_id"].to_numpy()
        by_position = lined_up(result_ids, sid)
        # A fresh zero column per constraint, all in one block of numpy's
        # zeros (memory taken only where a flag is written).
        block = np.zeros((len(constraints), len(sid)), dtype=np.int64)
        for k, c in enumerate(constraints):
            at = time.perf_counter()
            x = payload[c.columns[0]].to_numpy()
            d = c.content["distribution"]
            violating = ~((x >= d["lower"]) & (x <= d["upper"])) & ~np.isnan(x)
            write_flags(block[k], violating, None, result_ids, sid, by_position)
            times[k % 2] += time.perf_counter() - at
        # The fresh frame: the block's columns as they lie, and "scoring_id".
        put = time.perf_counter()
        result_df = pd.DataFrame(block.T, index=result_df.index, columns=[c.id for c in constraints],
                                 copy=False)
        result_df.insert(0, "scoring_id", result_ids)
        inserted = time.perf_counter() - put
    seconds = time.perf_counter() - start
    names = [c.id for c in constraints]
    columns = [result_df[name].to_numpy() for name in names]
    print(json.dumps({"seconds": seconds, "few": times[0], "many": times[1], "inserted": inserted,
                      "digest": digest(names, columns),
                      "flagged": [int(np.count_nonzero(c)) for c in columns]}), flush=True)


def run_distribution():
    """The distribution line: three fresh processes of each side, the numpy
    rule first, the best of each."""
    load_before = os.getloadavg()[0]
    runs = {"numpy": [], "ours": []}
    for _ in range(SET_RUNS):
        for side in ("numpy", "ours"):
            out = subprocess.run([sys.executable, __file__, "--dist-side", side], check=True,
                                 stdout=subprocess.PIPE, universal_newlines=True).stdout
            runs[side].append(json.loads(out.strip().splitlines()[-1]))
    load_after = os.getloadavg()[0]
    best = {side: {key: min(r[key] for r in rs) for key in ("seconds", "few", "many", "inserted")}
            for side, rs in runs.items()}
    digests = {r["digest"] for rs in runs.values() for r in rs}
    flagged = runs["ours"][0]["flagged"]
    ours, rule = best["ours"], best["numpy"]
    ratio = ours["seconds"] / rule["seconds"]
    print("numeric distribution into a result frame of scoring_id only ({} constraints of {:,} rows, "
          "flagging {:,}-{:,} and {:,}-{:,} rows; best of {} fresh processes per side): ours {:7.3f} s"
          "  numpy rule writing the flags into a fresh frame {:7.3f} s  ratio {:5.2f}x "
          "(target <= 1.20x, {})  {}  (checks with few flags: ours {:.3f}, numpy {:.3f}; with many: "
          "ours {:.3f}, numpy {:.3f}; numpy's frame built on its flags {:.3f}; load {:.1f} -> {:.1f})".format(
              len(flagged), ROWS, min(flagged[0::2]), max(flagged[0::2]), min(flagged[1::2]),
              max(flagged[1::2]), SET_RUNS, ours["seconds"], rule["seconds"], ratio,
              "met" if ratio <= 1.2 else "NOT MET", "identical" if len(digests) == 1 else "DIFFERENT",
              ours["few"], rule["few"], ours["many"], rule["many"], rule["inserted"],
              load_before, load_after), flush=True)
    return len(digests) == 1


def platform_filtered(c, payload):
    """The rows a platform base hands `_check_violations`: a copy of the
    payload rows that hold every one of the constraint's columns
    (payload.dropna(subset=columns)); here of the checked columns and
    "scoring_id" alone, which is all a check reads (the copy of the other
    payload columns is not timed either way)."""
    read = list(dict.fromkeys(list(c.columns) + ["scoring_id"]))
    return payload[read].dropna(subset=list(c.columns))


def platform_road(constraints, payload):
    """The other road: a base that filters the rows itself and calls each
    kind's `_check_violations` on the filtered frame (writing into a result
    frame built in one block), timed against the numpy rule over the same
    filtered rows, the two interleaved constraint by constraint. The numpy
    rule compares the scoring ids once; the filtered rows keep the payload's
    labels, which are its positions; it writes its flags into a result frame
    of its own built alike. Returns ((our flag columns, codes),
    (the rule's flag columns, codes), {kind: [ours, rule]})."""
    result_df = one_block_frame(constraints, payload)
    rule_df = one_block_frame(constraints, payload)  # the rule's flags, written alike
    sid = payload["scoring_id"].to_numpy()
    result_ids = result_df["scoring_id"].to_numpy()
    start = time.perf_counter()
    by_position = lined_up(result_ids, sid) and isinstance(payload.index, pd.RangeIndex) \
        and payload.index.start == 0 and payload.index.step == 1
    compare = time.perf_counter() - start
    rule_flags, ours_codes, rule_codes = {}, [], []
    kinds = {kind: [0.0, 0.0] for _, kind in KINDS}
    kinds["scoring id comparison"] = [0.0, compare]
    for c in constraints:
        filtered = platform_filtered(c, payload)
        kind = kind_of(c)
        start = time.perf_counter()
        info = c._check_violations(filtered, result_df) if len(filtered) else {}
        kinds[kind][0] += time.perf_counter() - start
        ours_codes.append(info.get("message_code"))

        start = time.perf_counter()
        local = {}

        def values(name):
            x = filtered[name].to_numpy()
            return x, np.zeros(len(x), dtype=bool)  # the filter left no missing value

        def coded(name):
            if name not in local:
                local[name] = pd.factorize(filtered[name])
            return local[name]

        violating = numpy_violating(c, values, coded)
        out = rule_df[c.id].to_numpy()  # its column where it lies, as ours
        flagged = violating.any()
        if flagged:
            write_flags(out, violating, filtered.index.to_numpy(), result_ids,
                        filtered["scoring_id"].to_numpy(), by_position)
        kinds[kind][1] += time.perf_counter() - start
        rule_flags[c.id] = out
        rule_codes.append(CODES[type(c).__name__] if flagged else None)
    names = [c.id for c in constraints]
    ours = [result_df[name].to_numpy() for name in names]
    return (digest(names, ours), ours_codes), (digest(names, list(rule_flags.values())), rule_codes), kinds


def digest(names, columns):
    """One hash of the flag columns, names, dtypes and values in order."""
    h = hashlib.sha256()
    for name, values in zip(names, columns):
        values = np.ascontiguousarray(values)
        h.update("{}:{};".format(name, values.dtype.str).encode())
        h.update(values.tobytes())
    return h.hexdigest()


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def set_side(side):
    """One side of the set check, as a scoring job runs it: in a process of
    its own, checking the payload once. Prints its time, a digest of its flag
    columns, its message codes, the "highly fragmented" warnings seen and its
    peak memory as one JSON line. The side "platform" runs the other road
    (platform_road) and prints its digests and kind times."""
    payload, constraints = set_case()
    if side == "platform":
        (ours, ours_codes), (rule, rule_codes), kinds = platform_road(constraints, payload)
        print(json.dumps({"digest": ours, "codes": ours_codes, "rule_digest": rule,
                          "rule_codes": rule_codes, "kinds": kinds}), flush=True)
        return
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always", pd.errors.PerformanceWarning)
        if side.startswith("numpy"):
            seconds, cpu, (flags, codes, kinds) = timed_cpu(numpy_set, constraints, payload,
                                                            side == "numpy-scoring-id")
            names, columns = list(flags), list(flags.values())
        else:
            seconds, cpu, (result, infos, kinds) = timed_cpu(check_set, constraints, payload, side)
            names = [name for name in result.columns if name != "scoring_id"]
            columns = [result[name].to_numpy() for name in names]
            codes = [i.get("message_code") for i in infos]
    fragmented = sum("highly fragmented" in str(w.message) for w in seen)
    flagged = int(sum(np.count_nonzero(c) for c in columns))
    print(json.dumps({"seconds": seconds, "cpu": cpu, "digest": digest(names, columns),
                      "kinds": kinds, "codes": codes, "flagged": flagged, "fragmented": fragmented,
                      "peak_mb": peak_mb()}), flush=True)


def run_side(side):
    out = subprocess.run([sys.executable, __file__, "--set-side", side], check=True,
                         stdout=subprocess.PIPE, universal_newlines=True).stdout
    return json.loads(out.strip().splitlines()[-1])


SET_RUNS = 3


def best_of(runs):
    """The best of several fresh-process runs of one side: the least time
    and processor time, each kind's least time, the highest peak memory and
    warning count; the digest and codes of the first run, and whether every
    run left the same flags and codes."""
    best = dict(runs[0])
    best["seconds"] = min(r["seconds"] for r in runs)
    best["cpu"] = min(r["cpu"] for r in runs)
    best["kinds"] = {kind: min(r["kinds"][kind] for r in runs) for kind in runs[0]["kinds"]}
    best["peak_mb"] = max(r["peak_mb"] for r in runs)
    best["fragmented"] = max(r["fragmented"] for r in runs)
    best["same"] = all(r["digest"] == runs[0]["digest"] and r["codes"] == runs[0]["codes"]
                       for r in runs)
    return best


def run_sides(numpy_side, side):
    """SET_RUNS fresh processes of each side, the two alternating (the numpy
    version first), as the machine's load moves: the best of each side."""
    refs, ours = [], []
    for _ in range(SET_RUNS):
        refs.append(run_side(numpy_side))
        ours.append(run_side(side))
    return best_of(refs), best_of(ours)


# (our side, what it is given, the numpy side timed against it, target)
SET_FRAMES = [("one-block", "result frame in one block", "numpy", 1.0),
              ("scoring-id", "result frame of scoring_id only", "numpy-scoring-id", 1.35)]


def run_platform_road(road_one):
    """The other road, in a process of its own: each kind's
    `_check_violations` over the rows a platform base filters, against the
    numpy rule over the same rows; its flags against the rule's and against
    those of the stand-in's road (`road_one`, a side's JSON)."""
    load_before = os.getloadavg()[0]
    out = run_side("platform")
    load_after = os.getloadavg()[0]
    same = (out["digest"] == out["rule_digest"] == road_one["digest"]
            and out["codes"] == out["rule_codes"] == road_one["codes"])
    print("  platform base's road: the base copies the rows holding the constraint's columns "
          "(dropna) and calls _check_violations; result frame in one block; flags {} to the "
          "numpy rule's and the stand-in road's (load {:.1f} -> {:.1f})".format(
              "identical" if same else "DIFFERENT", load_before, load_after), flush=True)
    total = [0.0, 0.0]
    comparison = out["kinds"]["scoring id comparison"][1]
    for _, kind in KINDS:
        mine, rule = out["kinds"][kind]
        rule += comparison_share(kind, comparison)
        total[0] += mine
        total[1] += rule
        print("    {:<55} _check_violations {:7.3f} s  numpy over the same rows {:7.3f} s  "
              "ratio {:5.2f}x (target <= {:.2f}x, {}; the rule's one comparison of the scoring ids "
              "charged by constraint count)".format(
                  kind + ", platform base's road", mine, rule, mine / rule, KIND_TARGET,
                  "met" if mine / rule <= KIND_TARGET else "NOT MET"), flush=True)
    print("    {:<55} _check_violations {:7.3f} s  numpy over the same rows {:7.3f} s  "
          "ratio {:5.2f}x (the rule's one comparison of the scoring ids included)".format(
              "all kinds, platform base's road", total[0], total[1], total[0] / total[1]), flush=True)
    return same


def run_set():
    """The whole set, each side in fresh processes of its own, the numpy
    version right before each of ours, best of SET_RUNS; then the memory reference; then the
    platform base's road."""
    label = ("online set check ({} constraints of {:,} rows, best of {} fresh processes per side, "
             "the sides alternating; numpy rule: scoring ids compared once, flags written by "
             "position)".format(2 * SET_NUMERIC + SET_SOURCES * SET_NUMERIC, ROWS, SET_RUNS))
    print(label, flush=True)
    all_same, peaks, warned, sides, refs = True, {}, {}, {}, {}
    for frame, what, numpy_side, target in SET_FRAMES:
        load_before = os.getloadavg()[0]
        ref, ours = run_sides(numpy_side, frame)
        refs[numpy_side] = ref
        sides[frame] = ours
        load_after = os.getloadavg()[0]
        same = (ref["same"] and ours["same"] and ref["digest"] == ours["digest"]
                and ref["codes"] == ours["codes"])
        all_same = all_same and same
        peaks[frame] = ours["peak_mb"]
        warned[frame] = ours["fragmented"]
        ratio = ours["seconds"] / ref["seconds"]
        print("  stand-in base's road (_check_present_rows), {:<33} ours {:7.3f} s  numpy {:7.3f} s  "
              "ratio {:5.2f}x (target <= {:.2f}x, {}; processor time {:.2f}x)  flagged {}  {}  "
              "fragmented warnings {}  peak {:.0f} MB  (load {:.1f} -> {:.1f})".format(
                  what, ours["seconds"], ref["seconds"], ratio, target,
                  "met" if ratio <= target else "NOT MET", ours["cpu"] / ref["cpu"], ours["flagged"],
                  "identical" if same else "DIFFERENT", ours["fragmented"], ours["peak_mb"],
                  load_before, load_after), flush=True)
        for _, kind in KINDS:
            share = comparison_share(kind, ref["kinds"]["scoring id comparison"])
            mine, rule = ours["kinds"][kind], ref["kinds"][kind] + share
            apart = "  (numpy's one comparison of the scoring ids, {:.3f} s, charged by constraint count: " \
                "{:.3f} s of it)".format(ref["kinds"]["scoring id comparison"], share)
            if numpy_side != "numpy" and "numpy" in refs:
                apart += "  (the rule's flags left outside any frame: {:.3f} s)".format(
                    refs["numpy"]["kinds"][kind])
            print("    {:<55} ours {:7.3f} s  numpy {:7.3f} s  ratio {:5.2f}x (target <= {:.2f}x, {}){}".format(
                "{}, stand-in base's road, {}".format(kind, what), mine, rule, mine / rule, KIND_TARGET,
                "met" if mine / rule <= KIND_TARGET else "NOT MET", apart), flush=True)
    reference = run_side("pandas-insert")
    print("  result frame of scoring_id only: peak memory ours {:.0f} MB, each column added by "
          "pandas before its check {:.0f} MB (target: not higher); fragmented warnings ours {}, "
          "pandas' {} (target: not more)".format(
              peaks["scoring-id"], reference["peak_mb"], warned["scoring-id"],
              reference["fragmented"]), flush=True)
    platform_same = run_platform_road(sides["one-block"])
    return all_same and reference["digest"] == ref["digest"] and platform_same


def timed(fn, *args):
    start = time.perf_counter()
    out = fn(*args)
    return time.perf_counter() - start, out


def timed_cpu(fn, *args):
    """(wall seconds, processor seconds of this process, result)."""
    cpu = time.process_time()
    seconds, out = timed(fn, *args)
    return seconds, time.process_time() - cpu, out


def main():
    if sys.argv[1:2] == ["--set-side"]:
        return set_side(sys.argv[2])
    if sys.argv[1:2] == ["--dist-side"]:
        return distribution_side(sys.argv[2])
    if sys.argv[1:] == ["distribution"]:
        sys.exit(0 if run_distribution() else "our flags differ from the rule's")
    failed = False
    for label, c, payload, reference in [range_case(), distribution_case(False),
                                         distribution_case(True), catnum_case(False),
                                         catnum_case(True)]:
        ours_result = payload[["scoring_id"]].copy()
        ours_result[c.id] = 0
        ref_result = ours_result.copy()
        ours_time, ours_info = min((timed(c._check_violations, payload, ours_result)
                                    for _ in range(2)), key=lambda t: t[0])
        ref_time, ref_info = timed(reference, c, payload, ref_result)
        same = ours_info == ref_info and ours_result.equals(ref_result)
        flagged = int(ours_result[c.id].sum())
        print("{:<62} ours {:8.3f} s  reference {:8.3f} s  ratio {:7.1f}x  flagged {:>6}  {}".format(
            label + ", the kind's own [_check_violations]", ours_time, ref_time, ref_time / ours_time, flagged,
            "identical" if same else "DIFFERENT"), flush=True)
        failed = failed or not same
    failed = not run_set() or failed
    failed = not run_distribution() or failed
    if failed:
        sys.exit("our flags differ from the reference")


if __name__ == "__main__":
    main()
