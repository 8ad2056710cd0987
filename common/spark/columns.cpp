/*
 * Prepares caller column names and types for Spark: it quotes names, reads frame dtypes, checks
 * column types and names against what the work needs, and counts rows per value of one column.
 * ReachableNames builds its whole renaming in the constructor through rename. rename first records
 * every caller name in taken_ (lower-cased), then gives each unreachable or clashing column a
 * positional private name. name and caller_name translate between caller names and private names,
 * of applies the renaming to a frame by position, and fresh draws further private names from the
 * same taken_ set. The require_ functions raise TypeError or ValueError with a suggested cast, and
 * return quietly when the type is unknown or the name is not text.
 */
#include "spark/columns.hpp"

#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/text_forms.hpp"

#include <string>

namespace zh {

std::string quoted_column_name(const py::handle &name) {
    std::string quoted = "`";
    // str_of gives UTF-8 bytes, which are walked one by one; a backquote is ASCII and never occurs
    // inside a multibyte sequence, so doubling per byte is right for any text.
    for (char ch : str_of(name)) {
        if (ch == '`') quoted += '`';
        quoted += ch;
    }
    return quoted + '`';
}

py::object spark_col(const py::handle &name) {
    return imports().spark_functions.col()(quoted_column_name(name));
}

py::object spark_name(const py::handle &name) {
    // A reachable name, or one that is not text, is handed back as the very object given.
    if (!unreachable_by_name(name)) return py::reinterpret_borrow<py::object>(name);
    return py::str(quoted_column_name(name));
}

py::list spark_names(const py::handle &names) {
    py::list out;
    for (py::handle name : names) out.append(spark_name(name));
    return out;
}

bool unreachable_by_name(const py::handle &name) {
    // A name that is not text (an int, None) is never called unreachable, so Spark reports on it
    // itself.
    if (!PyUnicode_Check(name.ptr())) return false;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(name.ptr());
    if (length == 0) return true;
    if (length == 1 && PyUnicode_READ_CHAR(name.ptr(), 0) == '*') return true;
    for (Py_UCS4 ch : {Py_UCS4('.'), Py_UCS4('`')}) {
        // PyUnicode_FindChar searches forward (direction 1) and returns -1 when the character is
        // absent, or -2 with a Python error set.
        const Py_ssize_t at = PyUnicode_FindChar(name.ptr(), ch, 0, length, 1);
        if (at == -2) raise_pending("PyUnicode_FindChar");
        if (at >= 0) return true;
    }
    return false;
}

namespace {
// A name as Spark compares names without regard to case: lower-cased text
// (anything else as it is).
py::object folded_name(const py::handle &name) {
    // Non-text names go into taken_ unchanged, so a frame with non-text column names still builds.
    if (!PyUnicode_Check(name.ptr())) return py::reinterpret_borrow<py::object>(name);
    return name.attr("lower")();
}
}  // namespace

// No extra names and no suffix: only unreachable names are renamed.
ReachableNames::ReachableNames(const py::handle &frame) : columns_(frame.attr("columns")) {
    rename(py::none());
}

ReachableNames::ReachableNames(const py::list &columns, const py::handle &also,
                               const std::string &suffix)
    : columns_(columns), suffix_(suffix) {
    rename(also);
}

void ReachableNames::take(const py::handle &name) { taken_.add(folded_name(name)); }

// Both the candidate and the candidate followed by the suffix must be untaken. With suffix
// "_buckets", "zh_column_2" is refused when "ZH_COLUMN_2_buckets" is already taken.
bool ReachableNames::is_free(const py::str &candidate) const {
    if (taken_.contains(folded_name(candidate))) return false;
    return suffix_.empty() || !taken_.contains(folded_name(candidate + py::str(suffix_)));
}

void ReachableNames::rename(const py::handle &also) {
    // Work on a copy: the caller's list of names stays as it is.
    columns_ = steal(PyList_GetSlice(columns_.ptr(), 0, PY_SSIZE_T_MAX));
    py::set clashing;
    // Anything but a list (None included) adds no names to rename or keep free.
    if (PyList_Check(also.ptr()))
        for (py::handle name : also) {
            clashing.add(folded_name(name));
            take(name);
        }
    // Every column name is taken before any alias is chosen, so an alias can never equal a column
    // that comes later in the list.
    for (py::handle name : columns_) take(name);
    for (size_t i = 0; i < columns_.size(); ++i) {
        py::object name = columns_[i];
        if (!unreachable_by_name(name) && !(PyUnicode_Check(name.ptr()) && clashing.contains(folded_name(name))))
            continue;
        // The alias comes from the position alone, so the same columns and extra names always give
        // the same aliases. For example, column 3 "a.b" becomes "zh_column_3", or "_zh_column_3"
        // when some column is named "Zh_Column_3".
        py::str alias(py::str("zh_column_{}").format(i));
        while (!is_free(alias)) alias = py::str("_") + alias;
        take(alias);
        // The suffixed form is reserved too, so a later fresh name or alias cannot take it.
        if (!suffix_.empty()) take(alias + py::str(suffix_));
        renamed_[name] = alias;
        restored_[alias] = name;
        columns_[i] = alias;
    }
}

py::object ReachableNames::name(const py::handle &name) const {
    // Every key of renamed_ is text, so the check is required only for text; for other names it
    // also skips the lookup, which would raise TypeError on an unhashable value.
    if (PyUnicode_Check(name.ptr()) && renamed_.contains(name)) return renamed_[name];
    return py::reinterpret_borrow<py::object>(name);
}

py::object ReachableNames::caller_name(const py::handle &name) const {
    if (PyUnicode_Check(name.ptr()) && restored_.contains(name)) return restored_[name];
    return py::reinterpret_borrow<py::object>(name);
}

bool ReachableNames::is_renamed(const py::handle &name) const {
    return PyUnicode_Check(name.ptr()) && renamed_.contains(name);
}

py::object ReachableNames::of(const py::handle &frame) const {
    if (!renames()) return py::reinterpret_borrow<py::object>(frame);
    const size_t width = py::len(frame.attr("columns"));
    // toDF renames by position, so the frame must have exactly as many columns as the renaming
    // covers.
    if (width != columns_.size())
        raise(PyExc_ValueError, "the frame to rename has " + std::to_string(width) +
                                    " columns where " + std::to_string(columns_.size()) +
                                    " were renamed");
    return frame.attr("toDF")(*columns_);
}

py::str ReachableNames::fresh(const std::string &hint) {
    // For example, fresh("index") gives "zh_index", or "_zh_index" when "ZH_INDEX" (or, with a
    // suffix, "zh_index" plus that suffix) is taken; the loop adds one underscore per attempt.
    py::str name("zh_" + hint);
    while (!is_free(name)) name = py::str("_") + name;
    take(name);
    return name;
}

std::vector<std::pair<py::object, py::object>> column_type_pairs(const py::handle &frame,
                                                                 const char *arg_name) {
    std::vector<std::pair<py::object, py::object>> out;
    py::object dtypes = frame.attr("dtypes");
    for (py::handle pair : dtypes) {
        // Own the pair: the loop below runs Python code.
        py::object p = py::reinterpret_borrow<py::object>(pair);
        // A pair given as a two-element list is accepted by converting it to a tuple.
        if (PyList_Check(p.ptr())) p = steal(PyList_AsTuple(p.ptr()));
        if (!PyTuple_Check(p.ptr()) || PyTuple_GET_SIZE(p.ptr()) != 2)
            raise(PyExc_TypeError, std::string("Argument '") + arg_name +
                                       "': its dtypes must be (column name, type name) pairs, "
                                       "not " + Py_TYPE(p.ptr())->tp_name + ".");
        out.emplace_back(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(p.ptr(), 0)),
                         py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(p.ptr(), 1)));
    }
    return out;
}

py::dict column_types(const py::handle &frame, const char *arg_name) {
    py::dict types;
    // Assigning in column order means a repeated name keeps its last type.
    for (auto &[name, type_name] : column_type_pairs(frame, arg_name)) types[name] = type_name;
    return types;
}

namespace {
// The type name as text, or false when it is not exactly a str.
bool type_text(const py::handle &type_name, std::string_view &out) {
    // Only an exact str is read, so a str subclass or None counts as no known type.
    if (!PyUnicode_CheckExact(type_name.ptr())) return false;
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(type_name.ptr(), &size);
    if (!data) {
        // A name without a UTF-8 form (a lone surrogate) names no Spark type.
        clear_expected(PyExc_UnicodeEncodeError);
        return false;
    }
    out = std::string_view(data, static_cast<size_t>(size));
    return true;
}
}  // namespace

bool is_categorical_type(const py::handle &type_name) {
    std::string_view t;
    return type_text(type_name, t) && (t == "string" || t == "boolean");
}

bool is_numeric_type(const py::handle &type_name) {
    std::string_view t;
    if (!type_text(type_name, t)) return false;
    // Besides the plain name "decimal", the prefix test accepts every precision form, such as
    // "decimal(10,2)".
    return t == "tinyint" || t == "smallint" || t == "int" || t == "bigint" || t == "float" ||
           t == "double" || t.substr(0, 8) == "decimal(" || t == "decimal";
}

bool is_floating_type(const py::handle &type_name) {
    std::string_view t;
    return type_text(type_name, t) && (t == "float" || t == "double");
}

void require_numeric_column(const py::handle &type_name, const py::handle &column,
                            const char *arg_name, bool boolean_ok) {
    // An unknown type (None) is let through so that Spark raises its own error.
    if (type_name.is_none() || is_numeric_type(type_name)) return;
    std::string_view t;
    if (boolean_ok && type_text(type_name, t) && t == "boolean") return;
    // A cast that gives numbers of what Spark holds: a date as its days since
    // 1970 (Spark casts no date to a number); texts, booleans and timestamps
    // by Spark's cast; no advice where no cast makes numbers (nulls only, or
    // a type Spark casts to no number).
    const bool known = type_text(type_name, t);
    const char *cast = nullptr;
    // The advice is chosen by type. A date gets unix_date, and the text-like types, booleans and
    // timestamps get a cast to double. Any other type gets only the base message.
    if (known && t == "date") cast = "F.unix_date(F.col({}))";
    else if (known && (t == "string" || t == "boolean" || t == "timestamp" ||
                       t.substr(0, 5) == "char(" || t.substr(0, 8) == "varchar("))
        cast = "F.col({}).cast('double')";
    py::str col(message_repr(column));
    py::object message = py::str("Argument '{}': column {} is of type {}; a numeric column "
                                 "(int, bigint, float, double, decimal) is expected.")
                             .attr("format")(arg_name, col, type_name);
    if (cast)
        message = message + py::str(" Cast it first, for instance df = df.withColumn({}, {}).")
                                .attr("format")(col, py::str(cast).attr("format")(col));
    raise_text(PyExc_TypeError, message);
}

void require_category_column(const py::handle &type_name, const py::handle &column,
                             const char *arg_name, bool indexed) {
    std::string_view t;
    if (!type_text(type_name, t)) return;
    const bool nested = t == "binary" || t.substr(0, 6) == "array<" || t.substr(0, 4) == "map<";
    // When indexed, texts, booleans and numbers pass. Otherwise every type except binary, array
    // and map passes, structs included.
    if (indexed ? is_categorical_type(type_name) || is_numeric_type(type_name) : !nested) return;
    // Texts of its values: Spark's cast for an indexer; JSON or hexadecimal
    // digits of values that are grouped; nothing to make of a column of nulls.
    const char *make = t == "void"    ? nullptr
                       : indexed      ? "F.col({}).cast('string')"
                       : t == "binary" ? "F.hex(F.col({}))"
                                       : "F.to_json(F.col({}))";
    py::str col(message_repr(column));
    py::object message =
        py::str("Argument '{}': column {} is of type {}; {}.")
            .attr("format")(arg_name, col, type_name,
                            indexed ? "a categorical feature is indexed by its values, which must be "
                                      "texts, booleans or numbers"
                                    : "its values cannot be grouped and kept as categories");
    if (make)
        message = message + py::str(" Make a column of text of it first, for instance "
                                    "df = df.withColumn({}, {}).")
                                .attr("format")(col, py::str(make).attr("format")(col));
    raise_text(PyExc_TypeError, message);
}

void require_column_name(const py::handle &name, const char *arg_name) {
    if (!PyUnicode_Check(name.ptr())) return;
    // With a null size pointer, PyUnicode_AsUTF8AndSize still returns nullptr and sets
    // UnicodeEncodeError when the text has no UTF-8 form.
    if (PyUnicode_AsUTF8AndSize(name.ptr(), nullptr)) return;
    clear_expected(PyExc_UnicodeEncodeError);
    py::object message = py::str("Argument '{}': the column name {} is not valid Unicode text "
                                 "(it holds a lone surrogate).")
                             .attr("format")(arg_name, message_repr(name));
    raise_text(PyExc_ValueError, message);
}

void require_column_names(const py::handle &names, const char *arg_name) {
    // A single name or any other value is not checked here.
    if (!PyList_Check(names.ptr())) return;
    for (py::handle name : py::reinterpret_borrow<py::object>(names)) require_column_name(name, arg_name);
}

std::vector<std::pair<py::object, int64_t>> grouped_value_counts(const py::handle &frame,
                                                                 const py::handle &column) {
    // The grouped column comes first and its count second, whatever their
    // names (a column named "count" included).
    py::object rows = frame.attr("groupBy")(spark_col(column)).attr("count")().attr("collect")();
    std::vector<std::pair<py::object, int64_t>> out;
    // The rows are already collected into a list, so their count is known before the loop.
    out.reserve(py::len(rows));
    for (auto row : rows) {
        // Rows are tuples: (value, count).
        py::object value = row[py::int_(0)];
        // Each count is read as int64_t; the value keeps whatever Python type the row holds.
        out.emplace_back(value, row[py::int_(1)].cast<int64_t>());
    }
    return out;
}

}  // namespace zh
