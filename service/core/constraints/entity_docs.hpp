// Docstrings of service.core.constraints.entity.
#pragma once
namespace docs {
// Docstring of the entity module, which defines both DataConstraintSet and the module-level
// function stored_key.
inline constexpr const char *kModule = R"doc(The online constraint set: `DataConstraintSet` holds the columns and the
learned data constraints of a structured dataset, writes them as the
constraint set JSON (version, columns, constraints) and reads that JSON back
into the column and constraint classes of the online kinds; `stored_key`
gives the key under which a learned constraint stores a category value.)doc";

// The "0.04" given here must match kVersion, which init writes; from_json then overwrites version
// with the JSON's own "version" value, or None when the key is absent.
inline constexpr const char *kClass = R"doc(This holds all statistical data constraints of a structured dataset.
The constraints are instances of DataConstraint.
It also holds information of all the columns in the dataset.

Attributes
----------
version : str
    The JSON version, "0.04".
columns : collections.OrderedDict
    Column name -> column information (DataColumn).
constraints : collections.OrderedDict
    Constraint id -> learned constraint.
)doc";

// add_cl reads cl.name before writing, so a column without a name changes nothing; a second column
// of the same name replaces the first and keeps its position in the OrderedDict.
inline constexpr const char *kAddCl = R"doc(Add a column, under its name.

Parameters
----------
cl : DataColumn
    The column information.

Raises
------
AttributeError
    If `cl` has no ``name``.
)doc";

// del_cl calls the OrderedDict's __delitem__ directly, so an unknown name raises that dictionary's
// KeyError.
inline constexpr const char *kDelCl = R"doc(Remove the column of a name.

Parameters
----------
name : str
    The column's name.

Raises
------
KeyError
    If no column has that name.
)doc";

// add_ctr reads ``id`` only after ``constraint_learned`` tests true, so a constraint that is not
// learned may lack an id.
inline constexpr const char *kAddCtr = R"doc(Add a constraint under its id, when it is learned; others are ignored.

Parameters
----------
ct : DataConstraint
    The constraint.

Raises
------
AttributeError
    If `ct` has no ``constraint_learned``, or a learned one no ``id``.
TypeError
    If the id cannot be hashed.
)doc";

// del_ctr calls the OrderedDict's __delitem__, so an unknown id raises its KeyError.
inline constexpr const char *kDelCtr = R"doc(Remove the constraint of an id.

Parameters
----------
id : str
    The constraint's id.

Raises
------
KeyError
    If no constraint has that id.
)doc";

// The kind is compared by identity with ConstraintKind.SINGLE_COLUMN, so an equal but distinct
// value does not match.
inline constexpr const char *kSingle = R"doc(The single-column constraints, in the set's order.

Returns
-------
list of DataConstraint
    A new list.
)doc";

// Same identity test as above, against ConstraintKind.TWO_COLUMN.
inline constexpr const char *kTwo = R"doc(The two-column constraints, in the set's order.

Returns
-------
list of DataConstraint
    A new list.
)doc";

// The lists follow the OrderedDicts' insertion order; each entry is whatever that object's own
// to_json returns.
inline constexpr const char *kToJson = R"doc(The constraint set JSON.

Returns
-------
dict
    "version", "columns" (the column JSON of each column) and
    "constraints" (the constraint JSON of each constraint).
)doc";

// A missing "columns" or "constraints" reads as an empty list. An entry without ``get`` is refused
// with its list name and item index. The hashability of an id is checked after the constraint's
// own from_json and before add_ctr.
inline constexpr const char *kFromJson = R"doc(Add the columns and constraints of a constraint set JSON.

Sets `version`; all columns are read before any constraint; entries of a
constraint name without a class here are skipped, and constraints not
learned are not kept. Reading stops at the first failure; what was read
before stays.

Parameters
----------
json_obj : dict
    The constraint set JSON (parsed, not its text).

Raises
------
AttributeError
    If `json_obj` or an entry is not a dictionary.
TypeError
    If "columns" or "constraints" is not a list, or a constraint's id cannot
    be hashed.
ValueError
    If a "dtype" or a constraint "name" is unknown, or an entry is refused
    by its class.
)doc";

// Bound to the same function that learn_constraints uses to key its learned distributions, so keys
// made outside the library match the library's own.
inline constexpr const char *kStoredKey = R"doc(A category value as a learned constraint stores it as a key.

The key is ready for JSON and meets the same payload values after a round
trip through JSON text as before: numbers as the Python int or float of the
same number (numpy's numbers, a Decimal; a number no float writes exactly,
such as Decimal("0.12345678901234567890"), as its text), booleans as bool,
texts as str, and dates and times (datetime.date, datetime.datetime, a
pandas Timestamp, with or without a time zone) as str() writes them
("2024-01-02", "2024-01-02 10:30:00", "2024-01-02 10:30:00+00:00"), which
the checks take as the key of that date or time. Bytes are the text they
spell in UTF-8, a byte that is no UTF-8 escaped as Python's
"surrogateescape" writes it (b"\xff" is "\udcff"); a list, dict or set is
its text, whole, a set's items in the order of their texts (the same text
in every process), as the checks read one held as an object. Any other
value is handed back as it is.

Parameters
----------
value : any
    A category value, as a column's value counts label it.

Returns
-------
any
    The key.
)doc";
}  // namespace docs
