"""The demo's pictures (matplotlib, no display needed)."""
import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)


def _save(fig, path):
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return path


def violation_rates(rates, path):
    """Paired horizontal bars: the share of payload rows each constraint flags
    on clean rows (drawn from the training data, no drift) and on the drifted
    payload, so that a check's rate on clean rows is seen beside its rate on
    drift."""
    rates = rates.iloc[::-1]  # largest drifted rate at the top
    labels = ["{}\n{}".format(c, k.replace("_constraint", "").replace("_", " "))
              for c, k in zip(rates["columns"], rates["constraint"])]
    fig, ax = plt.subplots(figsize=(9, 0.55 * len(rates) + 1.8))
    ys = list(range(len(rates)))
    height = 0.4
    clean = ax.barh([y - height / 2 for y in ys], rates["clean_rate"] * 100, height,
                    color="#9bbb59", label="clean payload rows")
    drifted = ax.barh([y + height / 2 for y in ys], rates["drifted_rate"] * 100, height,
                      color="#c0504d", label="drifted payload rows")
    ax.set_yticks(ys, labels, fontsize=8)
    ax.set_xlabel("payload rows violating the constraint (%)")
    ax.set_ylabel("constraint (columns, kind)")
    ax.set_title("Violation rate per constraint: clean rows beside drifted rows")
    for bars in (clean, drifted):
        ax.bar_label(bars, fmt="%.1f%%", fontsize=7, padding=2)
    top = max(float(rates["clean_rate"].max()), float(rates["drifted_rate"].max()))
    ax.set_xlim(0, max(5.0, top * 118))
    ax.legend(loc="lower right", fontsize=8)
    ax.grid(axis="x", alpha=0.3)
    return _save(fig, path)


def lime_weights(explained, path):
    """One panel per explained row, stacked: the bars of the row's LIME
    weights, one per condition on the row (positive weights speak for the
    prediction), above the row's baseline, the predicted class with its
    probability and the row's values. `explained` holds a dict per row:
    "title", "prediction", "probability", "values" ({feature: value}) and
    either "conditions" and "weights" or "error" (the text of a row LIME
    could not explain)."""
    return _save(lime_figure(explained), path)


def lime_figure(explained):
    """The figure of lime_weights, not yet saved."""
    explained = list(explained)
    heights = [max(len(e.get("weights") or []), 1) * 0.45 + 1.9 for e in explained]
    fig, axes = plt.subplots(len(explained), 1, squeeze=False,
                             figsize=(9, sum(heights) + 0.6),
                             gridspec_kw={"height_ratios": heights})
    for ax, row in zip(axes[:, 0], explained):
        _lime_panel(ax, row)
    return fig


def _lime_panel(ax, row):
    baseline = "predicted {!r} with probability {:.2f}".format(row["prediction"],
                                                               row["probability"])
    values = ", ".join("{}={}".format(k, _value(v)) for k, v in row["values"].items())
    ax.set_title("{}, LIME weights: {}\n{}".format(row["title"], baseline, "row: " + values),
                 fontsize=8, loc="left")
    if "error" in row:
        ax.text(0.5, 0.5, "not explained: " + row["error"], transform=ax.transAxes,
                ha="center", va="center", fontsize=8, wrap=True)
        ax.set_xticks([])
        ax.set_yticks([])
        return
    conditions, weights = list(row["conditions"])[::-1], list(row["weights"])[::-1]
    colors = ["#4f81bd" if w >= 0 else "#c0504d" for w in weights]
    bars = ax.barh(range(len(weights)), weights, color=colors)
    ax.bar_label(bars, fmt="%+.3f", fontsize=7, padding=2)
    ax.set_yticks(range(len(weights)), conditions, fontsize=8)
    ax.axvline(0, color="black", linewidth=0.8)
    low, high = min([0.0] + weights), max([0.0] + weights)
    margin = 0.25 * (high - low or 1.0)
    ax.set_xlim(low - (margin if low < 0 else 0), high + margin)
    ax.tick_params(axis="x", labelsize=7)
    ax.set_xlabel("weight (blue: towards {!r}, red: away from it)".format(row["prediction"]),
                  fontsize=7)
    ax.grid(axis="x", alpha=0.3)


def _value(value):
    if isinstance(value, float):
        return "{:g}".format(value)
    return str(value)


def wilson_interval(favourable, total, z=1.96):
    """The 95% Wilson score interval of the rate favourable/total, as
    (low, high) fractions; (0, 1) for no rows."""
    if not total:
        return 0.0, 1.0
    rate = favourable / total
    centre = rate + z * z / (2 * total)
    spread = z * math.sqrt(rate * (1 - rate) / total + z * z / (4 * total * total))
    scale = 1 + z * z / total
    return max(0.0, (centre - spread) / scale), min(1.0, (centre + spread) / scale)


FEW_ROWS = 30  # a bar of fewer rows is drawn faint: its rate says little


def favourable_rates(rows, attribute, path, favourable, protected="age"):
    """Grouped bars: each protected group's favourable-outcome rate on the same
    bins of one correlated attribute (rows: (group, side, bin, favourable
    rows, rows)). Each bar is labelled with its rows (n) and carries the 95%
    interval of its rate, so a bar of 5 rows is not read like one of 1,000;
    bars of fewer than FEW_ROWS rows are drawn faint and hatched."""
    return _save(favourable_figure(rows, attribute, favourable, protected), path)


def favourable_figure(rows, attribute, favourable, protected="age"):
    """The figure of favourable_rates, not yet saved."""
    groups, bins = [], []
    for group, side, bin_text, _, _ in rows:
        label = "{} ({})".format(group, side)
        if label not in groups:
            groups.append(label)
        if bin_text not in bins:
            bins.append(bin_text)
    cells = {("{} ({})".format(g, s), b): (f, t) for g, s, b, f, t in rows}
    width = 0.8 / max(1, len(groups))
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    fig, ax = plt.subplots(figsize=(max(6, 1.2 * len(bins) + 2), 5.2))
    for i, group in enumerate(groups):
        xs = [j + (i - (len(groups) - 1) / 2) * width for j in range(len(bins))]
        counts = [cells.get((group, b), (0, 0)) for b in bins]
        drawn = [(x, f, t) for x, (f, t) in zip(xs, counts) if t]
        heights = [100.0 * f / t for _, f, t in drawn]
        intervals = [wilson_interval(f, t) for _, f, t in drawn]
        colour = colours[i % len(colours)]
        bars = ax.bar([x for x, _, _ in drawn], heights, width, label=group, color=colour,
                      yerr=[[h - 100.0 * low for h, (low, _) in zip(heights, intervals)],
                            [100.0 * high - h for h, (_, high) in zip(heights, intervals)]],
                      capsize=3, error_kw={"elinewidth": 0.9})
        for bar, (_, _, total) in zip(bars, drawn):
            if total < FEW_ROWS:
                bar.set_alpha(0.35)
                bar.set_hatch("//")
        # n above each whisker; an empty cell says n=0 on the axis
        tops = {x: 100.0 * high for (x, _, _), (_, high) in zip(drawn, intervals)}
        for x, (_, total) in zip(xs, counts):
            ax.annotate("n={:,}".format(total), (x, tops.get(x, 0.0)), xytext=(0, 2),
                        textcoords="offset points", ha="center", va="bottom", fontsize=7,
                        rotation=90 if len(groups) * len(bins) > 20 else 0)
    ax.set_xticks(range(len(bins)), bins, rotation=30, ha="right")
    ax.set_ylim(0, 125)
    ax.set_yticks(range(0, 101, 20))
    ax.set_xlabel("{} (the same bins for both groups)".format(attribute))
    ax.set_ylabel("rows with the favourable outcome {!r} (%)".format(favourable))
    ax.set_title("Favourable-outcome rate per {} group and '{}' bin (training data)\n"
                 "n: the group's rows in the bin; whiskers: 95% interval; faint: n < {}".format(
                     protected, attribute, FEW_ROWS), fontsize=10)
    ax.legend(title="protected group", fontsize=8, loc="upper right")
    ax.grid(axis="y", alpha=0.3)
    return fig
