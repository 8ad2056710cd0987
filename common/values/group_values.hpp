// Majority and minority groups of a protected attribute read against the
// column that holds the attribute. The mapping step selects a group's rows and
// writes the group into the stored mapping; the distribution step selects the
// rows again and looks the group's entry up in that mapping. Both read a group
// through `normalised_group`, so a group finds the rows, and the entry, that
// the other step found for it.
#pragma once

#include "python/errors.hpp"
#include "values/dtypes.hpp"  // is_text_dtype, is_bool_dtype

#include <string>

namespace zh {

// The text of a protected attribute that holds no value in the rows its
// groups are mapped over, batch and online alike: "<attribute> holds no
// value in the <rows> rows of <frame>: no row belongs to a majority or
// minority group", `attribute` naming it as the caller gave it
// ("protected_attribute 'sex'").
py::str no_group_rows(const py::handle &attribute, long long rows, const char *frame);

// How a text group meant for a column that is neither text nor bool is read.
enum class TextGroups {
    Keep,       // as it stands
    Parse,      // as a Python literal ("[18, 25]", "7"); a text that is not one raises
    TryParse,   // as a Python literal when it is one, else as it stands
};

// The group as the column's values hold it: for a text column its text form
// (the number 1 becomes "1"); for a bool column the texts "True" and "False"
// become true and false; for a category column of other values, as for a
// column of its categories' dtype; otherwise the group itself, or for a group
// that is exactly a text, what `text_groups` makes of it.
py::object normalised_group(const py::handle &dtype, const py::handle &group,
                            TextGroups text_groups);

// A group of a numeric column, or a stored value of one, is a closed range:
// a sequence (not a text) whose elements 0 and 1 are its bounds; elements
// after the second are ignored. A value that is no such sequence is a
// TypeError, and so is a sequence whose first element is itself a list or a
// tuple (a list of ranges where one range is meant); a sequence of fewer
// than two elements is an IndexError. The message starts with `arg_name`,
// describes the value as `what` ("the group of ...", "item 0") and ends
// with `hint` when one is given.
void require_range(const py::handle &value, const char *arg_name, const py::handle &what,
                   const std::string &hint = std::string());

// Whether a range that require_range took runs from a low bound above its
// high bound, so that no value lies in it. Bounds that do not compare (None,
// a text against a number) are left to the row selection: false.
bool reversed_range(const py::handle &value);

// Whether a majority/minority mapping (a list of {"feature_value",
// "correlations": [{"feature", "values"}]} entries) holds a value entry; a
// mapping of another form (a derived class's own) counts as holding one.
bool mapping_has_values(const py::handle &mapping);

}  // namespace zh
