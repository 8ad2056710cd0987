/*
 * Helpers for constraint kinds that subclass a Python DataConstraint class. They call the base
 * classes' __init__ and from_json, write a constraint's JSON form, and check a stored constraint's
 * id, columns and content. A refusal raises TypeError, KeyError, IndexError or ValueError with a
 * message naming the constraint by its id and the place in its content. That place is built up
 * with at_key and at_item, so a nested refusal reads, for example, "content 'parameters' item 1
 * must be a number". A registry in pybind11's shared data maps each class's own _check_violations
 * hook to a native RowsCheck in a capsule: register_rows_check fills it and rows_check_of reads
 * it.
 */
#include "checks/constraint_kinds.hpp"

#include "python/arguments.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/dtypes.hpp"

#include <memory>

namespace zh {

py::handle data_constraint_class() {
    py::handle cls = zh::imports().batch_umberlade.DataConstraint();
    return cls;
}

// name_member and kind_member are attribute names looked up on the ConstraintName and
// ConstraintKind enumerations. The base class's __init__ is called unbound with self, so it runs
// even where self's class overrides __init__.
void init_data_constraint(const py::object &self, const char *name_member,
                          const char *kind_member) {
    py::handle names = zh::imports().batch_constants.ConstraintName();
    py::handle kinds = zh::imports().batch_constants.ConstraintKind();
    data_constraint_class().attr("__init__")(self, names.attr(name_member),
                                             kinds.attr(kind_member));
}

// Calls the base class's from_json unbound with self, so the base's own loading runs whatever
// from_json self's class defines.
void base_from_json(const py::object &self, const py::handle &json_obj) {
    data_constraint_class().attr("from_json")(self, json_obj);
}

namespace {
// Where the registry of compiled checks lives: pybind11's data shared by
// every module built against the same pybind11 internals (the kinds and the
// template are modules of their own), a dict from hook to a capsule holding
// the check.
constexpr const char *kRowsChecksKey = "zerin_halvo_utils.rows_checks.v1";
// The capsule's name must match on reading: PyCapsule_GetPointer with another name returns null
// and sets an error.
constexpr const char *kRowsCheckCapsule = "zerin_halvo_utils.rows_check.v1";

struct RowsCheckHolder {
    RowsCheck check;
};

// The capsule's destructor, run when the registry drops the capsule, either on re-registration of
// the same hook or when the dict is freed.
void delete_holder(PyObject *capsule) {
    delete static_cast<RowsCheckHolder *>(PyCapsule_GetPointer(capsule, kRowsCheckCapsule));
}

// The registry, made on first use; never freed (it lives as long as the
// process and its entries as long as the classes).
py::handle rows_checks() {
    // The first lookup that finds the key returns the dict already stored, whichever module stored
    // it.
    if (void *kept = py::get_shared_data(kRowsChecksKey)) return static_cast<PyObject *>(kept);
    py::dict made;
    // release() hands the dict's reference to the shared data, so the dict is never decremented
    // and lives for the rest of the process.
    py::set_shared_data(kRowsChecksKey, made.release().ptr());
    return static_cast<PyObject *>(py::get_shared_data(kRowsChecksKey));
}
}  // namespace

// The key is the function object found in the class's own __dict__, not an inherited one.
// Registering the same hook again replaces its capsule, and PyDict_SetItem's drop of the old
// capsule deletes the old holder.
void register_rows_check(const py::object &cls, RowsCheck fn) {
    py::object hook = item(cls.attr("__dict__"), py::str("_check_violations"));
    auto holder = std::make_unique<RowsCheckHolder>(RowsCheckHolder{fn});
    // The holder stays owned by the unique_ptr until the capsule exists, so it is freed if this
    // line throws.
    py::object capsule = steal(PyCapsule_New(holder.get(), kRowsCheckCapsule, delete_holder));
    holder.release();  // the capsule owns it now
    check(PyDict_SetItem(rows_checks().ptr(), hook.ptr(), capsule.ptr()));
}

// Returns nullptr when the hook was never registered.
RowsCheck rows_check_of(const py::handle &hook) {
    PyObject *capsule = PyDict_GetItemWithError(rows_checks().ptr(), hook.ptr());
    if (!capsule) {
        // PyDict_GetItemWithError returns null both for an absent key and for a failed lookup
        // (such as an unhashable hook). Only the failure leaves an error pending, and this raises
        // it.
        raise_if_pending();
        return nullptr;
    }
    // The dict holds a borrowed capsule reference here, valid while the registry keeps the entry.
    auto *holder =
        static_cast<RowsCheckHolder *>(PyCapsule_GetPointer(capsule, kRowsCheckCapsule));
    if (!holder) raise_pending("PyCapsule_GetPointer");
    return holder->check;
}

py::handle online_constraint_class() {
    py::handle cls = zh::imports().online_umberlade.DataConstraint();
    return cls;
}

py::object online_constraint_name(const char *member) {
    py::handle names = zh::imports().online_constants.ConstraintName();
    return names.attr(member);
}

py::object online_constraint_kind(const char *member) {
    py::handle kinds = zh::imports().online_constants.ConstraintKind();
    return kinds.attr(member);
}

void init_online_constraint(const py::object &self, const char *name_member,
                            const char *kind_member) {
    online_constraint_class().attr("__init__")(self, online_constraint_name(name_member),
                                               online_constraint_kind(kind_member));
}

void online_from_json(const py::object &self, const py::handle &json_obj) {
    online_constraint_class().attr("from_json")(self, json_obj);
}

// The two-argument form reads name and kind from self. The overload below lets a caller pass other
// members.
py::dict constraint_json(const py::object &self, const py::object &columns) {
    return constraint_json(self, self.attr("name"), self.attr("kind"), columns);
}

namespace {
// An enumeration member's value; None (a document read without the key, or
// with null under it) is written back as read.
py::object member_value(const py::handle &member) {
    if (member.is_none()) return py::none();
    return member.attr("value");
}
}  // namespace

py::dict constraint_json(const py::object &self, const py::handle &name, const py::handle &kind,
                         const py::object &columns) {
    py::dict out;
    // The keys are written in the order name, id, kind, columns, content.
    out["name"] = member_value(name);
    out["id"] = self.attr("id");
    out["kind"] = member_value(kind);
    out["columns"] = columns;
    out["content"] = self.attr("content");
    return out;
}

bool is_mapping(const py::handle &value) {
    // The exact dict check skips the import of collections.abc.Mapping and the isinstance call for
    // the common case.
    if (PyDict_Check(value.ptr())) return true;
    py::handle mapping = zh::imports().collections_abc.Mapping();
    return is_instance(value, mapping);
}

bool is_list(const py::handle &value) {
    // Only lists and tuples count, so text and other iterables are refused as lists.
    return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr());
}

py::list list_copy(const py::handle &value) {
    // PySequence_List gives a new list for any iterable, so a tuple or a mapping's items view
    // comes back as a list that can be indexed.
    return py::reinterpret_steal<py::list>(steal(PySequence_List(value.ptr())).release());
}

namespace {
std::string id_text(const py::object &self) {
    // getattr with a None default lets a refusal be worded even when self has no id.
    return message_repr(py::getattr(self, "id", py::none()));
}

bool is_container(const py::handle &value) {
    PyObject *v = value.ptr();
    // PyAnySet_Check takes both set and frozenset. is_mapping adds mappings that are not dicts.
    return PyList_Check(v) || PyTuple_Check(v) || PyDict_Check(v) || PyAnySet_Check(v) ||
           is_mapping(value);
}
}  // namespace

// For example, at_key("content", "lower") gives "content 'lower'", and at_item of that with 2
// gives "content 'lower' item 2".
std::string at_key(const std::string &where, const char *key) {
    return where + " '" + key + "'";
}

std::string at_item(const std::string &where, size_t k) {
    return where + " item " + std::to_string(k);
}

std::string shown(const py::handle &value) {
    return message_repr(value);
}

std::string at_entry(const std::string &where, const py::handle &key) {
    return where + " of " + shown(key);
}

std::string at_mapping_key(const std::string &where, const py::handle &key) {
    return where + " key " + shown(key);
}

// For example, an id of c1 and a float "name" give "constraint c1: content 'name' must be a text,
// not float", with the id in message_repr's form.
void refuse_stored(const py::object &self, const std::string &where, const char *expected,
                   const py::handle &value) {
    raise(PyExc_TypeError, "constraint " + id_text(self) + ": " + where + " must be " + expected +
                               ", not " + Py_TYPE(value.ptr())->tp_name);
}

void refuse_missing(const py::object &self, const std::string &where, const char *key) {
    std::string message = "constraint " + id_text(self) + ": " + where + " has no '" + key + "'";
    raise_text(PyExc_KeyError, py::str(message));
}

void require_number(const py::object &self, const std::string &where, const py::handle &value) {
    PyObject *v = value.ptr();
    // bool is tested first because Python's bool is a subclass of int and would pass PyLong_Check.
    // numpy.bool_ is neither numpy.integer nor numpy.floating, so it is refused by the last line.
    if (PyBool_Check(v)) refuse_stored(self, where, "a number", value);
    if (PyLong_Check(v) || PyFloat_Check(v)) return;
    py::handle np_integer = zh::imports().numpy.integer();
    py::handle np_floating = zh::imports().numpy.floating();
    if (is_instance(value, np_integer) || is_instance(value, np_floating)) return;
    refuse_stored(self, where, "a number", value);
}

void require_text(const py::object &self, const std::string &where, const py::handle &value) {
    if (!PyUnicode_Check(value.ptr())) refuse_stored(self, where, "a text", value);
}

void require_text_or_none(const py::object &self, const std::string &where,
                          const py::handle &value) {
    if (!value.is_none() && !PyUnicode_Check(value.ptr()))
        refuse_stored(self, where, "a text or None", value);
}

void require_category(const py::object &self, const std::string &where, const py::handle &value) {
    // Anything that is neither None nor a container passes, including numbers, text and booleans.
    if (value.is_none() || is_container(value))
        refuse_stored(self, where, "a category value", value);
}

py::list require_list(const py::object &self, const std::string &where, const py::handle &value,
                      const char *expected) {
    if (!is_list(value)) refuse_stored(self, where, expected, value);
    return list_copy(value);
}

py::list require_mapping(const py::object &self, const std::string &where,
                         const py::handle &value, const char *expected) {
    if (!is_mapping(value)) refuse_stored(self, where, expected, value);
    // Returns the mapping's (key, value) pairs as a list rather than the mapping itself.
    return list_copy(value.attr("items")());
}

// An absent key gives a null object, which tests false. A key holding None gives a real None
// object, which tests true, so the callers below still check a stored None and refuse it where a
// number or text is required.
py::object optional_key(const py::handle &mapping, const char *key) {
    py::str name(key);
    if (!contains(mapping, name)) return py::object();
    return item(mapping, name);
}

py::object require_key(const py::object &self, const std::string &where,
                       const py::handle &mapping, const char *key) {
    py::object found = optional_key(mapping, key);
    if (!found) refuse_missing(self, where, key);
    return found;
}

void require_range_record(const py::object &self, const std::string &where,
                          const py::handle &record) {
    // A missing "min" or "max" is reported at `where` itself, and a wrong type at `where 'min'` or
    // `where 'max'`. "count" is optional but must be a number when present.
    if (!is_mapping(record))
        refuse_stored(self, where, "a dictionary with \"min\" and \"max\"", record);
    for (const char *bound : {"min", "max"})
        require_number(self, at_key(where, bound), require_key(self, where, record, bound));
    if (py::object count = optional_key(record, "count"))
        require_number(self, at_key(where, "count"), count);
}

void require_range_list(const py::object &self, const std::string &where,
                        const py::handle &ranges) {
    py::list records = require_list(self, where, ranges, "a list of ranges");
    // Each record is located by its position, for example "'ranges' item 0".
    for (size_t k = 0; k < py::len(records); ++k)
        require_range_record(self, at_item(where, k), records[k]);
}

void require_distribution_record(const py::object &self, const std::string &where,
                                 const py::handle &distribution) {
    if (!is_mapping(distribution))
        refuse_stored(self, where, "a dictionary", distribution);
    // "lower" and "upper" are required numbers. "name", "p_value" and "parameters" are checked
    // only when present, and parameters must be a list whose every item is a number.
    for (const char *bound : {"lower", "upper"})
        require_number(self, at_key(where, bound), require_key(self, where, distribution, bound));
    if (py::object name = optional_key(distribution, "name"))
        require_text(self, at_key(where, "name"), name);
    if (py::object p_value = optional_key(distribution, "p_value"))
        require_number(self, at_key(where, "p_value"), p_value);
    if (py::object parameters = optional_key(distribution, "parameters")) {
        std::string at = at_key(where, "parameters");
        py::list values = require_list(self, at, parameters, "a list of numbers");
        for (size_t k = 0; k < py::len(values); ++k)
            require_number(self, at_item(at, k), values[k]);
    }
}

// The stored 'columns' as a list, refused in the words of every column list.
py::list column_name_list(const py::object &self, const py::handle &columns) {
    // column_list_rule supplies the wording shared with other column lists.
    if (!is_list(columns))
        raise(PyExc_TypeError, "constraint " + id_text(self) + ": " + column_list_rule("'columns'") +
                                   ", not " + Py_TYPE(columns.ptr())->tp_name);
    return list_copy(columns);
}

// Only the first `count` names are checked, and further names are accepted here. For example,
// count 2 with one stored name raises IndexError "... 'columns' has no item 1: it must name 2
// columns".
void require_column_names(const py::object &self, size_t count) {
    py::object columns = self.attr("columns");
    py::list names = column_name_list(self, columns);
    for (size_t k = 0; k < count; ++k) {
        if (k >= py::len(names))
            raise(PyExc_IndexError, "constraint " + id_text(self) + ": 'columns' has no item " +
                                        std::to_string(k) + ": it must name " +
                                        std::to_string(count) + " column" +
                                        (count == 1 ? "" : "s"));
        require_text(self, at_item("'columns'", k), names[k]);
    }
}

void require_stored_column_names(const py::object &self, size_t count) {
    require_column_names(self, count);
    // The list is read again because require_column_names does not return its copy.
    py::list names = list_copy(self.attr("columns"));
    // Unlike require_column_names, this demands exactly `count` names, each a non-empty text.
    if (py::len(names) != count)
        raise(PyExc_ValueError, "constraint " + id_text(self) + ": 'columns' must name " +
                                    std::to_string(count) + " column" + (count == 1 ? "" : "s") +
                                    ", not " + std::to_string(py::len(names)));
    for (size_t k = 0; k < count; ++k)
        if (py::len(names[k]) == 0)
            raise(PyExc_ValueError, "constraint " + id_text(self) + ": " +
                                        at_item("'columns'", k) +
                                        " must name a column, not the empty text ''");
}

void require_stored_id(const py::object &self) {
    py::object id = self.attr("id");
    // An id for which try_hash fails is refused with kStoredIdForm as the expected form.
    if (try_hash(id)) return;
    refuse_stored(self, "'id'", kStoredIdForm, id);
}

void require_column_list(const py::object &self) {
    py::object columns = self.attr("columns");
    // None is accepted as no list. Otherwise any length is allowed, and each entry may be a text
    // or None.
    if (columns.is_none()) return;
    py::list names = column_name_list(self, columns);
    for (size_t k = 0; k < py::len(names); ++k)
        require_text_or_none(self, at_item("'columns'", k), names[k]);
}

py::object stored_content(const py::object &self) {
    py::object content = self.attr("content");
    if (!is_mapping(content))
        raise(PyExc_TypeError, "constraint " + id_text(self) +
                                   ": its content must be a dictionary, not " +
                                   Py_TYPE(content.ptr())->tp_name);
    return content;
}

py::object content_entry(const py::object &self, const char *key) {
    py::object content = stored_content(self);
    py::str name(key);
    // A missing entry is a KeyError worded as the check being impossible, not as a malformed
    // document.
    if (!contains(content, name)) {
        std::string message = "constraint " + id_text(self) +
                              " cannot be checked: its content has no '" + key + "'";
        raise_text(PyExc_KeyError, py::str(message));
    }
    return item(content, name);
}

std::string constraint_owner(const py::object &self) { return "constraint " + id_text(self); }

void require_checked_columns(const py::object &self, const py::handle &payload) {
    py::object columns = self.attr("columns");
    if (!is_list(columns)) return;  // a stored document's own refusal names it
    require_payload_names(self, payload, columns);
}

void require_payload_names(const py::object &self, const py::handle &payload,
                           const py::handle &names) {
    // Every named column must be in the payload, and a frame-like payload must not hold any of
    // them twice.
    require_payload_columns(payload, names, constraint_owner(self));
    require_names_once(self, payload, names);
}

void require_names_once(const py::object &self, const py::handle &payload,
                        const py::handle &names) {
    // A mapping of columns cannot hold a name twice.
    if (py::hasattr(payload, "columns") && py::hasattr(payload, "index"))
        require_single_columns(payload, "payload", names, constraint_owner(self));
}

void require_matchable_labels(const py::object &self, const py::handle &payload,
                              const py::handle &rows, const py::handle &result_df) {
    py::object index = payload.attr("index");
    // Repeated labels are refused only when rows and result_df disagree on their index, so that
    // labels alone would have to match them.
    if (truthy(index.attr("is_unique"))) return;
    if (truthy(rows.attr("index").attr("equals")(result_df.attr("index")))) return;
    // duplicated() marks each label's later occurrences, so item 0 is the first label seen a
    // second time.
    py::object repeated = index[index.attr("duplicated")()];
    raise(PyExc_ValueError,
          "payload has repeated row labels (" + shown(item(repeated, 0L)) +
              " more than once, as after concatenating batches), so " + constraint_owner(self) +
              " cannot match its rows with the rows of result_df by label: give the payload "
              "unique labels with payload = payload.reset_index(drop=True), and build result_df "
              "on that index");
}

void require_result_column(const py::object &self, const py::handle &result_df) {
    require_frame(result_df, "result_df");
    py::object id = self.attr("id");
    if (contains(result_df.attr("columns"), id)) return;
    std::string column = message_repr(id);
    // The message names the constraint's id column and shows how to create it.
    raise_text(PyExc_KeyError,
               py::str("result_df has no column " + column + " of " + constraint_owner(self) +
                       ", whose flags the check keeps: create it first, one truth value per "
                       "payload row (result_df[" + column + "] = False)"));
}

void require_pandas_training(const py::handle &training_data) {
    // Only another library's frame is refused: any object that answers as a
    // pandas frame does is taken.
    if (is_foreign_frame(training_data)) require_data_frame(training_data, "training_data");
}

py::object learn_single_column(const py::object &self, const py::handle &column,
                               const py::handle &training_data) {
    // columns is set to [name] before training_numbers runs, so it stays set even if the training
    // data is refused there.
    require_pandas_training(training_data);
    py::object name = column.attr("name");
    py::list columns;
    columns.append(name);
    self.attr("columns") = columns;
    // Missing values are dropped before conversion, so training_numbers sees only present values.
    return training_numbers(name, training_data[name].attr("dropna")());
}

py::object training_numbers(const py::handle &name, const py::object &values) {
    const char *use = "the constraint learns from numbers";
    // Date, time and duration columns are refused with a hint to cast them, before the general
    // numbers check.
    if (const char *held = time_values(values))
        refuse_column(PyExc_TypeError, "training_data", name, values,
                      std::string("holds ") + held + ", but " + use,
                      "cast it first: " + time_cast_hint("training_data", name, values));
    require_numbers("training_data", "training_data", name, values, use);
    // Numbers in their int64 or float64 column; booleans (without a missing
    // value here) as numpy's, whatever held them.
    py::object plain = as_numbers(written_form(values), true);
    // A NaN that pyarrow holds as a value is read, as the plain column of
    // the same values reads it, as a missing value: left out as those are.
    if (truthy(plain.attr("hasnans"))) plain = plain.attr("dropna")();
    const ColumnDtype read = column_dtype(plain);
    // A bool column held outside numpy (nullable or pyarrow) is cast to numpy's bool only when
    // nothing is missing, since numpy's bool cannot hold a missing value.
    if (read.held == Held::Bool && read.holder != Holder::Numpy &&
        !truthy(plain.attr("isna")().attr("any")()))
        plain = plain.attr("astype")(zh::imports().numpy.bool_());
    return plain;
}

py::object set_two_columns(const py::object &self, const py::object &source,
                           const py::object &target) {
    // The two names are written to three places: the attributes, a fresh columns list [source,
    // target], and the content mapping.
    self.attr("source_column") = source;
    self.attr("target_column") = target;
    py::list columns;
    columns.append(source);
    columns.append(target);
    self.attr("columns") = columns;
    py::object content = self.attr("content");
    content["source_column"] = source;
    content["target_column"] = target;
    // The content returned is self's own content, changed in place.
    return content;
}

void read_two_columns(const py::object &self) {
    // get gives None for an absent key, so a document without the names leaves both attributes
    // None.
    py::object get = stored_content(self).attr("get");
    self.attr("source_column") = get("source_column");
    self.attr("target_column") = get("target_column");
}

void require_pair_columns(const py::object &self, bool needed) {
    // Without a needed pair, columns is only checked as a loose list of texts or None.
    if (!needed) return require_column_list(self);
    // Names other than the content's are taken: a document whose "columns"
    // follow renamed payload columns is checked on them.
    require_stored_column_names(self, 2);
}

void require_two_columns(const py::object &self, bool needed) {
    py::object content = stored_content(self);
    for (const char *key : {"source_column", "target_column"}) {
        py::object name = optional_key(content, key);
        // When the names are needed, each key must be present and hold a text. Otherwise a key may
        // be absent or hold None.
        if (!name) {
            if (needed) refuse_missing(self, "content", key);
            continue;
        }
        if (needed)
            require_text(self, at_key("content", key), name);
        else
            require_text_or_none(self, at_key("content", key), name);
    }
}

py::object pair_columns_json(const py::object &self) {
    py::object columns = self.attr("columns");
    // Stored columns are kept once the constraint has learned or holds a non-empty list. For
    // example, an unlearned constraint with columns [] is written as [source_column,
    // target_column].
    const bool held = truthy(self.attr("constraint_learned")) ||
                      (is_list(columns) && py::len(columns) > 0);
    // A list is copied, and any other value (such as None after learning) is written back as it
    // is.
    if (held) return is_list(columns) ? py::object(list_copy(columns)) : columns;
    py::list pair;
    pair.append(self.attr("source_column"));
    pair.append(self.attr("target_column"));
    return pair;
}

py::object checked_column(const py::object &self, const char *field) {
    py::object name = self.attr(field);
    // A None attribute covers both an absent content key and a stored null, since read_two_columns
    // sets None in both cases.
    if (name.is_none()) {
        std::string message = "constraint " + id_text(self) +
                              " cannot be checked: its content has no '" + field + "'";
        raise_text(PyExc_KeyError, py::str(message));
    }
    require_text(self, at_key("content", field), name);
    return name;
}

}  // namespace zh
