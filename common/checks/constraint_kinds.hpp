// Pieces shared by the constraint kinds: the base classes and constructor
// calls of the batch and the online kinds, the constraint JSON envelope, the
// column names of single- and two-column kinds, the flags of a two-column
// check, and Spark column references that work for any column name.
#pragma once

#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/ops.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace zh {

// The batch DataConstraint class.
py::handle data_constraint_class();

// DataConstraint.__init__(self, ConstraintName.<name_member>,
// ConstraintKind.<kind_member>), by position.
void init_data_constraint(const py::object &self, const char *name_member,
                          const char *kind_member);

// DataConstraint.from_json(self, json_obj).
void base_from_json(const py::object &self, const py::handle &json_obj);

// An online kind's check of its payload rows: of every row, or of only the
// rows that hold its values when `drop_missing` (`none_checked` then tells
// that no row held them).
using OnlineRowsCheck = py::dict (*)(py::object self, py::object payload, py::object result_df,
                                     bool drop_missing, bool &none_checked);

// `_check_violations`: Check of every payload row.
template <OnlineRowsCheck Check>
py::dict check_every_row(py::object self, py::object payload, py::object result_df) {
    bool none_checked = false;
    return Check(std::move(self), std::move(payload), std::move(result_df), false, none_checked);
}

// `_check_present_rows`, the online base's check of the payload rows that
// hold the kind's values: None when no row holds them.
template <OnlineRowsCheck Check>
py::object check_present_rows(py::object self, py::object payload, py::object result_df) {
    bool none_checked = false;
    py::dict info =
        Check(std::move(self), std::move(payload), std::move(result_df), true, none_checked);
    if (none_checked) return py::none();
    return std::move(info);
}

// A batch kind's compiled check, reached by the template check without a
// Python call: it reads the payload rows that `rows` keeps (the rows left by
// the null filter) from the whole payload, and writes the flags of the
// payload rows by label, a row the filter dropped as the kind's check treats
// a row missing from the payload. The kind's `_check_violations` is the same
// check of every row of the payload it is given.
using RowsCheck = void (*)(const py::object &self, const py::object &payload,
                           const py::object &result_df, const KeptRows &rows);

// Records `check` as the compiled form of cls.__dict__["_check_violations"]
// (a native function), for every module of the process.
void register_rows_check(const py::object &cls, RowsCheck fn);

// The compiled form recorded for the hook `hook` (the very function object a
// class dict holds), or null.
RowsCheck rows_check_of(const py::handle &hook);

// The online DataConstraint class.
py::handle online_constraint_class();

// ConstraintName.<member> / ConstraintKind.<member> of the online constants.
py::object online_constraint_name(const char *member);
py::object online_constraint_kind(const char *member);

// The online DataConstraint.__init__(self, ConstraintName.<name_member>,
// ConstraintKind.<kind_member>), by position.
void init_online_constraint(const py::object &self, const char *name_member,
                            const char *kind_member);

// The online DataConstraint.from_json(self, json_obj).
void online_from_json(const py::object &self, const py::handle &json_obj);

// The constraint JSON: a new dict {"name": name.value, "id": id,
// "kind": kind.value, "columns": columns, "content": content}; `columns` and
// the object's own `content` are not copied. Name and kind are the object's
// own unless given; a member that is None (a document read without "kind")
// is written as None.
py::dict constraint_json(const py::object &self, const py::object &columns);
py::dict constraint_json(const py::object &self, const py::handle &name, const py::handle &kind,
                         const py::object &columns);

// Stored documents are checked all the way down when they are read: every
// value a check later reads is refused there when its form is wrong, with an
// error naming the constraint id and the path of the value in the document,
// e.g. TypeError "constraint 'r1': content 'ranges' item 0 'min' must be a
// number, not NoneType". A path is built with the helpers below from
// "content" or "'columns'": at_key(at_key("content", "ranges"), "min").
// What a check needs but a document may lack altogether (a constraint never
// learned) is refused by the check, as a KeyError naming id and key.

// True for a dict or any other collections.abc.Mapping.
bool is_mapping(const py::handle &value);
// True for a list or a tuple.
bool is_list(const py::handle &value);
// A new list of the items of `value` (list(value)), owned by the caller
// alone: Python code run meanwhile cannot change it under a loop.
py::list list_copy(const py::handle &value);

// repr(value), with anything that has no UTF-8 form escaped.
std::string shown(const py::handle &value);
// Paths: `where` followed by " 'key'", " item k", " of <repr(key)>" (the
// value stored under a mapping's key) or " key <repr(key)>" (the key itself).
std::string at_key(const std::string &where, const char *key);
std::string at_item(const std::string &where, size_t k);
std::string at_entry(const std::string &where, const py::handle &key);
std::string at_mapping_key(const std::string &where, const py::handle &key);

// TypeError "constraint 'x': <where> must be <expected>, not <type of value>".
[[noreturn]] void refuse_stored(const py::object &self, const std::string &where,
                                const char *expected, const py::handle &value);
// KeyError "constraint 'x': <where> has no 'key'".
[[noreturn]] void refuse_missing(const py::object &self, const std::string &where,
                                 const char *key);

// The checks of one stored value; each refuses any other form.
// A number: int, float or a numpy integer or floating scalar (not a bool).
void require_number(const py::object &self, const std::string &where, const py::handle &value);
// A text (str).
void require_text(const py::object &self, const std::string &where, const py::handle &value);
// A text, or None.
void require_text_or_none(const py::object &self, const std::string &where,
                          const py::handle &value);
// A category value as learning stores it: any single value but None and
// containers (lists, tuples, sets, mappings).
void require_category(const py::object &self, const std::string &where, const py::handle &value);
// A list or tuple; returns a copy of its items.
py::list require_list(const py::object &self, const std::string &where, const py::handle &value,
                      const char *expected = "a list");
// A mapping; returns a copy of its (key, value) pairs as 2-tuples.
py::list require_mapping(const py::object &self, const std::string &where,
                         const py::handle &value, const char *expected = "a dictionary");
// mapping[key], refused by refuse_missing when absent.
py::object require_key(const py::object &self, const std::string &where,
                       const py::handle &mapping, const char *key);
// mapping[key], or a null object when absent.
py::object optional_key(const py::handle &mapping, const char *key);

// A mapping from category key to a stored value: every key a category and
// every value checked by check_value(path of the value, value).
template <class Check>
void require_keyed(const py::object &self, const std::string &where, const py::handle &mapping,
                   const char *expected, Check check_value) {
    for (py::handle pair : require_mapping(self, where, mapping, expected)) {
        py::object key = item(pair, 0L);
        require_category(self, at_mapping_key(where, key), key);
        check_value(at_entry(where, key), item(pair, 1L));
    }
}

// The stored forms shared by several kinds.
// A range record: a mapping with numbers under "min" and "max" and, where
// present, under "count".
void require_range_record(const py::object &self, const std::string &where,
                          const py::handle &record);
// A list of range records.
void require_range_list(const py::object &self, const std::string &where,
                        const py::handle &ranges);
// A fitted distribution as the outlier test reads it: a mapping with
// numbers under "lower" and "upper"; a text "name", a list of numbers
// "parameters" and a number "p_value" where present.
void require_distribution_record(const py::object &self, const std::string &where,
                                 const py::handle &distribution);
// The column names a check reads: self.columns must be a list whose first
// `count` items are texts (IndexError "constraint 'x': 'columns' has no item
// 1: ..." for a shorter list).
void require_column_names(const py::object &self, size_t count);
// The column names of a stored document whose content holds what a check
// reads: exactly `count` names (ValueError "constraint 'x': 'columns' must
// name 2 columns, not 3" otherwise), each a text that is not empty.
void require_stored_column_names(const py::object &self, size_t count);
// What the id of a stored document must be, as its refusals say.
inline constexpr const char *kStoredIdForm = "a hashable value (the constraint id text)";
// The id of a stored document, under which a set keeps the constraint and a
// result frame names its column: a hashable value (TypeError "constraint
// [1]: 'id' must be a hashable value (the constraint id text), not list").
void require_stored_id(const py::object &self);
// self.columns of a document whose content holds nothing a check reads
// (a constraint never learned): a list of texts or None, or None.
void require_column_list(const py::object &self);
// The columns of a two-column document: when the content holds what a check
// reads (`needed`), the two names of require_stored_column_names (they may
// differ from the content's source and target names); else
// require_column_list.
void require_pair_columns(const py::object &self, bool needed);

// self.content, which must be a mapping: TypeError "constraint 'x': its
// content must be a dictionary, not NoneType" otherwise.
py::object stored_content(const py::object &self);
// self.content[key] for a check; a missing key is a KeyError "constraint 'x'
// cannot be checked: its content has no 'key'".
py::object content_entry(const py::object &self, const char *key);

// from_json of a kind: `fill` reads the document into the object (the base's
// from_json and the kind's own fields), then `validate` checks what was
// read. A refused document leaves the constraint not learned, so that no set
// keeps it.
template <typename Fill, typename Validate>
void read_stored(const py::object &self, Fill &&fill, Validate &&validate) {
    fill();
    try {
        validate();
    } catch (py::error_already_set &) {
        run_cleanup("refusing a stored constraint",
                    [&] { self.attr("constraint_learned") = false; });
        throw;
    }
}

// The door of a violation check, before any row is read.
// "constraint 'x'", as the check's refusals name the constraint.
std::string constraint_owner(const py::object &self);
// The payload (a frame or a mapping of columns) holds every column of
// self.columns, each once: require_payload_names.
void require_checked_columns(const py::object &self, const py::handle &payload);
// The payload holds every name of `names`: KeyError "constraint 'x' names
// columns that are not in the payload: 'income' (did you mean 'Income'?)";
// and a frame holds each of them once: ValueError "payload holds 2 columns
// named 'income'; constraint 'x' reads each column by its name: ...".
void require_payload_names(const py::object &self, const py::handle &payload,
                           const py::handle &names);
// Only the second half: a frame holds each name of `names` it holds once.
void require_names_once(const py::object &self, const py::handle &payload,
                        const py::handle &names);
// The rows of a batch check (`rows`, those of `payload` left after the null
// filter), matched with the rows of result_df by label: a payload whose
// labels repeat (two batches concatenated) is refused unless the rows'
// index is result_df's own, with a ValueError naming the payload, a repeated
// label and the fix (payload.reset_index(drop=True)), before any flag is
// written. Asks the payload's own index first: a RangeIndex answers at once.
void require_matchable_labels(const py::object &self, const py::handle &payload,
                              const py::handle &rows, const py::handle &result_df);
// result_df is a pandas DataFrame (TypeError naming it) holding the column
// named by the constraint id, which a check combines its flags with:
// KeyError naming the column and saying to create it first.
void require_result_column(const py::object &self, const py::handle &result_df);

// The training frame of an online kind: another library's frame (a Spark
// one) is a TypeError naming training_data and how to get a pandas frame.
void require_pandas_training(const py::handle &training_data);

// A single-column kind learning from `column`: self.columns = [column.name];
// returns training_data[column.name] without its nulls (dropna()), after
// require_pandas_training, read by training_numbers.
py::object learn_single_column(const py::object &self, const py::handle &column,
                               const py::handle &training_data);

// The training values `values` of the column `name` that a numeric kind
// learns from: refused (TypeError naming training_data's column, what it
// holds and the cast) unless they are numbers of any dtype or booleans;
// dates, durations and periods with the cast to numbers of the same
// instants. Handed back as the int64 or float64 column of the same numbers
// (as_numbers, whole numbers kept as integers), booleans without a missing
// value as numpy's bool, so that every form of the same values gives the
// outside functions one column; a NaN left in (pyarrow's NaN value) is left
// out, as the plain column's missing value it reads as.
py::object training_numbers(const py::handle &name, const py::object &values);

// A two-column kind's names: self.source_column, self.target_column,
// self.columns = [source, target], and the two names under "source_column"
// and "target_column" of self.content, which is returned.
py::object set_two_columns(const py::object &self, const py::object &source,
                           const py::object &target);

// The "columns" a two-column kind writes: a new list of the names in
// self.columns once the constraint holds them (learned, filled or read back:
// what was read is written back, None included, so that a document read,
// written and read again names and checks the same columns); for a new
// constraint, a new list of self.source_column and self.target_column.
py::object pair_columns_json(const py::object &self);

// After from_json: self.source_column and self.target_column from
// self.content.get("source_column") and .get("target_column").
void read_two_columns(const py::object &self);

// The content's "source_column" and "target_column": texts when `needed` (the
// content holds what the check reads), else texts or None where present.
void require_two_columns(const py::object &self, bool needed);

// The name a two-column check reads from self.<field> ("source_column" or
// "target_column"): a text; None, the field of a content without the name,
// is a KeyError "constraint 'x' cannot be checked: its content has no
// '<field>'".
py::object checked_column(const py::object &self, const char *field);

// The flags of a two-column check, OR-ed into result_df[self.id] by row
// label: the elements of the payload's `source` column are matched against
// `source_keys` (a TextIndex or ValueIndex); a row whose source matches key
// `id` is flagged when flag_of(id, i) is true; other rows are not flagged.
// flag_of may read row i of `target`, which must hold as many rows as
// `source` (a ValueError naming both columns otherwise). With `rows` (that
// the two columns were read with), the rows it drops are not flagged.
// Returns whether some row's source matched a key.
template <typename Keys, typename FlagOf>
bool or_two_column_flags(const py::object &self, const py::object &payload,
                         const py::object &result_df, const PayloadColumn &source,
                         const PayloadColumn &target, const Keys &source_keys, FlagOf &&flag_of,
                         const KeptRows *rows = nullptr) {
    require_equal_lengths(source, target);
    const py::ssize_t n = source.size();
    const bool spread = rows && !rows->all();
    py::object labels = spread ? payload.attr("index") : row_labels(payload, source);
    // Reused between calls: fresh buffers per payload cost page faults. A
    // check entered again from Python code that flag_of runs gets its own.
    thread_local std::vector<int32_t> shared_ids;
    thread_local std::vector<uint8_t> shared_flags, shared_spread;
    thread_local bool shared_in_use = false;
    std::vector<int32_t> own_ids;
    std::vector<uint8_t> own_flags, own_spread;
    const bool own = shared_in_use;
    std::vector<int32_t> &ids = own ? own_ids : shared_ids;
    std::vector<uint8_t> &flags = own ? own_flags : shared_flags;
    std::vector<uint8_t> &every_row = own ? own_spread : shared_spread;
    struct Release {
        bool active;
        ~Release() { if (active) shared_in_use = false; }
    } release{!own};
    shared_in_use = true;
    ids.resize(static_cast<size_t>(n));
    int32_t *key_of = ids.data();
    match_rows(source_keys, source, key_of);
    flags.assign(static_cast<size_t>(n), 0);
    uint8_t *flag = flags.data();
    bool met = false;
    for (py::ssize_t i = 0; i < n; ++i)
        if (key_of[i] >= 0) {
            met = true;
            flag[i] = flag_of(key_of[i], i);
        }
    const bool as_int64 = rows && rows->int64_flags;
    if (!spread) {
        or_flags(result_df, self.attr("id"), labels, flag, n, nullptr, as_int64);
        return met;
    }
    every_row.resize(static_cast<size_t>(rows->rows));
    spread_flags(*rows, flag, 0, every_row.data());
    or_flags(result_df, self.attr("id"), labels, every_row.data(), rows->rows, rows->mask(),
             as_int64);
    return met;
}

// check_violations of a kind: the base's template check as the base gives it
// (`Base()` is the base class), registered on the kind so that help() shows
// what the kind flags and refuses beside the template's text.
template <py::handle (*Base)()>
py::object base_check_violations(py::object self, py::object payload, py::object result_df) {
    return Base().attr("check_violations")(self, payload, result_df);
}

// The docstrings of a kind's methods.
struct KindDocs {
    const char *learn_constraints;
    const char *check_violations;
    const char *to_json;
    const char *from_json;
};

// Registers the methods every constraint kind defines, in this order:
// __init__(self), learn_constraints(self, <learn_args>), _check_violations(self,
// payload, result_df), to_json(self) and from_json(self, json_obj).
template <typename Init, typename Learn, typename Check, typename ToJson, typename FromJson,
          typename... LearnArgs>
void def_kind_methods(ClassBuilder &c, const KindDocs &docs, Init &&init, Learn &&learn,
                      Check &&check, ToJson &&to_json, FromJson &&from_json,
                      const LearnArgs &...learn_args) {
    c.def("__init__", std::forward<Init>(init), py::arg("self"));
    c.def("learn_constraints", std::forward<Learn>(learn), py::arg("self"), learn_args...,
          docs.learn_constraints);
    c.def("_check_violations", std::forward<Check>(check), py::arg("self"), py::arg("payload"),
          py::arg("result_df"), docs.check_violations);
    c.def("to_json", std::forward<ToJson>(to_json), py::arg("self"), docs.to_json);
    c.def("from_json", std::forward<FromJson>(from_json), py::arg("self"), py::arg("json_obj"),
          docs.from_json);
}

// Name of the row-count column of the kinds' Spark aggregations: private, so
// that a feature column named "count" (or any other name) cannot clash.
inline constexpr const char *kSparkCountAlias = "__zh_row_count__";

}  // namespace zh
