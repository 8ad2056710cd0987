// Texts, booleans and bytes where stored keys meet values, and the words
// and casts of columns of texts.
//
// The policy, the same at every entry point (values/dtypes.hpp holds its
// general part):
//
// - Booleans (bool, boolean) and texts (object columns of texts, string,
//   category of texts) are categories. Texts are never read as numbers;
//   booleans compared with numbers (a range, natural breaks) are taken as
//   numpy takes them, as 0 and 1.
// - Booleans where stored keys meet values (every keyed check, the batch
//   categorical distribution, categorical-numeric range and
//   categorical-categorical pair and the online categorical-numeric
//   source, on both roads): booleans are kept apart from numbers. A boolean
//   (numpy's bool, pandas' boolean, True or False held as objects) meets
//   the stored key of the same boolean: the boolean itself, or its text as
//   str() writes it ("True") or as JSON writes a boolean key ("true", what
//   a set learned from booleans holds once written and read back), and
//   nothing else: never 1, 1.0 or "1", and a number never meets True or
//   "True" (keyed_boolean). Where the stored values keep their own types
//   (the categorical-categorical pair), a boolean meets a stored boolean.
//   Stored keys that are no texts (a set used right after learning) are
//   read by the same text form in every text-keyed kind: the key 3 is the
//   key "3".
// - Bytes, where stored texts key the values, are the text they spell in
//   UTF-8 (pyarrow reads a parquet binary column as bytes), a stray byte
//   that is no UTF-8 escaped as "surrogateescape" does. Where numbers
//   are compared, they are refused as bytes, with the cast that decodes
//   them where they spell numbers.
#pragma once

#include "python/errors.hpp"
#include "values/dtype_dates.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zh {

// The column read where stored texts key its values: a column of dates
// (datetime64, with or without a time zone, date and datetime objects) as
// Python objects, a midnight value as its datetime.date (whose text is
// "2024-01-02") and any other as the Timestamp or datetime of its wall time
// (a zoned one's in its own zone, without the zone); bytes that spell UTF-8
// as their text; lists, dicts and sets held as objects each whole, as its
// text (never as its items), with a ZerinHalvoWarning naming the column;
// every other column as it stands. With Zones::Instants a time with a zone
// is read as its instant (keyed_instant) instead.
py::object as_keyed_values(const py::object &column, Zones zones = Zones::WallTime);

// The boolean a stored key stands for where keys meet values (the rule of
// booleans above): True or False (numpy's bool too) as itself; the texts
// "True" and "False" (str()'s) and "true" and "false" (JSON's writing of a
// boolean key) as the boolean they spell; nothing for any other key (1,
// "1", "TRUE", " True").
std::optional<bool> keyed_boolean(const py::handle &key);
// The same of a stored text.
std::optional<bool> keyed_boolean_text(std::string_view text);

// Bytes as the text they spell in UTF-8, where texts key the values (a
// payload's bytes, a key learned from them); bytes that are no UTF-8 as that
// text with each stray byte as Python's "surrogateescape" writes it
// (b"\xff" is "\udcff"): a key JSON writes and reads back, which gives back
// the same bytes and which they meet. Any other value as it is.
py::object keyed_bytes(const py::handle &value);
// Whether bytes (`value`, a bytes object) spell a text in UTF-8.
bool utf8_bytes(const py::handle &value);

// The first number and the first text of an object column, in words: "3 at
// position 0 and 'a' at position 2"; empty when it holds no such pair.
std::string mixed_example(const py::handle &column);

}  // namespace zh
