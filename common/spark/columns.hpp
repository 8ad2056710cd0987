// Columns of a Spark data frame: their names and types, the types as
// `DataFrame.dtypes` names them ("string", "boolean", "int", "bigint",
// "double", "decimal(10,2)", "date", ...), and the row counts per value of one
// column, brought to the driver as one (value, count) pair per distinct value.
#pragma once

#include "python/errors.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zh {

// A column's name as Spark's parser reads exactly that name: backquoted, each
// backquote in it doubled ("monthly.income" -> "`monthly.income`", "a`b" ->
// "`a``b`"), for the text of a query or an expression. A name without a
// UTF-8 form (a lone surrogate) raises UnicodeEncodeError.
std::string quoted_column_name(const py::handle &name);

// pyspark.sql.functions.col for the column named exactly `name` (its quoted
// name): dots, blanks, brackets and backquotes in it are taken literally.
// Every column a query of ours names goes through it, never through the bare
// name, which Spark parses (a dot as a struct's field, a backquote as
// quoting).
py::object spark_col(const py::handle &name);
// The text by which Spark's look-up by name (select, groupBy, a stage's
// column parameter) finds exactly the column `name`: the name itself when
// Spark reads it as it stands, its quoted name otherwise (unreachable_by_name
// below: a dot, a backquote, "*", the empty name). Unlike spark_col it needs
// no Spark session.
py::object spark_name(const py::handle &name);
// spark_name of each name, in order: a select list.
py::list spark_names(const py::handle &names);

// Whether Spark cannot look a column up by this name as it stands: a dot
// reads as a struct's field, a backquote as quoting and "*" as every column;
// an empty name is refused by the attributes Spark ML writes ("Cannot have an
// empty string for name"). Spark ML's stages (StringIndexer, VectorAssembler,
// QuantileDiscretizer, Bucketizer, ...) and the Arrow map look their columns
// up so, and quoting is no way out there (their schema look-up takes the name
// literally). Other texts (blanks, brackets, colons, leading or trailing
// blanks, any letter) are reachable.
bool unreachable_by_name(const py::handle &name);

// The one renaming of a Spark frame's columns for the work of Spark ML stages
// and of the columns such work adds:
// - the columns whose names are unreachable (above), and any others the
//   caller names, are renamed to private names; the others keep theirs. An ML
//   stage looks up every column of the frame it transforms, not only its own,
//   so the whole frame is renamed: by position (toDF), the same columns in the
//   same order, the data and its plan untouched. Without such names nothing
//   is renamed and `of` hands the frame back as it is;
// - `fresh` gives the private name of a column the work adds (a stage's
//   output, a helper column), so that no caller column is met or replaced.
// A private name is held by no column of the frame and by no other private
// name, compared without regard to case (as Spark resolves names unless
// spark.sql.caseSensitive is set; the names then stay apart all the more).
// The same columns give the same names, so separate pieces of work that each
// make the renaming of one frame agree on it.
class ReachableNames {
 public:
    // The renaming of the columns of `frame`.
    explicit ReachableNames(const py::handle &frame);
    // The renaming of a frame whose columns are `columns` (names, in order):
    // the unreachable names and those equal to a name of `also` (a list, or
    // None; compared without regard to case) are renamed. Every private name
    // is chosen so that it followed by `suffix` is free too (a column derived
    // from it by that suffix, such as the learner's "_buckets"), and the names
    // of `also` stay free.
    ReachableNames(const py::list &columns, const py::handle &also, const std::string &suffix);
    // The name under which the column `name` is reached: its private name
    // when it is renamed, the name itself otherwise (names of no column of
    // the frame included).
    py::object name(const py::handle &name) const;
    // The caller's name of a column reached as `name` (the inverse of `name`).
    py::object caller_name(const py::handle &name) const;
    bool is_renamed(const py::handle &name) const;
    // A frame with the same columns as the frame the renaming was made from
    // (that frame, or one derived from it without adding, dropping or moving
    // a column), under the reachable names.
    py::object of(const py::handle &frame) const;
    // A new private name for a column the work adds, "zh_" and `hint` unless
    // that is taken; the name is taken from then on.
    py::str fresh(const std::string &hint);
    bool renames() const { return renamed_.size() > 0; }

 private:
    void rename(const py::handle &also);
    bool is_free(const py::str &candidate) const;
    void take(const py::handle &name);

    py::list columns_;   // the frame's names, in order, reachable ones kept
    py::dict renamed_;   // caller's name -> private name
    py::dict restored_;  // private name -> caller's name
    py::set taken_;      // every name held or given, lower-cased
    std::string suffix_;
};

// frame.dtypes as (column name, type name) pairs, in column order. An entry
// that is not a pair is a TypeError naming `arg_name`.
std::vector<std::pair<py::object, py::object>> column_type_pairs(const py::handle &frame,
                                                                 const char *arg_name);

// dict(frame.dtypes): column name -> type name. A repeated column name keeps
// the type of its last occurrence.
py::dict column_types(const py::handle &frame, const char *arg_name);

// Whether a column of this type is categorical: string and boolean columns
// are indexed as categories and counted per value; every other type is
// numeric. A missing type (None) is not categorical.
bool is_categorical_type(const py::handle &type_name);

// Whether a column of this type holds numbers: the integer types, float,
// double and decimal(p,s).
bool is_numeric_type(const py::handle &type_name);

// Whether a column of this type can hold NaN (float and double).
bool is_floating_type(const py::handle &type_name);

// Refuses a column that is known (its type is not None) and neither numeric
// nor, when `boolean_ok`, boolean: TypeError naming `arg_name`, the column
// and its type. A column of unknown type is left to Spark's own error.
void require_numeric_column(const py::handle &type_name, const py::handle &column,
                            const char *arg_name, bool boolean_ok = false);

// Refuses a known column (its type is not None) that cannot be read as
// categories: when `indexed`, one Spark's StringIndexer cannot index (any
// type but texts, booleans and numbers), else one whose values cannot be
// grouped and kept as categories (binary, array, map). TypeError naming
// `arg_name`, the column and its type, with the column of text to make of it.
void require_category_column(const py::handle &type_name, const py::handle &column,
                             const char *arg_name, bool indexed);

// Refuses a column name that cannot reach Spark: a text without a UTF-8 form
// (a lone surrogate) is a ValueError naming `arg_name`. Other names pass, to
// Spark's own error when they name no column.
void require_column_name(const py::handle &name, const char *arg_name);
// The same for every element of a list of names (anything else passes).
void require_column_names(const py::handle &names, const char *arg_name);

// frame.groupBy(column).count() collected once, so every value stays paired
// with its own count; the column is named by its quoted name, so any name
// ("count" and names with dots or backquotes included) is counted. Null values
// form one group of their own (value None). Values are as the collected rows
// hold them (str, bool, int, float, None, ...).
std::vector<std::pair<py::object, int64_t>> grouped_value_counts(const py::handle &frame,
                                                                 const py::handle &column);

}  // namespace zh
