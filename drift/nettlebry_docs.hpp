// Docstrings of zerin_halvo_utils.drift.nettlebry.
#pragma once

#include "python/doc_text.hpp"

namespace docs {

using zh::join;

// A raw string literal, so backticks, quotes and line breaks reach the text exactly as written.
// The pointer refers to a literal of static storage duration, so it remains valid for the whole
// run.
inline constexpr const char *kModule = R"doc(The drift trainer: `DriftTrainer` validates a drift training request on a
pandas training frame, has the online constraint manager learn the data
constraints, trains the drift detection model of the monitored model under a
quality gate and writes the drift archive. The manager and the model class
are looked up on this module at every call (`DataConstraintMgr`,
`DriftDetectionModel`), so they can be replaced here.)doc";

// The continuation line starts at column zero because any indentation inside a raw literal becomes
// part of the text itself.
inline constexpr const char *kArgumentError = R"doc(An argument of the drift trainer of the wrong kind; both a TypeError and an
AttributeError.)doc";

// The sections use the numpydoc layout: a heading, a dashed underline of the same length, then
// "name : type" lines with descriptions indented by four spaces. Because a raw literal keeps every
// space, re-indenting these source lines changes that layout. The list items under
// drift_detection_input are indented four more spaces, with two-space continuation lines.
inline constexpr const char *kTrainer = R"doc(Trainer of the data constraints and the drift detection model of one model.

Parameters
----------
training_dataframe : pandas.DataFrame
    The training rows, holding the label and feature columns; kept as it
    is, not copied.
drift_detection_input : dict
    The drift input, read through its ``get``, with the keys

    - ``"problem_type"``: ``"binary"`` or ``"multiclass"`` (model drift and
      data drift) or ``"regression"`` (data drift only);
    - ``"label_column"``: the name of the frame's label column;
    - ``"feature_columns"``: a non-empty list of the frame's feature columns;
    - ``"categorical_columns"``: a list of the categorical ones among the
      features, or absent or None;
    - ``"check_for_ddm_quality"``: kept as given (a text with a warning);
      the quality gate follows the argument of that name of
      `generate_calvesta`.

    Other keys are ignored.

Attributes
----------
label_column : str
    The label column.
feature_columns : list of str
    The feature columns.
categorical_columns : list of str or None
    The categorical feature columns.
constraints : DataConstraintSet or None
    The data constraints, once `learn_constraints` ran.
calvesta : DriftDetectionModel or None
    The drift detection model, once `generate_calvesta` trained one that
    passed the quality gate.
ddm_message : str or None
    Why the drift detection model was dropped: its two accuracies, how far
    apart they are and the threshold they passed.
ddm_properties : dict or None
    The model drift properties the archive carries after a failed gate.

Raises
------
DriftTrainerArgumentError
    If `training_dataframe` is not a pandas DataFrame (a Spark frame is named
    as such) or `drift_detection_input` is not a dictionary.
Exception
    If the problem type is not supported, the label column is not in the
    frame, ``"feature_columns"`` is not a non-empty list of the frame's
    columns, or ``"categorical_columns"`` is not a list of feature columns;
    the message names the entry.
TypeError
    If ``"feature_columns"`` or ``"categorical_columns"`` holds a value that
    is no column name (a list, a dict).
)doc";

// This text has the same layout as kTrainer. Each exception type appears once, with all of its
// cases gathered in one description. A new failure case therefore goes into the matching entry
// rather than a second entry of the same type.
inline constexpr const char *kGenerate = R"doc(Train the drift detection model under the quality gate.

Trains the model on a copy of the training frame when the problem type
supports model drift (nothing happens otherwise), then drops it, with a
UserWarning and `ddm_message`, when its two accuracies differ by more than
`ddm_quality_check_threshold`. A failed training leaves the trainer's model
as it was. A label of more than two classes under the problem type
"binary" is trained as under "multiclass", with a ZerinHalvoWarning naming
the label column and its classes.

Parameters
----------
score : callable
    The monitored model's scoring function ``score(frame)``: called with a
    pandas DataFrame of rows (the feature columns, categorical values as
    given), it returns the pair ``(probabilities, predictions)``: numpy arrays
    of shape (rows, classes), values between 0 and 1 with the same class in
    each column on every call, and of shape (rows,) holding training labels.
optimise : bool, default=True
    Search the model's hyper-parameters. A text is refused (every text but
    the empty one is true); any other value is passed on unchanged, as are
    `callback`, `progress_bar` and `batch_size`, to the model's `generate`,
    which reads it by its truth value (0/1, numpy booleans, None).
callback : callable or None, default=None
    Called with a stage name (``"SCORE_SPLIT_TRN_DATA"``,
    ``"CREATE_DRIFT_MODEL"``, ``"SCORE_SPLIT_TEST_DATA"``) and, with
    `optimise`, after each evaluated setting with
    ``"CREATE_OPTIMIZED_DRIFT_MODEL"`` and the keywords ``progress_step``,
    ``progress_total_count`` and ``start_time`` (ms); a true answer there
    stops the search.
progress_bar : bool, default=True
    Show progress bars; a text is refused, as for `optimise`.
batch_size : int, default=5000
    Rows scored per call of `score`.
check_for_ddm_quality : bool, default=True
    Apply the quality gate (read by its truth value; a text is refused).
ddm_quality_check_threshold : float, default=0.3
    Largest accepted gap between the monitored model's accuracy and the
    drift detection model's predicted accuracy.

Raises
------
TypeError
    If `optimise`, `progress_bar` or `check_for_ddm_quality` is a text
    (checked first, also when the problem type trains no model),
    `ddm_quality_check_threshold` is not a number, or the model's training
    refuses a column's values before anything is scored: dates or
    durations in a feature, numbers and texts mixed in a categorical one
    (named with the fix), several values a row (lists, dicts) in a feature
    or the label.
ValueError
    If the frame holds the label or a feature column more than once, or
    the model's training refuses its columns (a feature listed twice, text
    or an infinite number in a feature outside the categorical columns,
    named with the fix before anything is scored).
DriftException
    If the training frame has no rows, or its data make a drift detection
    model impossible.
Exception
    If `score` or its output is not as described (the message says what is
    wrong), as the model's training raises it.
)doc";

// Besides Raises, this text has a Warns section. Its entry points back to the
// categorical_unique_threshold description with "see above", so the warning's condition is written
// only once, in the parameter entry.
inline constexpr const char *kLearn = R"doc(Learn the data constraints of the training frame.

Has the online constraint manager learn them when the problem type supports
data drift (nothing happens otherwise) and keeps the set as `constraints`.
A feature outside `categorical_columns` whose numbers are held as objects
or as a category reaches the manager as the int64 or float64 column of the
same values (the drift detection model takes it as numbers too); the
trainer's frame itself is not changed.

Parameters
----------
progress_bar : bool, default=True
    Show a progress bar; handed to the manager unchanged, as are `debug`,
    `categorical_unique_threshold` and `user_overrides`.
two_column_learner_limit : int, default=200
    Largest number of feature columns for which two-column constraints are
    learned.
categorical_unique_threshold : float, default=0.8
    Between 0 and 1; columns with more unique values relative to their rows
    are not learned. A value that is no share of the rows (a number outside
    0 to 1, a text such as "0.5", None) is not refused: it is handed to the
    manager as given, which reads it, after a ZerinHalvoWarning naming it.
debug : bool, default=False
    Print debug information and hide the progress bar.
user_overrides : list of dict, default=[]
    Which single-column and two-column constraints are learned, handed to
    the manager (an entry's ``"learn"`` given as text is refused).

Raises
------
TypeError
    If `progress_bar`, `debug` or an entry's ``"learn"`` of `user_overrides`
    is a text (checked before the manager runs), `two_column_learner_limit`
    is not a number, or `user_overrides` is not a list.
ValueError
    If the training frame has no rows, or it holds the label or a feature
    column more than once.

Warns
-----
ZerinHalvoWarning
    If `categorical_unique_threshold` is no share of the rows (see above).
)doc";

// Where an archive is written, and the type of the error of writing it.
inline constexpr char kArchiveFile[] = R"doc(path_prefix : str, default="."
    Folder of the archive.
file_name : str, default="calvesta.tar.gz"
    Name of the archive file.

Raises
------
Exception
)doc";

// Ends right after the Parameters heading, with no entries, so kArchiveFile's path_prefix and
// file_name entries, joined next, form this method's whole parameter list. It is declared as an
// array rather than a pointer, so its length is part of its type.
inline constexpr char kCreateArchiveSummary[] = R"doc(Write the drift archive of the trained model and the learned constraints.

Parameters
----------
)doc";
// Starts with a four-space indent because it finishes the bare "Exception" entry that kArchiveFile
// ends with. The joined text reads "Exception" followed by "    If neither a drift detection model
// nor constraints exist...". Putting another piece between the two would detach this description
// from its exception type.
inline constexpr char kCreateArchiveRest[] = R"doc(    If neither a drift detection model nor constraints exist, or the archive
    cannot be written.
TypeError, ValueError
    As JSON raises them, if a constraint or property value cannot be
    written as JSON (the message names where it is).
)doc";
// The order summary, archive-file entries, rest is required because each piece continues where the
// previous one stops. First comes the Parameters heading, then its entries and the Raises heading
// with "Exception", then that entry's description and the further exception types. Being
// constexpr, the joined text is built at compile time.
inline constexpr auto kCreateArchiveText = join(kCreateArchiveSummary, kArchiveFile, kCreateArchiveRest);
// Points into kCreateArchiveText's text member. An inline constexpr variable has static storage
// duration and is a single object across every translation unit that includes this header, so this
// pointer is the same everywhere and outlives all callers.
inline constexpr const char *kCreateArchive = kCreateArchiveText.text;

// Its own entries, calvesta and constraints, end the summary piece. In the joined text they are
// therefore listed before path_prefix and file_name, which kArchiveFile supplies.
inline constexpr char kCreateModelTarSummary[] = R"doc(Write a drift archive of a model and constraints (deprecated).

Issues a DeprecationWarning; use `create_archive`.

Parameters
----------
calvesta : DriftDetectionModel or None
    The drift detection model.
constraints : DataConstraintSet or None, default=None
    The constraint set, written as its JSON.
)doc";
// Continues kArchiveFile's "Exception" entry in the same way kCreateArchiveRest does. However, it
// covers only the write failure, and its JSON entry names only constraint values.
inline constexpr char kCreateModelTarRest[] = R"doc(    If the archive cannot be written.
TypeError, ValueError
    As JSON raises them, if a constraint value cannot be written as JSON.
)doc";
// Uses the same three-piece order as kCreateArchiveText; only the first and last pieces differ. An
// edit to kArchiveFile therefore shows up in both joined texts at once.
inline constexpr auto kCreateModelTarText = join(kCreateModelTarSummary, kArchiveFile, kCreateModelTarRest);
// Like kCreateArchive, this points into a joined object of static storage duration, so it stays
// valid for the whole run.
inline constexpr const char *kCreateModelTar = kCreateModelTarText.text;
}  // namespace docs
