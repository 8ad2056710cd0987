"""Explanation configuration and training statistics (stand-in).

`ExplainConfig` is one plain object per explanation request; every attribute
the explainers read is set by the constructor from keyword arguments.
`TrainingStats` holds the statistics of the model's training data, indexed by
the feature's position in `feature_columns`.

Choices made here:
- Defaults: structured input, binary problem, both explanation types, columns
  "prediction" and "probability", 10 features shown, 5000 perturbations, lime
  settings discretize_continuous=True, discretizer "quartile",
  sample_around_instance=False, kernel and kernel_width None, feature selection
  `LimeFeatureSelection.AUTO`; both single-feature switches True.
- `features` / `categorical_features` are new lists with the same names and
  order as `feature_columns` / `categorical_columns`; `numeric_features` are the
  feature columns that are not categorical, in configuration order;
  `features_indexes` maps each feature name to its position. `features_schema`
  maps a feature name to {"type": <type text>} (empty mapping by default).
- `feature_columns` and `categorical_columns` are lists of names (or other
  iterables of them); one text in their place is refused, naming the argument,
  and so is a feature named twice in `feature_columns` (here and in
  `TrainingStats.from_frame`). A text given for one of the True/False switches
  is refused ('False' is a true text).
- `TrainingStats.from_frame` reads a pandas frame (a Spark frame is refused,
  naming toPandas()), in which each feature and the label column appears once
  and each feature holds at least one value (refused otherwise, naming it).
  As the library's entry points read pandas columns, a numeric feature holding
  dates, durations, what is no number (complex numbers, lists, intervals, ...:
  the library's own refusal, `column_forms.require_number_values`) or
  infinite numbers, and a categorical feature mixing numbers and texts, are
  refused before any statistic, naming the column and the cast or fix.
- `TrainingStats` keeps every statistic as an instance attribute (so
  `vars(stats)` lists them): `categorical_counts` {position: {category: count}}
  in first-seen order, `base_values` {position: value} (numeric: the median;
  categorical: the most frequent category), `stds` (categorical: 0.0), `mins`
  and `maxs` (numeric positions only), `cat_cols_encoding_map` {position: sorted
  list of categories} (sorted, so a category's code from a fitted LabelEncoder
  is its index there, which is how lime names it), `cat_col_indexes`,
  `class_labels` and `feature_count`.
- `get_lime_stats()` returns a new dictionary in the form lime's tabular
  explainer takes as `training_data_stats`: per position "feature_values" and
  "feature_frequencies" (categorical: codes 0..k-1 and their counts; numeric:
  quartile bin indexes and their counts), per numeric position "bins" (the
  quartile borders) and per-bin "means", "stds" (+1e-11, as lime does),
  "mins" and "maxs".
- `get_cem_stats()` returns a new dictionary of numbers: "base_values" and
  "stds" one-dimensional float arrays over all positions, "mins" and "maxs"
  arrays of shape (1, number of features), and "categorical_counts", the
  statistics' own mapping (not a copy, so categories added to it show through).
  A categorical position carries numbers there too: base value the code of its
  most frequent category, std 0.0, min 0.0 and max k-1.
"""
from collections import Counter
from collections.abc import Hashable

import numpy as np
import pandas as pd

from zerin_halvo_utils import column_forms
from zerin_halvo_utils.explainability.entity.constants import (
    ExplanationType, InputDataType, LimeFeatureSelection, ProblemType)
from zerin_halvo_utils.standin_messages import (
    column_list_rule, require_each_column_once, shown, text_flag_refusal)


def _close_name(name, names):
    """" (did you mean 'income'?)" for a name close to one of `names`, else
    "": the library's one rule."""
    return column_forms.close_name_hint(name, list(names))


def _refuse_missing(arg, missing, available, where):
    if missing:
        raise KeyError("{} names columns that are not in {}: {}".format(
            arg, where, ", ".join(shown(n) + _close_name(n, available) for n in missing)))


def _require_pandas_frame(df):
    """The training data as a pandas DataFrame; a Spark frame (or anything
    else) is refused, saying how to get one."""
    if isinstance(df, pd.DataFrame):
        return
    kind = "{}.{}".format(type(df).__module__, type(df).__qualname__)
    if type(df).__module__.startswith("pyspark."):
        raise TypeError(
            "TrainingStats.from_frame reads a pandas DataFrame of the training data, not the "
            "Spark frame {}: convert it with df.toPandas() (or the pandas frame of a sample "
            "of it, df.sample(fraction=...).toPandas())".format(kind))
    raise TypeError("TrainingStats.from_frame reads a pandas DataFrame of the training data, "
                    "not {}".format(kind))


def _require_single_columns(df, names):
    """Each named column is in the frame once: a repeated column would give
    two columns where the statistics read one."""
    counts = Counter(df.columns)
    repeated = ["{} ({} times)".format(shown(n), counts[n]) for n in dict.fromkeys(names)
                if counts.get(n, 0) > 1]
    if repeated:
        raise ValueError("the training frame repeats the column(s) {}: keep one column of "
                         "each name (df.loc[:, ~df.columns.duplicated()]) or rename the "
                         "copies".format(", ".join(repeated)))


def _require_frame_columns(df, feature_columns, categorical_columns, label_column):
    """The training frame holds every feature and the label, each once; the
    categorical columns are among the features."""
    present = set(df.columns)
    _refuse_missing("feature_columns", [n for n in feature_columns if n not in present],
                    list(df.columns), "the training frame")
    if label_column is not None and label_column not in present:
        _refuse_missing("label_column", [label_column], list(df.columns), "the training frame")
    features = list(feature_columns)
    _refuse_missing("categorical_columns",
                    [n for n in categorical_columns or () if n not in features],
                    features, "feature_columns")
    _require_single_columns(df, features + ([] if label_column is None else [label_column]))


def _listed_form(text):
    """The list a single text most likely stands for: its names split at the
    commas, blanks around them dropped ("age, income" is ['age', 'income']);
    an example when it names none."""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "backslashreplace")
    return [name.strip() for name in text.split(",") if name.strip()] or ["age", "income"]


def _require_name_list(arg, names, optional=False):
    """A list of column names: one text in its place would be read letter by
    letter, and is refused saying how to write it."""
    if isinstance(names, (str, bytes)):
        raise TypeError("{}, one text per column, as in {}; got {} {}".format(
            column_list_rule(arg), shown(_listed_form(names)), type(names).__name__, shown(names)))
    if names is None and not optional:
        raise TypeError("{}; got None".format(column_list_rule(arg)))


def _require_flag(name, value):
    """A True/False switch: a text would be taken by its truth value ('False'
    is true), so it is refused."""
    if isinstance(value, str):
        raise text_flag_refusal(name, value)


def _require_values(name, column, rows):
    if rows == 0:
        raise ValueError("the training frame has no rows: the statistics of feature column {} "
                         "need at least one value; give the frame its training rows".format(shown(name)))
    if column.empty:
        raise ValueError("feature column {} has no value in the training frame (every row "
                         "is missing it): the statistics need at least one; fill it or leave "
                         "it out of feature_columns".format(shown(name)))


def _held(column):
    """What a column holds, read by the library's own rule (one rule for
    every entry point, so a dtype it learns is learned here too)."""
    return column_forms.held(column)


_NUMBERS = ("int64", "float64", "other numbers", "held numbers")


def _is_number(value):
    """Whether a value takes part in arithmetic as a number (Python's own
    test: it converts to an int or a float, or is complex)."""
    kind = type(value)
    return (isinstance(value, complex) or hasattr(kind, "__index__")
            or hasattr(kind, "__int__") or hasattr(kind, "__float__"))


def _mixed_example(column):
    """The first number and the first text of a column, in words."""
    number = text = None
    for position, value in enumerate(column):
        if isinstance(value, (str, bytes)):
            text = (position, value) if text is None else text
        elif (number is None and not isinstance(value, bool) and _is_number(value)
              and not pd.isna(value)):
            number = (position, value)
        if number is not None and text is not None:
            break
    if number is None or text is None:
        return ""
    first, second = sorted([number, text], key=lambda pair: pair[0])
    return " ({} at position {} and {} at position {})".format(
        shown(first[1]), first[0], shown(second[1]), second[0])


def _refuse_column(error, subject, name, column, problem, fix):
    raise error("{} column {} ({}) {}: {}".format(subject, shown(name), column.dtype, problem, fix))


def _unhashable_example(column):
    """The first value of a column that cannot be a category (a list, a
    dict, a set: no hash), in words, or ""."""
    for position, value in enumerate(column):
        if not isinstance(value, Hashable):
            return "{} ({}) at position {}".format(shown(value), type(value).__name__, position)
    return ""


def _require_sortable_categories(name, column):
    """A categorical feature's categories are sorted: numbers and texts mixed,
    and values that cannot be categories at all (lists, dicts, sets), are
    refused naming the column and the cast."""
    held = _held(column)
    fix = "make them all texts first: " + column_forms.text_cast_hint("df", name, column)
    if held == "mixed":
        _refuse_column(TypeError, "categorical feature", name, column,
                       "holds numbers and texts mixed{}, which the statistics cannot sort into a "
                       "category list".format(_mixed_example(column)), fix)
    example = _unhashable_example(column) if held == "other" else ""
    if example:
        _refuse_column(TypeError, "categorical feature", name, column,
                       "holds values that cannot be categories ({}), which the statistics "
                       "cannot sort into a category list".format(example), fix)


def _require_finite_numbers(name, column):
    """A numeric feature holds numbers: texts, dates, durations and infinite
    numbers are refused naming the column and the fix, as the other entry
    points refuse them."""
    for position, value in enumerate(column.to_numpy(dtype=object)):
        if isinstance(value, (str, bytes)):
            raise ValueError("feature column {} holds text ({} at position {}) but is not among "
                             "categorical_columns: list it there, or convert it to "
                             "numbers".format(shown(name), shown(value), position))
    held = _held(column)
    if held in ("dates", "dates with a time zone", "durations"):
        _refuse_column(TypeError, "feature", name, column,
                       "holds {}, which the statistics cannot learn from".format(held),
                       "convert it to numbers (for instance the seconds or days since a "
                       "reference date), or leave it out of feature_columns")
    # What is no number (complex numbers, lists, intervals, ...), refused by
    # the library's own rule, as the drift model refuses it.
    column_forms.require_number_values(
        "feature", "df", name, column, "the statistics are taken of the numbers of a feature "
        "that categorical_columns does not list")
    if held not in _NUMBERS:
        return
    try:
        values = column.to_numpy(dtype=float, na_value=np.nan)
    except (TypeError, ValueError):
        return  # told by the caller's conversion, naming the value
    infinite = np.flatnonzero(np.isinf(values))
    if len(infinite):
        at = int(infinite[0])
        _refuse_column(ValueError, "feature", name, column,
                       "holds {} at position {}, which the statistics cannot learn from".format(
                           "inf" if values[at] > 0 else "-inf", at),
                       "replace the infinite values with numbers, or with missing values "
                       "(missing values are left out of every statistic): df[{0}] = "
                       "df[{0}].replace([numpy.inf, -numpy.inf], numpy.nan)".format(shown(name)))


class TrainingStats:
    """Statistics of a model's training data, indexed by feature position.

    Build it from a pandas training frame with `from_frame`; the constructor
    takes statistics already computed. A feature's position is its index in
    the explanation configuration's `feature_columns`. Every parameter is
    kept as the instance attribute of the same name (``vars(stats)`` lists
    them).

    Parameters
    ----------
    feature_count : int
        The number of features.
    categorical_counts : dict, default=None
        {position: {category: count}} of the categorical features, in
        first-seen order; None for {}.
    base_values : dict, default=None
        {position: value}: numeric features' median, categorical features'
        most frequent category; None for {}.
    stds : dict, default=None
        {position: standard deviation} (categorical: 0.0); None for {}.
    mins : dict, default=None
        {position: minimum} of the numeric features; None for {}.
    maxs : dict, default=None
        {position: maximum} of the numeric features; None for {}.
    cat_cols_encoding_map : dict, default=None
        {position: sorted list of categories}: a category's code is its index
        there; None for {}.
    cat_col_indexes : list of int, default=None
        The positions of the categorical features; None for the sorted keys
        of `categorical_counts`.
    class_labels : list, default=None
        The training class labels; None for [].
    lime_stats : dict, default=None
        The statistics in the form lime's tabular explainer takes as
        `training_data_stats` (see `get_lime_stats`).
    """

    def __init__(self, feature_count, categorical_counts=None, base_values=None, stds=None,
                 mins=None, maxs=None, cat_cols_encoding_map=None, cat_col_indexes=None,
                 class_labels=None, lime_stats=None):
        self.feature_count = feature_count
        self.base_values = {} if base_values is None else base_values
        self.stds = {} if stds is None else stds
        self.maxs = {} if maxs is None else maxs
        self.mins = {} if mins is None else mins
        self.categorical_counts = {} if categorical_counts is None else categorical_counts
        self.cat_cols_encoding_map = ({} if cat_cols_encoding_map is None
                                      else cat_cols_encoding_map)
        self.cat_col_indexes = (sorted(self.categorical_counts) if cat_col_indexes is None
                                else cat_col_indexes)
        self.class_labels = [] if class_labels is None else class_labels
        self.lime_stats = lime_stats

    @classmethod
    def from_frame(cls, df, feature_columns, categorical_columns=(), label_column=None,
                   class_labels=None):
        """Compute the statistics of a pandas training frame.

        Missing values are left out of every statistic. Numeric features get
        their median, standard deviation, minimum, maximum and lime's quartile
        statistics; categorical features their category counts, most frequent
        category and sorted category list.

        Parameters
        ----------
        df : pandas.DataFrame
            The training rows, each feature and the label column in it once;
            each feature holds at least one value. A Spark frame is refused:
            convert it, or a sample of it, with ``toPandas()``.
        feature_columns : list of str
            The feature columns, in the explanation configuration's order.
        categorical_columns : list of str, default=()
            The categorical features, among `feature_columns`.
        label_column : str, default=None
            The label column; its sorted distinct values become
            `class_labels` when those are not given.
        class_labels : list, default=None
            The training class labels.

        Returns
        -------
        TrainingStats
            A new instance of `cls`.

        Raises
        ------
        TypeError
            When `df` is not a pandas DataFrame, `feature_columns` or
            `categorical_columns` is one text (str or bytes), or
            `feature_columns` is None; when a numeric feature holds dates or
            durations, or a categorical feature holds numbers and texts mixed
            (its categories are sorted), each named with the cast before any
            statistic is computed.
        KeyError
            When a feature or the label is not a column of `df`, or a
            categorical column is not among `feature_columns`.
        ValueError
            When `feature_columns` names a feature more than once, a named
            column appears more than once in `df`, a feature has no value, a
            numeric feature holds values that are not numbers, or an infinite
            number (named with the fix, before any statistic is computed).
        """
        _require_pandas_frame(df)
        _require_name_list("feature_columns", feature_columns)
        _require_name_list("categorical_columns", categorical_columns, optional=True)
        feature_columns = list(feature_columns)
        require_each_column_once(feature_columns, "feature_columns")
        _require_frame_columns(df, feature_columns, categorical_columns, label_column)
        categorical = set(categorical_columns or ())
        counts, base, stds, mins, maxs, encoding = {}, {}, {}, {}, {}, {}
        lime = {k: {} for k in ("means", "mins", "maxs", "stds", "feature_values",
                                "feature_frequencies", "bins")}
        for pos, name in enumerate(feature_columns):
            if name in categorical:
                _require_sortable_categories(name, df[name])
            else:
                _require_finite_numbers(name, df[name])
        for pos, name in enumerate(feature_columns):
            # the column as the library reads it (pyarrow-backed, sparse; a
            # float32 as the float64 of the numbers it writes)
            col = column_forms.plain_form(column_forms.written_form(df[name])).dropna()
            _require_values(name, col, len(df))
            if name in categorical:
                cnt = dict(Counter(col.tolist()))
                counts[pos] = cnt
                base[pos] = max(cnt, key=cnt.get)
                stds[pos] = 0.0
                cats = sorted(cnt)
                encoding[pos] = cats
                lime["feature_values"][pos] = list(range(len(cats)))
                lime["feature_frequencies"][pos] = [cnt[c] for c in cats]
                continue
            try:
                values = col.to_numpy(dtype=float)
            except (TypeError, ValueError) as exc:
                raise ValueError(
                    "feature column {} holds values that are not numbers but is not among "
                    "categorical_columns: list it there, or convert it to numbers".format(
                        shown(name))) from exc
            base[pos] = float(np.median(values))
            stds[pos] = float(np.std(values))
            mins[pos] = float(values.min())
            maxs[pos] = float(values.max())
            borders = np.unique(np.percentile(values, [25, 50, 75]))
            bins = np.searchsorted(borders, values)
            lime["bins"][pos] = borders.tolist()
            n_bins = len(borders) + 1
            lime["feature_values"][pos] = list(range(n_bins))
            lime["feature_frequencies"][pos] = [int((bins == b).sum()) for b in range(n_bins)]
            sel = [values[bins == b] for b in range(n_bins)]
            lime["means"][pos] = [float(s.mean()) if len(s) else 0.0 for s in sel]
            lime["stds"][pos] = [(float(s.std()) if len(s) else 0.0) + 1e-11 for s in sel]
            lime["mins"][pos] = [float(values.min())] + borders.tolist()
            lime["maxs"][pos] = borders.tolist() + [float(values.max())]
        if class_labels is None and label_column is not None:
            class_labels = sorted(df[label_column].dropna().unique().tolist())
        return cls(len(feature_columns), categorical_counts=counts, base_values=base,
                   stds=stds, mins=mins, maxs=maxs, cat_cols_encoding_map=encoding,
                   class_labels=class_labels, lime_stats=lime)

    def get_lime_stats(self):
        """The statistics in the form lime's tabular explainer takes.

        Returns
        -------
        dict
            A new dictionary for lime's ``training_data_stats``: per position
            "feature_values" and "feature_frequencies" (categorical: codes
            0..k-1 and their counts; numeric: quartile bin indexes and their
            counts), per numeric position "bins" (the quartile borders) and
            per-bin "means", "stds", "mins" and "maxs". Empty when the
            instance has no lime statistics.
        """
        stats = self.lime_stats or {}
        return {k: dict(v) for k, v in stats.items()}

    def get_cem_stats(self):
        """The statistics as the contrastive explainer reads them.

        A categorical position carries numbers too: base value the code of its
        most frequent category, std 0.0, min 0.0 and max k-1.

        Returns
        -------
        dict
            A new dictionary: "base_values" and "stds" (float arrays over all
            positions), "mins" and "maxs" (arrays of shape (1, number of
            features)) and "categorical_counts" (the instance's own mapping,
            not a copy).
        """
        n = self.feature_count
        base = np.zeros(n)
        stds = np.zeros(n)
        mins = np.zeros((1, n))
        maxs = np.zeros((1, n))
        for pos in range(n):
            if pos in self.categorical_counts:
                cats = self.cat_cols_encoding_map.get(pos) or sorted(self.categorical_counts[pos])
                top = self.base_values.get(pos)
                base[pos] = cats.index(top) if top in cats else 0
                maxs[0, pos] = len(cats) - 1
                continue
            base[pos] = self.base_values.get(pos, 0.0)
            stds[pos] = self.stds.get(pos, 0.0)
            mins[0, pos] = self.mins.get(pos, 0.0)
            maxs[0, pos] = self.maxs.get(pos, 0.0)
        return {"base_values": base, "stds": stds, "mins": mins, "maxs": maxs,
                "categorical_counts": self.categorical_counts}


class ExplainConfig:
    """The configuration of one explanation request.

    Every attribute the explainers read is set by the constructor; the
    explainers keep the same object and read it whenever they work. Every
    parameter is kept as the attribute of the same name.

    Parameters
    ----------
    feature_columns : list of str
        The model's feature columns; a feature's position here indexes the
        training statistics.
    categorical_columns : list of str, default=None
        The categorical features; None for [].
    problem_type : ProblemType, default=ProblemType.BINARY
        The kind of model: binary or multi-class classification, or
        regression.
    input_data_type : InputDataType, default=InputDataType.STRUCTURED
        The kind of input; the tabular explainers serve structured input.
    explanation_types : list of ExplanationType, default=None
        The explanations asked for; None for LIME and contrastive.
    prediction_column : str, default="prediction"
        The rows' column of the model's prediction.
    probability_column : str, default="probability"
        The rows' column of the list of class probabilities.
    training_stats : TrainingStats, default=None
        The statistics of the training data; both explainers need them.
    features_count : int, default=10
        How many features a LIME explanation shows.
    perturbations_count : int, default=5000
        lime's number of perturbations of a row.
    discretize_continuous : bool, default=True
        lime setting: whether numeric features are discretised.
    discretizer : str, default="quartile"
        lime setting, passed on.
    sample_around_instance : bool, default=False
        lime setting, passed on.
    kernel : callable, default=None
        lime setting, passed on.
    kernel_width : float, default=None
        lime setting, passed on.
    feature_selection : LimeFeatureSelection, default=LimeFeatureSelection.AUTO
        lime's feature selection; its `value` is passed on.
    meta_fields : list of str, default=None
        Columns of the rows that the contrastive explainer hands to the
        scoring function after the features.
    controllable_features : list of str, default=None
        The features a contrastive explanation may change; None for all.
    features_schema : dict, default=None
        {feature: {"type": type text}}; a controllable numeric feature of an
        integer type gets whole values. None for {}.
    single_feature_pn_default : bool, default=True
        Whether the single-feature pertinent negative is tried before the
        search engine's.
    enable_single_feature_pn : bool, default=True
        Whether the single-feature pertinent negative is computed at all.

    Attributes
    ----------
    features : list of str
        A new list of `feature_columns`.
    categorical_features : list of str
        A new list of `categorical_columns`.
    numeric_features : list of str
        The feature columns that are not categorical, in order.
    features_indexes : dict
        {feature: position}.

    Raises
    ------
    TypeError
        When `feature_columns` or `categorical_columns` is one text (str or
        bytes), `feature_columns` is None, or one of the four True/False
        switches (`discretize_continuous`, `sample_around_instance`,
        `single_feature_pn_default`, `enable_single_feature_pn`) is given as
        a text.
    ValueError
        When `feature_columns` names a feature more than once.
    """

    def __init__(self, feature_columns, categorical_columns=None,
                 problem_type=ProblemType.BINARY, input_data_type=InputDataType.STRUCTURED,
                 explanation_types=None, prediction_column="prediction",
                 probability_column="probability", training_stats=None, features_count=10,
                 perturbations_count=5000, discretize_continuous=True, discretizer="quartile",
                 sample_around_instance=False, kernel=None, kernel_width=None,
                 feature_selection=LimeFeatureSelection.AUTO, meta_fields=None,
                 controllable_features=None, features_schema=None,
                 single_feature_pn_default=True, enable_single_feature_pn=True):
        _require_name_list("feature_columns", feature_columns)
        _require_name_list("categorical_columns", categorical_columns, optional=True)
        for name, value in (("discretize_continuous", discretize_continuous),
                            ("sample_around_instance", sample_around_instance),
                            ("single_feature_pn_default", single_feature_pn_default),
                            ("enable_single_feature_pn", enable_single_feature_pn)):
            _require_flag(name, value)
        self.input_data_type = input_data_type
        self.problem_type = problem_type
        self.explanation_types = ([ExplanationType.LIME, ExplanationType.CONTRASTIVE]
                                  if explanation_types is None else explanation_types)
        self.feature_columns = feature_columns
        self.categorical_columns = [] if categorical_columns is None else categorical_columns
        self.features = list(feature_columns)
        require_each_column_once(self.features, "feature_columns")
        self.categorical_features = list(self.categorical_columns)
        self.numeric_features = [f for f in feature_columns if f not in self.categorical_columns]
        self.features_indexes = {f: i for i, f in enumerate(feature_columns)}
        self.features_schema = {} if features_schema is None else features_schema
        self.prediction_column = prediction_column
        self.probability_column = probability_column
        self.meta_fields = meta_fields
        self.training_stats = training_stats
        self.features_count = features_count
        self.perturbations_count = perturbations_count
        self.discretize_continuous = discretize_continuous
        self.discretizer = discretizer
        self.sample_around_instance = sample_around_instance
        self.kernel = kernel
        self.kernel_width = kernel_width
        self.feature_selection = feature_selection
        self.controllable_features = controllable_features
        self.single_feature_pn_default = single_feature_pn_default
        self.enable_single_feature_pn = enable_single_feature_pn
