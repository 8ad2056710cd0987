// Docstrings of service.runtime.indirect_bias.utils.garrowby.
#pragma once

#include "python/doc_text.hpp"

namespace docs {

using zh::join;

// Module docstring for the indirect-bias utility. The warning class is named by its full dotted
// path, so a reader can import it and filter or catch the empty-distribution warnings without
// digging through the package.
inline constexpr const char *kModule = R"doc(The online indirect-bias utility.

`IndirectBiasUtil` is a namespace of class methods over the caller's fairness
records (dictionaries it reads and partly updates in place) and pandas frames
of evaluated rows: which features are protected attributes and whether their
stored correlation information must be computed again, checks of that stored
information, whether a protected attribute's perturbation is skipped, the
distribution of the co-related attributes' values over one majority or
minority group, and number and range helpers. Each method calls its siblings
through the class it was called on, so a derived class that replaces one
changes what the others call. Empty distributions are told with a
`zerin_halvo_utils.warnings.ZerinHalvoWarning`.)doc";

// Class docstring. It spells out the shape of a feature entry once, so the method docstrings below
// can say "feature entry", "correlated_majority" or "mapping" without describing the nested
// dictionaries again.
inline constexpr const char *kIndirectBiasUtil = R"doc(Online indirect-bias utility: protected attributes, stored correlation information, the perturbation decision and per-group distributions of co-related attributes.

A namespace of class methods; it holds no state. A feature entry of the
fairness configuration is a dict with "feature" (the column name),
"majority" and "minority" (lists of groups: values, or ranges
``[low, high]`` for a numeric attribute) and, once computed,
"correlated_attributes" (list of ``{"feature", "correlation_value"}``),
"correlated_majority" and "correlated_minority" (mappings: lists of
``{"feature_value": group, "correlations": [{"feature", "values"}]}``).)doc";

// Only the first field with a matching name in the output schema decides. A feature listed twice
// in "features" therefore appears twice in the result, in the order of "features", because the
// order follows that list and not the schema.
inline constexpr const char *kGetProtectedAttributes = R"doc(The features of the fairness configuration that the subscription marks as meta-fields.

A feature is protected when the first field of its name in the output data
schema has metadata whose "modeling_role" is "meta-field".

Parameters
----------
fairness_config : dict
    The fairness parameters, holding "features" (list of feature entries
    with "feature").
subscription : dict
    The subscription, holding
    ``["entity"]["asset_properties"]["output_data_schema"]["fields"]``, a
    list of field dicts with "name" and optionally "metadata".

Returns
-------
list of str
    The protected attributes, in the order of "features".

Raises
------
KeyError
    When a key named above is missing.)doc";

// The match is returned by identity, not copied. A caller that edits the returned dict edits the
// configuration's own entry, which is how other methods can mark or complete entries in place.
inline constexpr const char *kGetFeatureDetails = R"doc(The feature entry of an attribute.

Parameters
----------
attribute : str
    The attribute's name.
features : list of dict
    The feature entries, each with "feature".

Returns
-------
dict or None
    The first entry whose "feature" equals `attribute` (the same object),
    or None.

Raises
------
KeyError
    When an entry before the match has no "feature".)doc";

// A True answer means "compute again", and it leaves the new entries unfilled. Only on agreement
// are the stored keys carried over, so recomputed information is never mixed with stale
// correlations. For example, same attributes and groups but "minority" changed from ["F"] to ["F",
// "X"] gives True and copies nothing.
inline constexpr const char *kIsProtectedAttrConfigModified = R"doc(Whether the protected attributes' configuration changed since the stored one.

The stored and the new configuration agree when they list the same
protected attributes and each has the same "majority" and "minority"
groups. When they agree, every key of a stored feature entry that the new
entry lacks (the stored correlation information among them) is copied into
the new entry. When `protected_attributes` is empty or None, the stored
"protected_attributes" key is removed from `existing_config`.

Parameters
----------
existing_config : dict
    The stored fairness parameters: "protected_attributes" (list of str)
    and "features" (feature entries). May be changed in place.
new_config : dict
    The new fairness parameters, holding "features". Its entries may be
    completed in place.
protected_attributes : list of str or None
    The protected attributes of the new configuration.

Returns
-------
bool
    True when the correlation information must be computed again.

Raises
------
KeyError
    When a configuration lacks "features" or a feature entry lacks
    "majority" or "minority".)doc";

// Inverse of get_numerical_range below. For example, [18, 29] gives "18-29", and [-5, 3] gives
// "-5-3", which the reader splits back by treating a leading minus as part of the bound.
inline constexpr const char *kGetFormattedRange = R"doc(A range as the text "low-high".

Parameters
----------
range : sequence
    The range; its elements 0 and 1 are the bounds.

Returns
-------
str
    ``"{low}-{high}"``, e.g. "18-29".

Raises
------
IndexError
    When `range` has fewer than two elements.)doc";

// A missing "protected_attributes" and an empty list give the same False. Only a missing
// "parameters" raises, so callers may ask before protected attributes have been computed.
inline constexpr const char *kIsProtectedAttribute = R"doc(Whether an attribute is among the configuration's protected attributes.

Parameters
----------
fairness_configuration : dict
    The fairness configuration, holding "parameters" (a dict, optionally
    with "protected_attributes").
fairness_attribute : str
    The attribute's name.

Returns
-------
bool
    False when "parameters" lists no protected attributes.

Raises
------
KeyError
    When `fairness_configuration` has no "parameters".)doc";

// The attribute parameters and the result type of the two entry tests.
inline constexpr char kAttributeEntryParameters[] = R"doc(fairness_attribute : str
    The attribute's name.
feature_details : dict, default=None
    The attribute's feature entry, when the caller has it.

Returns
-------
bool
)doc";

// Declared as arrays rather than pointers, these pieces keep their length in their type for join.
// The summary ends with a newline so that the shared parameters of kAttributeEntryParameters start
// on a line of their own.
inline constexpr char kCoRelatedAttributesExistSummary[] = R"doc(Whether an attribute's feature entry lists co-related attributes.

Parameters
----------
fairness_configuration : dict
    The fairness configuration, holding ``["parameters"]["features"]``;
    read only when `feature_details` is empty or None.
)doc";
// Starts with four spaces and no header because it is appended right after the shared text's
// "Returns / bool" line. It becomes the indented description of that bool in the joined docstring.
inline constexpr char kCoRelatedAttributesExistRest[] = R"doc(    True when the entry's "correlated_attributes" is not empty.

Raises
------
KeyError
    When the configuration is read and lacks "parameters" or "features".)doc";
// Joins at compile time in the order summary, shared parameters, rest. This gives Parameters
// (fairness_configuration, then fairness_attribute and feature_details), then Returns with its
// description, then Raises. Changing the order would detach the return description from its "bool"
// line.
inline constexpr auto kCoRelatedAttributesExistText = join(kCoRelatedAttributesExistSummary, kAttributeEntryParameters, kCoRelatedAttributesExistRest);
// The pointer refers to the text of an inline constexpr object at namespace scope. That object has
// static storage, so the pointer stays valid for the whole program, like the literal-backed
// constants around it.
inline constexpr const char *kCoRelatedAttributesExist = kCoRelatedAttributesExistText.text;

// Shares the attribute parameters with the co-related test above. Only the summary and the rest
// differ, so a change to the shared parameter text reaches both docstrings at once.
inline constexpr char kSkipPerturbationSummary[] = R"doc(Whether the perturbation of an attribute is skipped.

It is skipped for a protected attribute without co-related attributes.

Parameters
----------
fairness_configuration : dict
    The fairness configuration, holding "parameters".
)doc";
// A non-protected attribute is never skipped, even with no co-related attributes. A protected one
// with an empty "correlated_attributes" is skipped, because there is nothing to perturb it
// through.
inline constexpr char kSkipPerturbationRest[] = R"doc(    True when `fairness_attribute` is protected and has no co-related
    attributes.

Raises
------
KeyError
    When the configuration lacks "parameters" (or "features", when read).)doc";
// Same three-part join as the co-related test, with this method's own summary and return
// description around the shared parameters.
inline constexpr auto kSkipPerturbationText = join(kSkipPerturbationSummary, kAttributeEntryParameters, kSkipPerturbationRest);
inline constexpr const char *kSkipPerturbation = kSkipPerturbationText.text;

// Docstring of the main distribution method. The percentage is rounded before it is scaled. For
// example, 1 row of 8 is 0.125, which Python's round to 2 places makes 0.12, and times 100 gives
// 12.0. For 29 of 100 rows, 0.29 times 100 is 28.999999999999996. Readers who need whole numbers
// must round again.
inline constexpr const char *kComputeCorrelatedAttrDistribution = R"doc(The distribution of the co-related attributes' values over one majority or minority group.

The group's rows are those of `data` whose protected attribute equals the
group (or lies in its range, for a numeric attribute). For each co-related
attribute of the group's stored mapping, and each of its stored values (or,
when none are stored, its distinct values over the group's rows), one
record is made per favourable label and then per unfavourable label that
some row of the value has. A ZerinHalvoWarning tells an empty result when
the configuration has no entry, mapping or co-related attributes for the
attribute, a "favourable_class" or "unfavourable_class" that is one text
(or not iterable) where it is not used (the group has no rows or no
mapping), and a numeric group written high bound first (no row lies in it,
so the result is empty). A range group, or a stored range, selects from a
column of numbers of any dtype (int32, float32, nullable Int64 and Float64,
numbers held as a category or as an object column too) as from the int64 or
float64 column of the same values; a stored range over a column of anything
else (texts, numbers and texts mixed) is refused naming the column and the
cast. Stored values that name dates (the ISO 8601 texts a mapping of a date
attribute holds, or dates and Timestamps) meet the same dates in whatever
form the column holds them: date or datetime objects, datetime64, their
pyarrow forms, and texts that spell them in ISO 8601 ("2024-01-02",
"2024-01-02T00:00:00.000Z"), a midnight as its date and a zoned time by its
wall time, as the keyed checks read them; dates written otherwise (epoch
numbers, other spellings) are not guessed, and when none of an attribute's
values then meets a row, a ZerinHalvoWarning gives the cast that makes them
meet.

Parameters
----------
data : pandas.DataFrame or dict
    The evaluated rows, or a mapping from column name to column (list,
    array or Series) of equal lengths; holds `fairness_attribute` and the
    label column.
fairness_configuration : dict
    The fairness configuration, holding ``["parameters"]["features"]``
    with the attribute's feature entry and its "correlated_majority" or
    "correlated_minority".
inputs : dict
    "class_label" (the label column), "favourable_class" and
    "unfavourable_class" (lists of labels; a label that is a list is a
    closed range).
fairness_attribute : str
    The protected attribute's column.
maj_min : any
    The group: a value, or a range ``[low, high]`` for a numeric column
    (a text such as "[18, 29]" is read as that literal).
is_majority : bool, default=False
    Whether the group is a majority group (its mapping is
    "correlated_majority") or a minority one, by its truth value (0 and 1,
    numpy booleans, None alike); a text (``"False"``) is refused with a
    TypeError before any work.

Returns
-------
dict
    From co-related attribute to its list of records
    ``{"correlated_feature_value", "count", "label", "total_rows_percent",
    "is_favourable"}`` (`total_rows_percent`: the value's share of the
    group's rows rounded to 2 places, times 100: a whole percentage up to
    float rounding, so 1 row of 8 gives 12.0 and 29 of 100 give
    28.999999999999996); empty when the group has no rows or nothing is
    mapped for it.

Raises
------
TypeError
    When `is_majority` is a text, `data` is neither a frame nor a mapping
    of columns, a numeric group is not a range, the stored mapping holds
    no correlations for the group, or, for a group with rows and a mapping,
    "favourable_class" or "unfavourable_class" is one text or not iterable.
KeyError
    When `data` lacks a named column, or `inputs` or the configuration
    lacks a key named above.
ValueError
    When the columns of a mapping `data` differ in length, or a text group
    is not a literal.
IndexError
    When a range group has fewer than two elements.)doc";

// Returns None rather than a zero-count record when no row has the label. The distribution above
// therefore only lists labels that occur for a value, and a closed range label such as [0, 1]
// counts rows with either bound included.
inline constexpr const char *kGetAttrValueDisribution = R"doc(The record of the rows of one attribute value that have a label.

Parameters
----------
df : pandas.DataFrame
    The rows of the value (within the group).
attr_value : any
    The attribute's value, copied into the record.
label : any
    The label; a list is a closed range ``[low, high]``.
label_column : str
    The label column of `df`.
is_favourable : bool
    Whether `label` is favourable; copied into the record as given (a
    text with a ZerinHalvoWarning, since readers take it by its truth
    value).
total_rows_percent : float
    The value's share of the group's rows, in percent; copied into the
    record.

Returns
-------
dict or None
    ``{"correlated_feature_value", "count", "label", "total_rows_percent",
    "is_favourable"}``, or None when no row has the label.

Raises
------
TypeError
    When `df` is not a pandas DataFrame.
KeyError
    When `df` lacks `label_column`.)doc";

// Reads back what get_formatted_range writes. For example, "-5-3" gives [-5, 3], and "1e-05-1"
// gives [1e-05, 1]: the first bound is not whole, so it stays a float, while the second becomes
// int 1.
inline constexpr const char *kGetNumericalRange = R"doc(A range read back from its text "low-high".

A "-" at the start of a bound or after an exponent's "e" belongs to the
number, so "-5-3" and "1e-05-1" read back as written.

Parameters
----------
range_str : str
    The range text, as `get_formatted_range` writes it.

Returns
-------
list of (int or float)
    ``[low, high]``, each through `get_numeric_value`.

Raises
------
ValueError
    When a bound is not a number.
IndexError
    When the text holds one bound only.)doc";

// Whole means finite and integral. "2.0" gives 2, "2.5" gives 2.5, and infinity or NaN stay
// floats. The float16/float32 rule avoids widening artefacts, such as float32(0.1) becoming
// 0.10000000149011612.
inline constexpr const char *kGetNumericValue = R"doc(A number as an int when it is whole, else as a float.

Parameters
----------
value : str or float or int
    The number or its text. A numpy float16 or float32 is the number its
    own shortest text spells (``numpy.float32(0.1)`` gives 0.1).

Returns
-------
int or float
    ``int`` for a finite whole value, ``float(value)`` otherwise.

Raises
------
ValueError
    When a text is not a number.
TypeError
    When `value` has no float conversion.)doc";

// The case-insensitive "true" check is a forced override and comes before any change. Only without
// it are "protected_attributes" stored and entries marked. The marking stops at the first invalid
// entry, so later protected entries may stay unmarked when the answer is True.
inline constexpr const char *kProcessIndirectBias = R"doc(Whether the correlation information must be computed.

True when "process_indirect_bias" is the text "true" (any case); otherwise
the protected attributes are found, stored under
``parameters["protected_attributes"]``, each one's feature entry is marked
``"is_protected_attribute": True`` in order, and the answer is True at the
first one without valid stored information.

Parameters
----------
fairness_config : dict
    The fairness configuration, holding "parameters" (with "features").
    Changed in place as described.
subscription : dict
    The subscription (see `get_protected_attributes`).

Returns
-------
bool

Raises
------
KeyError
    When a key named above is missing.)doc";

// An empty "correlated_attributes" list is valid on its own. The mappings are only read and
// checked against the groups when at least one correlated attribute is stored.
inline constexpr const char *kDoesCorrelationInformationExist = R"doc(Whether a feature entry holds valid stored correlation information.

Parameters
----------
attribute_details : dict
    The feature entry: "correlated_attributes" and, when that is not
    empty, "correlated_majority"/"majority" and
    "correlated_minority"/"minority".

Returns
-------
bool
    True when the correlated attributes are valid and, unless there are
    none, both mappings name them for every group.)doc";

// Needs a plain dict exactly, so dict subclasses fail. A record whose "correlation_value" is None
// counts the same as one lacking the key.
inline constexpr const char *kValidateCorrelatedAttributes = R"doc(Whether stored correlated-attribute records are valid.

Parameters
----------
correlated_attributes : list of dict or None
    The records.

Returns
-------
bool
    False for None, or when a record is not exactly a dict or has no
    "correlation_value" (or None there).)doc";

// Worked case: majority ["A", "B"] with correlated features x and y needs two mapping entries.
// Each entry's correlations name x and y exactly once, so a duplicate x or a missing y makes it
// invalid.
inline constexpr const char *kValidateMajMinMapping = R"doc(Whether a stored mapping covers the groups and the correlated attributes.

Parameters
----------
correlated_maj_min : list of dict or None
    The stored mapping.
maj_min : list
    The groups.
correlated_attributes : list of dict
    The correlated-attribute records, each with "feature".

Returns
-------
bool
    True when the mapping has one entry per group and each group's
    correlations name every correlated attribute, one entry each.)doc";

// Matching uses equality, so a range group such as [18, 29] matches a stored list [18, 29]. Only
// the first match counts, and None means no entry, not an empty correlation list.
inline constexpr const char *kGetCorrelationsForMajMinGroup = R"doc(The correlations of one group in a stored mapping.

Parameters
----------
correlated_maj_min : list of dict or None
    The stored mapping.
maj_min_group : any
    The group, compared for equality with each entry's "feature_value".

Returns
-------
list of dict or None
    The first matching entry's "correlations", or None.)doc";

// Binning needs an int64 or float64 dtype and at least 5 rows; fewer rows fall back to distinct
// values. From 2**53 on, float64 can no longer tell consecutive integers apart (2**53 and 2**53 +
// 1 are equal as floats), so bins found in float64 could merge them.
inline constexpr const char *kGetDistinctAttributeValues = R"doc(The values of an attribute as value entries.

An int64 or float64 column of at least 5 rows is cut by its natural breaks
into at most four contiguous bins ``[start, end]`` (integer bounds for an
int64 column); other columns give their distinct values in order of first
appearance, numbers of another dtype (int32, float32, nullable Int64 and
Float64, numbers held as a category or as objects) with a ZerinHalvoWarning
giving the cast that bins them. Missing
values give one entry of None. Lists, dicts and sets held as objects have
no distinct values: refused naming the column and the cast to text; whole
numbers that float64, in which the breaks are found, would merge (from
2**53 on) are refused in every dtype.

Parameters
----------
df : pandas.DataFrame
    The rows.
attribute : str
    The column.

Returns
-------
list of dict
    ``{"feature_value": value_or_bin}`` per value or bin.

Raises
------
TypeError
    When `df` is not a pandas DataFrame, or the column holds lists, dicts
    or sets.
KeyError
    When `df` lacks `attribute`.
ValueError
    When an int64 or float64 column of at least 5 rows holds whole numbers
    that float64 would merge.)doc";

// Worked case: 1.005 has 0.005 as its fraction, log10 of that is about -2.30, and the floor of
// 2.30 is 2 zeros. For 0.5 the floor of 0.301 is 0. A whole number would put log10 of 0 into the
// formula, so 0 is stated for it separately.
inline constexpr const char *kGetNumOfZerosAfterDecimal = R"doc(The number of zeros right after the decimal point.

Parameters
----------
value : float
    The number.

Returns
-------
int
    ``floor(abs(log10(abs(value) % 1)))``; 0 for a whole number.

Raises
------
ValueError
    When `value` is NaN or infinite.)doc";
}  // namespace docs
