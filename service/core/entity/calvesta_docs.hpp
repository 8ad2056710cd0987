// Docstrings of service.core.entity.calvesta.
#pragma once
namespace docs {
// Each constant is a raw string literal delimited by doc. Quotes, backticks and backslashes in the
// text need no escaping, and each literal ends only at its closing doc delimiter. The texts keep
// numpy docstring form, with Parameters, Attributes, Raises and Notes sections underlined by
// dashes.
inline constexpr const char *kModule = R"doc(The drift detection model: `DriftDetectionModel` learns, from a monitored
model's training data and its scoring function, to predict row by row whether
the monitored model's prediction is correct, and is written with the learned
constraints into the drift archive. `CustomRandomSearch` is the stoppable
parameter search it trains with, `DriftModelStage` the stages its callback
is told, `DriftException` the refusal of training data or a scikit-learn
release it cannot work with. Importing the module ignores DeprecationWarning
process-wide and seeds numpy's global generator.)doc";

// A probability column's class is read from rows whose largest value stands alone: that row's
// prediction names the column unless another column already holds it. With three labels, once two
// columns are named, the third takes the first training label, in list order, that neither holds.
// A column never named becomes "Missing Label" plus a uuid. The probability features are then one
// column per such label plus the largest probability minus the second largest, so a row [0.7, 0.2,
// 0.1] gives 0.5 and a row holding NaN gives NaN.
inline constexpr const char *kModel = R"doc(A drift detection model of a monitored classification model.

Predicts, row by row, whether the monitored model's prediction is correct,
from the row's features and the monitored model's class probabilities. Train
it with `generate`; ``_predict`` scores rows of a trained model.

Parameters
----------
label_column : str
    The label column of the training data.
feature_columns : list of str
    The feature columns, in the order the scoring function takes them (the
    list is kept, not copied).
categorical_columns : list of str or None, default=[]
    The categorical ones among the features (coded as integers for the
    drift model).

Attributes
----------
dd_model : sklearn.ensemble.GradientBoostingClassifier
    The trained classifier.
base_client_accuracy : float
    The monitored model's accuracy on the held-out rows.
base_predicted_accuracy : float
    The accuracy the drift model predicts on the held-out rows.
training_labels : list
    The labels of the training data.

Raises
------
DriftException
    If the installed scikit-learn release is not a 0.24.x or 1.0.x one.
)doc";

// Batching traces as follows: 12,000 rows with batch_size 5000 are scored as rows 0–5000,
// 5000–10000 and 10000–12000. Each result is checked against its own row count, and the results
// are joined with numpy.concatenate; a single batch is returned unjoined. True is refused as a
// batch size even though Python counts it as an integer. An integer past the platform's size limit
// is clamped to that limit rather than refused. Predictions are cast to the labels' dtype, with
// object labels cast to str, before their classes are checked.
inline constexpr const char *kGenerate = R"doc(Train the model in place on a training frame.

Rows missing a feature or the label are left out; 80% of the rows are
learned from, 20% measure `base_client_accuracy` and
`base_predicted_accuracy`.

Parameters
----------
score : callable
    The monitored model's scoring function ``score(frame)``. Called with a
    pandas DataFrame of rows (the feature columns in `feature_columns` order,
    categorical values as given), at most `batch_size` rows per call, it
    returns the pair ``(probabilities, predictions)``: a numpy array of shape
    (rows, classes) with values between 0 and 1, each column holding the same
    class on every call, and a numpy array of shape (rows,) of predicted
    labels, each one of the training labels (texts compare without regard to
    case).
input_df : pandas.DataFrame
    The training rows, holding the label and feature columns.
optimise : bool, default=True
    True for a randomised parameter search of the classifier, False for a
    fit with fixed parameters (by its truth value; a text is refused).
callback : callable or None, default=None
    Called with one stage name, "SCORE_SPLIT_TRN_DATA", "CREATE_DRIFT_MODEL"
    (without `optimise`) and "SCORE_SPLIT_TEST_DATA", its answer ignored;
    the parameter search calls it after each evaluated setting with
    "CREATE_OPTIMIZED_DRIFT_MODEL" and the keywords ``progress_step``,
    ``progress_total_count`` and ``start_time`` (ms since the epoch), and a
    true answer stops the search, which keeps the best setting so far.
progress_bar : bool, default=True
    Show console progress bars (by its truth value; a text is refused).
batch_size : int, default=5000
    The largest number of rows per call of `score`.

Raises
------
Exception
    If `score` is missing, or its output is not of the form above (the
    message names what is wrong).
TypeError
    If `optimise` or `progress_bar` is a text, `score` is not callable,
    `input_df` is not a pandas DataFrame, a feature holds dates or
    durations, a categorical feature holds numbers and texts mixed, or a
    feature or the label holds several values a row (pyarrow's lists and
    structs; lists, dicts or sets held as objects where a row is one
    category or class), each named with the fix, before `score` is first
    called.
KeyError
    If `input_df` lacks the label or a feature column.
ValueError
    If `batch_size` is not a positive integer, `feature_columns` or
    `categorical_columns` names a column twice, the frame holds a column
    twice, a feature outside `categorical_columns` holds text or an
    infinite number (named with the fix, before `score` is first called), or a label
    class has a single row or too few rows for a held-out row of every class.
DriftException
    If `input_df` has no rows (or none without missing values), the labels
    change when missing values are dropped, or the monitored model's
    predictions are all correct or all wrong.

Notes
-----
A ZerinHalvoWarning is issued when the label column is also among the
features, or when few rows are held out to measure the accuracies. A label
column of numbers in any other form than numpy's (pandas' nullable Int64 and
Float64, pyarrow-backed, held as a category or as objects) is taken as the
int64 or float64 column of the same values, one of pandas' own booleans as
numpy's bool.
)doc";

// The member names described here (calvesta.pkl, ddm_properties.json, data_drift_constraints.json)
// describe the archive's form, so a rename of any member in the writer has to be matched in this
// text.
inline constexpr const char *kCreateModelTar = R"doc(Write the drift archive.

The archive, a gzip tar file, holds the pickled model ("calvesta.pkl"), the
properties with the scikit-learn release ("ddm_properties.json") and the
constraints ("data_drift_constraints.json"); it is written to a temporary
file first and replaces `file_name` only when complete.

Parameters
----------
calvesta : DriftDetectionModel or None
    The drift detection model, left out when None.
constraints : dict or None, default=None
    The constraint set JSON, left out when None; numpy scalars in it (the
    values of a boolean column) are written as the Python values they hold.
ddm_properties : dict or None, default=None
    The model drift properties: the caller's dict itself receives the key
    "drift_model_version" and keeps it, also when a later step fails.
path_prefix : str, default="."
    The directory of the archive, created when missing.
file_name : str, default="calvesta.tar.gz"
    The archive's file name.

Raises
------
TypeError
    If `ddm_properties` is neither a dict nor None.
Exception
    "There was a problem creating tar file for drift detection model."
    with the cause, if the file or the tar stream cannot be written (a path
    that is a file or a directory, an empty `path_prefix`, a full disk) or
    pickling refuses the model with its own error (PicklingError).
TypeError, ValueError
    As JSON raises them, if a value of `ddm_properties` or `constraints`
    cannot be written as JSON (the message names where it is). Any other
    failure passes through as it is; the archive is then not written.
)doc";

// A true callback answer ends the search after the current setting. With n_iter 10 and a stop
// after the third setting, three settings are evaluated and the best of those three is kept.
inline constexpr const char *kSearch = R"doc(Randomized search with cross-validation that evaluates one sampled setting at a time, shows a progress bar over the settings and asks the callback after each setting whether to stop.

Parameters
----------
estimator : estimator object
    The estimator to tune.
param_distributions : dict
    Parameter name -> distribution or list of values to sample from.
progress_bar : bool, default=True
    Show a progress bar over the settings; stored as given (a text is
    refused).
callback : callable or None, default=None
    Called after each evaluated setting with `model_stage` and the keywords
    ``progress_step``, ``progress_total_count`` and ``start_time`` (ms since
    the epoch); a true answer stops the search.
n_iter : int, default=10
    Number of sampled settings.
scoring : str, callable or None, default=None
    As for RandomizedSearchCV.
n_jobs : int or None, default=None
    As for RandomizedSearchCV.
refit : bool, default=True
    As for RandomizedSearchCV.
cv : int, cross-validation generator or iterable, default="warn"
    As for RandomizedSearchCV.
verbose : int, default=0
    As for RandomizedSearchCV.
pre_dispatch : str, default="2*n_jobs"
    As for RandomizedSearchCV.
random_state : int or None, default=None
    Seed of the sampling.
error_score : "raise" or float, default="raise"
    As for RandomizedSearchCV: a failed fit stops the search.
return_train_score : bool, default=False
    As for RandomizedSearchCV.
model_stage : DriftModelStage or None, default=None
    The stage passed to `callback`.
)doc";

inline constexpr const char *kStage = R"doc(Enumerated type for different stages involved in drift model creation.)doc";

// The refusal also covers scoring output with nothing to learn from. If every monitored prediction
// matches its label, or none does, there is no correct-versus-wrong difference for the drift model
// to predict.
inline constexpr const char *kException = R"doc(A training frame, scoring output or scikit-learn release the drift detection model cannot work with.)doc";
}  // namespace docs
