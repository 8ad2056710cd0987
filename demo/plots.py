"""The demo's pictures (matplotlib, no display needed)."""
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


def lime_weights(conditions, weights, prediction, path, title_row=""):
    """Bars of one row's LIME weights, one per condition on the row; positive
    weights speak for the prediction."""
    conditions, weights = list(conditions)[::-1], list(weights)[::-1]
    fig, ax = plt.subplots(figsize=(8, 0.5 * len(weights) + 1.8))
    colors = ["#4f81bd" if w >= 0 else "#c0504d" for w in weights]
    bars = ax.barh(range(len(weights)), weights, color=colors)
    ax.bar_label(bars, fmt="%+.3f", fontsize=8, padding=2)
    ax.set_yticks(range(len(weights)), conditions, fontsize=9)
    ax.axvline(0, color="black", linewidth=0.8)
    low, high = min(0.0, min(weights)), max(0.0, max(weights))
    margin = 0.2 * (high - low or 1.0)
    ax.set_xlim(low - (margin if low < 0 else 0), high + margin)
    ax.set_xlabel("LIME weight (blue: towards {!r}, red: away from it)".format(prediction))
    ax.set_ylabel("condition on the row's features")
    ax.set_title("Why the model predicts {!r}{}".format(prediction, title_row))
    ax.grid(axis="x", alpha=0.3)
    return _save(fig, path)


def favourable_rates(rows, attribute, path, favourable, protected="age"):
    """Grouped bars: each protected group's favourable-outcome rate on the same
    bins of one correlated attribute (rows: (group, side, bin, favourable
    rows, rows)); each bar is labelled with the group's rows in the bin."""
    groups, bins = [], []
    for group, side, bin_text, _, _ in rows:
        label = "{} ({})".format(group, side)
        if label not in groups:
            groups.append(label)
        if bin_text not in bins:
            bins.append(bin_text)
    cells = {("{} ({})".format(g, s), b): (f, t) for g, s, b, f, t in rows}
    width = 0.8 / max(1, len(groups))
    fig, ax = plt.subplots(figsize=(max(6, 1.1 * len(bins) + 2), 4.8))
    for i, group in enumerate(groups):
        xs = [j + (i - (len(groups) - 1) / 2) * width for j in range(len(bins))]
        counts = [cells.get((group, b), (0, 0)) for b in bins]
        heights = [100.0 * f / t if t else 0.0 for f, t in counts]
        bars = ax.bar(xs, heights, width, label=group)
        ax.bar_label(bars, labels=["n={}".format(t) if t else "" for _, t in counts],
                     fontsize=7, padding=2)
    ax.set_xticks(range(len(bins)), bins, rotation=30, ha="right")
    ax.set_ylim(0, 110)
    ax.set_xlabel("{} (the same bins for both groups)".format(attribute))
    ax.set_ylabel("rows with the favourable outcome {!r} (%)".format(favourable))
    ax.set_title("Favourable-outcome rate per {} group and '{}' bin (training data)".format(
        protected, attribute))
    ax.legend(title="protected group", fontsize=8)
    ax.grid(axis="y", alpha=0.3)
    return _save(fig, path)


def _text(value):
    if isinstance(value, (list, tuple)) and len(value) == 2:
        if value[0] == value[1]:
            return "{:g}".format(value[0])
        return "{:g}-{:g}".format(*value)
    return str(value)


def _sort_key(text):
    try:
        return (0, float(text.split("-")[0]), text)
    except ValueError:
        return (1, 0.0, text)


