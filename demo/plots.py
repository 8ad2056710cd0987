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
    """Horizontal bars: the share of payload rows each constraint flags."""
    rates = rates.iloc[::-1]  # largest at the top
    labels = ["{}\n{}".format(c, k.replace("_constraint", "").replace("_", " "))
              for c, k in zip(rates["columns"], rates["constraint"])]
    fig, ax = plt.subplots(figsize=(9, 0.42 * len(rates) + 1.5))
    bars = ax.barh(range(len(rates)), rates["violation_rate"] * 100, color="#c0504d")
    ax.set_yticks(range(len(rates)), labels, fontsize=8)
    ax.set_xlabel("payload rows violating the constraint (%)")
    ax.set_ylabel("constraint (columns, kind)")
    ax.set_title("Violation rate per constraint on the drifted payload")
    ax.bar_label(bars, fmt="%.1f%%", fontsize=8, padding=2)
    ax.set_xlim(0, max(5.0, float(rates["violation_rate"].max()) * 118))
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


def group_distribution(rows, attribute, path, protected="age", sides=None):
    """Grouped bars: the share of each group's rows per value of one
    correlated attribute, from the batch distribution rows."""
    groups, values, shares = [], [], {}
    for row in rows:
        if row[2] != attribute:
            continue
        group = "{} {}".format(protected, _text(row[1]))
        side = (sides or {}).get(tuple(row[1]) if isinstance(row[1], list) else row[1])
        if side:
            group += " ({})".format(side)
        value = _text(row[3])
        if group not in groups:
            groups.append(group)
        if value not in values:
            values.append(value)
        shares[group, value] = row[6]
    values.sort(key=_sort_key)
    width = 0.8 / max(1, len(groups))
    fig, ax = plt.subplots(figsize=(max(6, 0.9 * len(values) + 2), 4.5))
    for i, group in enumerate(groups):
        xs = [j + (i - (len(groups) - 1) / 2) * width for j in range(len(values))]
        ax.bar(xs, [shares.get((group, v), 0) for v in values], width, label=group)
    ax.set_xticks(range(len(values)), values, rotation=30, ha="right")
    ax.set_xlabel("{} (values and ranges of each group's mapping)".format(attribute))
    ax.set_ylabel("rows of the group (%)")
    ax.set_title("Distribution of '{}' in the {} groups (training data)".format(attribute,
                                                                              protected))
    ax.legend(title="protected group")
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


