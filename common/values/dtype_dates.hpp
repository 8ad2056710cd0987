// Dates, times, durations and periods: their refusal where numbers are
// needed, and their reading where stored keys meet values.
//
// The policy, the same at every entry point (values/dtypes.hpp holds its
// general part):
//
// - Dates (datetime64, with or without a time zone, and object columns of
//   datetime.date or datetime.datetime values). Where stored texts key the
//   values (the categorical checks), a midnight value is its date: the
//   Timestamp 2024-01-02 00:00 matches the key "2024-01-02" that a Spark
//   date column stores, as datetime.date(2024, 1, 2) and the text do. A
//   time with a zone is read by its wall time in its own zone, as keys
//   learned without a zone (Spark's timestamps) write it; where a key
//   names a time with a zone (learned from a zoned column), a time with a
//   zone is the instant it is and meets that key in any zone (UTC, another
//   zone, an ISO text ending in "Z"), while a time without a zone meets
//   it by the key's wall time (and is told, with the cast, when it meets
//   none). Where the stored keys name dates, a text that spells a date or
//   a time in ISO 8601 (one list for every kind: spelled_date;
//   "2024-01-02T00:00:00.000", as JSON writers give them, "20240102",
//   "2024-W01-2") is read as that date or time; other spellings and epoch
//   numbers are not guessed.
#pragma once

#include "python/errors.hpp"

#include <string>

namespace zh {

// How a reading where keys meet values reads a time with a zone: by its
// wall time in its own zone, which keys learned without a zone (Spark's
// timestamps) write, or, where some key names a time with a zone (learned
// from a zoned column: "2024-01-01 00:00:00+01:00"), as the instant it is,
// which meets that key in any zone (keyed_instant).
enum class Zones { WallTime, Instants };

// A stored key as a column of dates is read: a datetime (a pandas Timestamp
// included) at midnight as its datetime.date, any other as its wall time
// without a zone (with Zones::Instants a zoned one as its instant); any
// other value as it is.
py::object keyed_date(const py::handle &value, Zones zones = Zones::WallTime);

// The instant a time with a zone is: a datetime (a pandas Timestamp
// included) with a zone, or a text that spells one in ISO 8601 naming its
// zone ("2024-01-01T00:00:00+01:00", "...Z"), as that time in UTC, a
// datetime or Timestamp whose text is "2023-12-31 23:00:00+00:00"; equal
// instants are equal values, and write the same text, whatever their zones.
// A null object for anything else (a time without a zone, a date).
py::object keyed_instant(const py::handle &value);

// The text of the instant a stored key names (keyed_instant) where the key
// writes it otherwise ("2024-01-01 00:00:00+01:00" is also the key
// "2023-12-31 23:00:00+00:00", which a zoned payload's times read as
// instants write); empty for any other key.
std::string instant_key_alias(const py::handle &key);

// Whether a stored key names a date or a time: a text spelled_date reads, a
// date or datetime object, a numpy datetime64. The keys of a column learned
// from dates do, and only where some do is a payload text read as the date
// it spells (as_dated_texts).
bool names_date(const py::handle &key);

// The date or time a stored key names, as a column of dates is read where
// keys meet values: a text as spelled_date reads it, a date, datetime or
// pandas Timestamp as keyed_date reads it, a numpy datetime64 as the
// Timestamp it is; a null object for any other key (a missing one too).
py::object named_date(const py::handle &key);

// A column of texts (object, string, category of texts, pyarrow's texts)
// read where the stored keys name dates: each text that spells a date or a
// time in ISO 8601 (spelled_date: "2024-01-02T00:00:00.000",
// "2024-01-02T10:30:00Z") as the text a column of that date or time is read
// as ("2024-01-02", "2024-01-02 10:30:00": a zoned one by its wall time),
// every other value as it stands, as an object column; any other column, or
// one without such a text, as it stands. With Zones::Instants a text naming
// its zone is read as the text of its instant (keyed_instant).
py::object as_dated_texts(const py::object &column, Zones zones = Zones::WallTime);

// as_dated_texts, save that each text that spells a date or a time in ISO
// 8601 ("2024-01-02" and "2024-01-02 10:30:00" too) is the date or time
// itself, as spelled_date reads it: for a check whose stored values keep
// their own types and meet the payload's by equality.
py::object as_dated_values(const py::object &column, Zones zones = Zones::WallTime);

// The date a stored text key spells, as as_keyed_values reads a column of
// dates: "2024-01-02" (or "2024-01-02 00:00:00") as datetime.date(2024, 1, 2),
// a text with a time of day as the datetime.datetime it is (written to the
// nanosecond, "2024-01-02 03:04:05.123456789", as that pandas Timestamp,
// which keeps them, where its years hold it), by its wall time where it
// names a zone ("...T10:30:00Z", "...+01:00"); a null object for any other
// text. The one list of date texts every keyed check reads: the texts
// may_spell_date lets through, as Python's ISO 8601 reading reads them
// (extended and basic forms, week dates: "2024-01-02", "20240102",
// "2024-W01-2", each with a time or not); "2024-1-3" and "01/03/2024" are
// none.
py::object spelled_date(const py::handle &text);

// Whether a text may spell a date (spelled_date reads no other): at least
// seven characters, a four-digit year, then a dash, a "W" or a digit.
bool may_spell_date(PyObject *text);

// A stored key that names a date or a time written otherwise than its
// reading writes it ("2024-01-02 00:00:00", as a Spark timestamp column's
// midnight is written, or such a datetime itself; "2024-01-02T10:30:00";
// "2024-01-02 10:30:00+00:00") is also the key of that reading's text
// ("2024-01-02", "2024-01-02 10:30:00"), which a text-keyed check adds
// beside the key so that a column of dates (read as as_keyed_values reads
// it) finds it; empty for any other key.
std::string date_key_alias(const py::handle &key);

// What a column of dates, durations or periods holds, in words ("dates",
// "dates with a time zone", "durations", "periods"), whatever pandas keeps
// them in (datetime64, objects, a category, pyarrow); nullptr for any other
// column.
const char *time_values(const py::handle &column);

// The statement that makes `frame[name]`, a column of dates, durations or
// periods, the column of the same instants as numbers, missing values
// kept as NaN: nanoseconds since 1970-01-01 (UTC for dates with a time zone)
// for dates, nanoseconds for durations, ordinals for periods.
std::string time_cast_hint(const char *frame, const py::handle &name, const py::handle &column);

}  // namespace zh
