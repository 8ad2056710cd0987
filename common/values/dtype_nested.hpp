// Values that are several values each: pyarrow's nested types, and lists,
// dicts and sets held as objects.
//
// The policy, the same at every entry point (values/dtypes.hpp holds its
// general part):
//
// - Lists, dicts and sets held as objects, where keys meet values (every
//   keyed kind), are each read whole, as its text ("[1]"), never as its
//   items; the caller is told once, as such a column is likely a mistake.
//   Where numbers are needed, dates and durations are refused with the cast.
// - pyarrow's nested types (lists, structs, maps, unions) are refused by
//   every step, naming the column and what it holds: a row is never read as
//   one of them, nor as its items. Where the values are
//   sorted or encoded as categories (the drift model's category codes, the
//   training statistics' category lists), a column mixing numbers and texts
//   is refused with the cast to text.
#pragma once

#include "python/errors.hpp"

namespace zh {

// Refuses (a TypeError naming the column and what it holds) a column of
// pyarrow's nested types, whose rows are each several values (lists,
// structs, maps, unions): no step reads a row as one value of them, nor as
// its items. plain_form refuses them so; a step that reads a column by its
// dtype alone calls this first. `dtype` is the column's.
void require_one_value_a_row(const py::handle &column, const py::handle &dtype);

// What a row of a pyarrow-backed column holds where it is several values
// (pyarrow's nested types: lists of any length, structs and maps, unions),
// in words ("lists", "dicts", "maps", "unions"); nullptr for any other
// column. `dtype` is the column's.
const char *nested_arrow_words(const py::handle &dtype);

}  // namespace zh
