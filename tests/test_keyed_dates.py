"""Dates, times and texts as they arrive against keys learned from dates or
texts: ISO 8601 texts (what JSON writers give) meet the dates and times
they spell, zoned times are read by their wall time, bytes by their UTF-8
text; other spellings and epoch numbers are told with the cast that makes
them meet, never guessed. The co-relation model reads every form of dates
alike."""
import datetime as dt
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from service.runtime.indirect_bias.utils.iverlund import CoRelationsUtil
from zerin_halvo_utils.warnings import ZerinHalvoWarning
from helpers import online_pair_learned

from test_dtypes import (DAYS, lorvane_flags, mirrowen_flags, pellardine_flags, sallowmere_flags,
                         stored_flags)

# The expected flags of DAYS (2024-01-02, 2024-01-03, 2024-01-09, None) with
# n = 50, as the keys of test_dtypes' checks give them.
CHECKS = [
    (sallowmere_flags, [0, 0, 1, 1]),
    (lorvane_flags, [1, 0, 1, 0]),
    (pellardine_flags, [1, 0, 0, 0]),
]


def told(call, *args):
    """The call's result and the texts of our warnings it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = call(*args)
    return out, [str(w.message) for w in caught if issubclass(w.category, ZerinHalvoWarning)]


def as_texts(days, spell):
    return [None if d is None else spell(d) for d in days]


ISO = {
    "json-iso": lambda d: d + "T00:00:00.000",          # to_json(date_format="iso")
    "zulu": lambda d: d + "T00:00:00Z",
    "offset": lambda d: d + "T00:00:00+01:00",           # its wall time is midnight
    "microseconds": lambda d: d + "T00:00:00.000000",
    "space": lambda d: d + " 00:00:00",
    "date": lambda d: d,
    # ISO 8601's basic form and week dates: one list of date texts for every kind
    "basic": lambda d: d.replace("-", ""),
    "week": lambda d: "{}-W{:02d}-{}".format(*dt.date.fromisoformat(d).isocalendar()),
}

HOLDERS = {
    "object": lambda texts: pd.Series(texts, dtype=object),
    "string": lambda texts: pd.Series(texts, dtype="string"),
    "category": lambda texts: pd.Series(texts, dtype="category"),
    "arrow-string": lambda texts: pd.Series(texts, dtype=pd.ArrowDtype(pa.string())),
}


@pytest.mark.parametrize("check, expected", CHECKS + [(mirrowen_flags, [0, 1, 0, 0])])
@pytest.mark.parametrize("holder", list(HOLDERS))
@pytest.mark.parametrize("spelling", list(ISO))
def test_an_iso_text_meets_the_date_it_spells(check, expected, holder, spelling):
    payload = pd.DataFrame({"day": HOLDERS[holder](as_texts(DAYS, ISO[spelling])), "n": 50})
    before = payload.copy()
    for _ in range(2):
        flags, messages = told(check, payload)
        assert flags == expected
        assert messages == []
    pd.testing.assert_frame_equal(payload, before)


def pair_flags(source_value, payload):
    """The flags of a categorical-categorical pair (source_value, 50)."""
    return stored_flags("mirrowen", "CatCatDistributionConstraint", {
        "id": "d3", "kind": "two_column", "columns": ["day", "n"],
        "content": {"source_column": "day", "target_column": "n", "rare_combinations": [
            {"source_value": source_value, "target_values": [50]}]}}, payload)


@pytest.mark.parametrize("stored", [dt.date(2024, 1, 3), "2024-01-03", "2024-01-03 00:00:00",
                                    pd.Timestamp("2024-01-03"), dt.datetime(2024, 1, 3)])
@pytest.mark.parametrize("spelling", list(ISO))
def test_a_pair_meets_a_date_in_every_spelling_of_its_stored_value(stored, spelling):
    """Stored as learned (a date, a Timestamp) or read back from JSON (its
    text): ISO texts, dates and texts of dates meet it alike."""
    for payload in (as_texts(DAYS, ISO[spelling]), pd.to_datetime(DAYS)):
        flags, messages = told(pair_flags, stored, pd.DataFrame({"day": payload, "n": 50}))
        assert (flags, messages) == ([0, 1, 0, 0], [])


def test_a_pair_meets_an_iso_time_of_day_as_the_time():
    payload = pd.DataFrame({"day": ["2024-01-03T10:30:00.000", "2024-01-03T10:30:00Z",
                                    "2024-01-03T10:30:01", "2024-01-03"], "n": 50})
    for stored in (dt.datetime(2024, 1, 3, 10, 30), "2024-01-03 10:30:00"):
        assert told(pair_flags, stored, payload) == ([1, 1, 0, 0], [])


def test_a_pair_meeting_no_date_is_told_once_with_a_cast_that_meets():
    payload = pd.DataFrame({"day": ["01/02/2024", "01/03/2024", "01/09/2024", None], "n": 50})
    for _ in range(2):
        flags, messages = told(pair_flags, dt.date(2024, 1, 3), payload)
        assert flags == [0, 0, 0, 0] and len(messages) == 1, messages
        assert messages[0].startswith("payload column 'day' (object) meets none of the keys of "
                                      "constraint 'd3'")
    exec(messages[0].split("cast it first: ")[1], {"payload": payload, "pandas": pd})
    assert told(pair_flags, dt.date(2024, 1, 3), payload) == ([0, 1, 0, 0], [])


def spark_timestamp_keys(payload, keys):
    """The flags of a batch distribution learned from a Spark timestamp
    column (keys written without a zone)."""
    return stored_flags("sallowmere", "CategoricalDistributionConstraint", {
        "id": "t", "kind": "single_column", "columns": ["at"],
        "content": {"frequency_distribution": {k: 1 for k in keys}}}, payload)


TIMES = ["2024-01-02 00:00:00", "2024-01-02 10:30:00", "2024-01-03 10:30:00.250000"]


@pytest.mark.parametrize("payload, expected", [
    (["2024-01-02T10:30:00.000", "2024-01-03T10:30:00.25", "2024-01-02T10:30:01"], [0, 0, 1]),
    (["2024-01-02T10:30:00Z", "2024-01-02T00:00:00.000Z", "2024-01-02T10:30:00.000001"], [0, 0, 1]),
    # a text that is no ISO 8601 is no time, and stays the text it is
    (["2024-01-02 10:30", "2024-01-02T10:30:00 ", "2024-1-2T10:30:00"], [0, 1, 1]),
])
def test_an_iso_text_meets_the_time_it_spells(payload, expected):
    assert spark_timestamp_keys(pd.DataFrame({"at": payload}), TIMES) == expected


ZONES = ["UTC", "Europe/Paris", "America/New_York"]


@pytest.mark.parametrize("zone", ZONES)
@pytest.mark.parametrize("arrow", [False, True])
def test_a_zoned_time_meets_the_key_of_its_wall_time(zone, arrow):
    """Midnights and times of day alike: the wall time in the column's own
    zone, whatever the zone; no row is left half met."""
    wall = pd.Series(pd.to_datetime(TIMES + ["2024-01-02 11:30:00"]))
    zoned = wall.dt.tz_localize(zone)
    if arrow:
        zoned = pd.Series(zoned.astype(object), dtype=pd.ArrowDtype(pa.timestamp("ns", zone)))
    payload = pd.DataFrame({"at": zoned})
    for column in (payload, pd.DataFrame({"at": zoned.astype(object)})):
        flags, messages = told(spark_timestamp_keys, column, TIMES)
        assert flags == [0, 0, 0, 1] and messages == []
    # online keys learned from a zoned column meet the same wall times
    key = pd.Timestamp("2024-01-02 10:30", tz=zone)
    assert pellardine_flags(pd.DataFrame({"day": zoned, "n": 50}), key) == [0, 1, 0, 0]


def test_zoned_times_meeting_no_key_are_told_with_the_conversion():
    """The same instants in another zone than the keys' wall times meet
    none: told once, with the conversion after which they do."""
    instants = pd.Series(pd.to_datetime(TIMES)).dt.tz_localize("UTC").dt.tz_convert("Europe/Paris")
    payload = pd.DataFrame({"at": instants})
    flags, messages = told(spark_timestamp_keys, payload, TIMES)
    assert flags == [1, 1, 1]
    assert len(messages) == 1
    assert "'at'" in messages[0] and "'2024-01-02 00:00:00'" in messages[0]
    cast = messages[0].split("cast it first: ")[1]
    assert cast == ("payload['at'] = payload['at'].dt.tz_convert(\"UTC\").dt.tz_localize(None)")
    exec(cast, {"payload": payload, "pandas": pd})
    assert told(spark_timestamp_keys, payload, TIMES) == ([0, 0, 0], [])


def text_key_flags(payload, kind):
    """Flags of each keyed kind with the text keys "east" and "west"."""
    if kind == "sallowmere":
        return stored_flags("sallowmere", "CategoricalDistributionConstraint", {
            "id": "r", "kind": "single_column", "columns": ["region"],
            "content": {"frequency_distribution": {"east": 3, "west": 2}}}, payload)
    if kind == "lorvane":
        return stored_flags("lorvane", "CategoricalNumericRangeConstraint", {
            "id": "r", "kind": "two_column", "columns": ["region", "n"],
            "content": {"source_column": "region", "target_column": "n", "ranges": {
                "east": [{"min": 0, "max": 10, "count": 3}],
                "wést": [{"min": 0, "max": 10, "count": 3}]}}}, payload)
    from service.core.constraints.pellardine import CategoricalNumericDistributionConstraint
    c = CategoricalNumericDistributionConstraint()
    uniform = {"name": "uniform", "parameters": [0, 10], "p_value": 1.0, "lower": 0, "upper": 10}
    c.from_json({"id": "r", "kind": "two_column", "columns": ["region", "n"],
                 "content": {"source_column": "region", "target_column": "n",
                             "distribution": {"east": uniform, "wést": uniform}}})
    payload = payload.assign(scoring_id=range(len(payload)))
    result = pd.DataFrame({"scoring_id": range(len(payload)), "r": 0})
    c.check_violations(payload, result)
    return list(result["r"])


BYTES = [b"east", "w\u00e9st".encode(), b"north", None, b"\xff\xfe"]


@pytest.mark.parametrize("kind, expected", [
    ("sallowmere", [0, 1, 1, 1, 1]),  # "wést" is no key here; north and the non-UTF-8 unseen
    ("lorvane", [1, 1, 0, 0, 0]),     # 50 lies outside the ranges of east and wést
    ("pellardine", [1, 1, 0, 0, 0]),
])
@pytest.mark.parametrize("holder", ["object", "arrow-binary", "category"])
def test_bytes_meet_the_text_they_spell_in_utf8(kind, expected, holder):
    values = {
        "object": pd.Series(BYTES, dtype=object),
        "arrow-binary": pd.Series(BYTES, dtype=pd.ArrowDtype(pa.binary())),
        "category": pd.Series(BYTES, dtype=object).astype("category"),
    }[holder]
    payload = pd.DataFrame({"region": values, "n": 50})
    before = payload.copy()
    for _ in range(2):
        assert text_key_flags(payload, kind) == expected
    pd.testing.assert_frame_equal(payload, before)


# Dates written otherwise: never read as dates, told with a cast that works.
OTHERWISE = {
    "epoch-ms": ([1704153600000, 1704240000000, 1704758400000, None],
                 'pandas.to_datetime(payload[\'day\'], unit="ms")'),
    "epoch-s": ([1704153600, 1704240000, 1704758400, None],
                'pandas.to_datetime(payload[\'day\'], unit="s")'),
    "month-first": (["01/02/2024", "01/03/2024", "01/09/2024", None],
                    "pandas.to_datetime(payload['day'])"),
    "day-first": (["02/01/2024", "03/01/2024", "09/01/2024", None],
                  "pandas.to_datetime(payload['day'], dayfirst=True)"),
    "unpadded": (["2024-1-2", "2024-1-3", "2024-1-9", None], "pandas.to_datetime(payload['day'])"),
}


@pytest.mark.parametrize("check, expected", CHECKS)
@pytest.mark.parametrize("form", list(OTHERWISE))
def test_dates_written_otherwise_are_told_with_a_cast_that_meets(check, expected, form):
    values, cast = OTHERWISE[form]
    payload = pd.DataFrame({"day": values, "n": 50})
    for _ in range(2):
        flags, messages = told(check, payload)
        # never guessed: every row is as unseen as any other value
        assert flags == {sallowmere_flags: [1, 1, 1, 1]}.get(check, [0, 0, 0, 0])
        assert len(messages) == 1, messages
        assert messages[0].startswith("payload column 'day' (")
        assert "written as '2024-01-02'" in messages[0]
        assert messages[0].endswith("cast it first: payload['day'] = " + cast)
    exec("payload['day'] = " + cast, {"payload": payload, "pandas": pd})
    assert told(check, payload) == (expected, [])


@pytest.mark.parametrize("values", [
    ["2024-01-02", "01/03/2024", None, None],   # one row meets: nothing is told
    ["red", "blue", None, None],                # no dates at all
    [17, 18, None, None],                       # numbers that are no epoch of the keys
])
def test_nothing_is_told_of_a_column_that_meets_a_key_or_holds_no_such_dates(values):
    payload = pd.DataFrame({"day": values, "n": 50})
    for check, _ in CHECKS:
        assert told(check, payload)[1] == []


def test_texts_are_read_as_dates_only_against_keys_of_dates():
    """Against text keys, an ISO text is the text it is, and no warning."""
    payload = pd.DataFrame({"region": ["2024-01-02T00:00:00.000", "2024-01-02", "east"], "n": 50})
    assert told(text_key_flags, payload, "sallowmere") == ([1, 1, 0], [])
    key = stored_flags("sallowmere", "CategoricalDistributionConstraint", {
        "id": "k", "kind": "single_column", "columns": ["region"],
        "content": {"frequency_distribution": {"east": 1, "2024-01-02": 1}}}, payload)
    assert key == [0, 0, 0]


DATE_FORMS = {
    "datetime64": lambda days: pd.Series(pd.to_datetime(days)),
    "date-objects": lambda days: pd.Series([dt.date.fromisoformat(d) for d in days], dtype=object),
    "datetime-objects": lambda days: pd.Series([dt.datetime.fromisoformat(d) for d in days],
                                               dtype=object),
    "category-of-dates": lambda days: pd.Series([dt.date.fromisoformat(d) for d in days],
                                                dtype=object).astype("category"),
    "arrow-date32": lambda days: pd.Series([dt.date.fromisoformat(d) for d in days],
                                           dtype=pd.ArrowDtype(pa.date32())),
    "arrow-timestamp": lambda days: pd.Series(pd.to_datetime(days).to_pydatetime(),
                                              dtype=pd.ArrowDtype(pa.timestamp("us"))),
    "timedelta-objects": lambda days: pd.Series([dt.timedelta(days=i) for i in range(len(days))],
                                                dtype=object),
}


@pytest.mark.parametrize("form", list(DATE_FORMS))
def test_the_co_relation_model_leaves_every_form_of_dates_out_alike(form):
    n = 40
    rng = np.random.default_rng(3)
    days = [str(dt.date(2024, 1, 1) + dt.timedelta(days=int(d))) for d in rng.integers(0, 5, n)]
    df = pd.DataFrame({"x": rng.normal(size=n), "when": DATE_FORMS[form](days),
                       "group": rng.choice(["a", "b"], n), "t": rng.integers(0, 2, n)})
    for _ in range(2):
        (final, headers, coded), messages = told(CoRelationsUtil.pre_processing_df, df, "group", "t")
        assert list(final.columns) == ["t", "x", "group"]
        assert headers == ["x", "when", "group"] and coded == ["group"]
        assert len(messages) == 1 and "'when'" in messages[0]
        assert "is left out of the co-relation model" in messages[0]
        cast = messages[0].split("cast it first: ")[1]
        copy = df.copy()
        exec(cast, {"dataset": copy, "pandas": pd, "numpy": np})
        assert copy["when"].dtype == np.float64 and copy["when"].notna().all()


@pytest.mark.parametrize("training, payload", [
    # learned from parquet's bytes, checked with the same bytes and their texts
    (pd.Series([b"east", b"west"] * 50, dtype=object),
     pd.Series([b"east", "east", b"west", "west"], dtype=object)),
    (pd.Series([b"east", b"west"] * 50, dtype=pd.ArrowDtype(pa.binary())),
     pd.Series([b"east", "east", b"west", "west"], dtype=object)),
    # learned from dates, checked with the ISO texts JSON gives of them
    (pd.Series(pd.to_datetime(["2024-01-02", "2024-01-03 10:30"] * 50)),
     pd.Series(["2024-01-02T00:00:00.000", "2024-01-02", "2024-01-03T10:30:00.000Z",
                "2024-01-03 10:30:00"])),
])
def test_online_keys_learned_meet_the_same_values_as_they_arrive(training, payload):
    """Learning and checking read a value alike: a set meets the rows it
    learned from in every form they arrive in, before and after JSON text."""
    rng = np.random.default_rng(5)
    data = pd.DataFrame({"s": training, "t": np.where(np.arange(len(training)) % 2 == 0,
                                                       rng.uniform(0, 1, len(training)),
                                                       rng.uniform(100, 101, len(training)))})
    learned, read_back = online_pair_learned(data, "s", "t")
    assert len(learned.content["distribution"]) == 2
    # 50 lies far outside both distributions: every row that meets its key is flagged
    checked = pd.DataFrame({"s": payload, "t": 50.0, "scoring_id": range(len(payload))})
    for c in (learned, read_back, learned):
        result = pd.DataFrame({"scoring_id": range(len(payload)), c.id: 0})
        c.check_violations(checked, result)
        assert list(result[c.id]) == [1, 1, 1, 1]


# ---------------------------------------------------------------------------
# Keys learned from a zoned column: instants, met in any zone
# ---------------------------------------------------------------------------

BERLIN = pd.Series(pd.to_datetime(["2024-01-01", "2024-01-02 10:30", "2024-07-01", "2024-07-01",
                                   None])).dt.tz_localize("Europe/Berlin")


def online_set_of(training):
    """An online categorical-numeric constraint learned on `training` (its
    keys as learning stores them: "2024-01-01 00:00:00+01:00", ...) and the
    same read back from JSON text."""
    rng = np.random.default_rng(7)
    data = pd.DataFrame({"at": pd.concat([training] * 40, ignore_index=True)})
    data["t"] = rng.uniform(0, 1, len(data))
    return online_pair_learned(data, "at", "t")


def zoned_key_checks():
    """Every keyed kind keyed by the zoned keys of BERLIN, learned (the
    online set) or stored as the batch kinds' JSON holds them: flags(payload)
    of a payload column "at" (and "t" = 50, outside every distribution and
    range)."""
    learned, read_back = online_set_of(BERLIN)
    keys = list(learned.content["distribution"])
    assert keys == ["2024-07-01 00:00:00+02:00", "2024-01-01 00:00:00+01:00",
                    "2024-01-02 10:30:00+01:00"]

    def online(c):
        def flags(payload):
            payload = payload.assign(t=50.0, scoring_id=range(len(payload)))
            result = pd.DataFrame({"scoring_id": range(len(payload)), c.id: 0})
            c.check_violations(payload, result)
            return list(result[c.id])
        return flags
    return {
        "online learned": online(learned),
        "online read back": online(read_back),
        "categorical": lambda payload: stored_flags(
            "sallowmere", "CategoricalDistributionConstraint", {
                "id": "z1", "kind": "single_column", "columns": ["at"],
                "content": {"frequency_distribution": {k: 1 for k in keys}}}, payload),
        "categorical-numeric range": lambda payload: stored_flags(
            "lorvane", "CategoricalNumericRangeConstraint", {
                "id": "z2", "kind": "two_column", "columns": ["at", "t"],
                "content": {"source_column": "at", "target_column": "t", "ranges": {
                    k: [{"min": 0, "max": 1, "count": 1}] for k in keys}}},
            payload.assign(t=50.0)),
        "categorical-categorical": lambda payload: stored_flags(
            "mirrowen", "CatCatDistributionConstraint", {
                "id": "z3", "kind": "two_column", "columns": ["at", "t"],
                "content": {"source_column": "at", "target_column": "t", "rare_combinations": [
                    {"source_value": k, "target_values": [50]} for k in keys]}},
            payload.assign(t=50)),
    }


def csv_read_by_pyarrow(column):
    import io
    return pd.read_csv(io.StringIO(pd.DataFrame({"at": column}).to_csv(index=False)),
                       engine="pyarrow")["at"]


def iso_texts_of_json(column):
    import io
    return pd.read_json(io.StringIO(pd.DataFrame({"at": column}).to_json(
        date_format="iso", orient="records")), orient="records", convert_dates=False)["at"]


# The same instants as they come back: every one meets its key.
INSTANT_ROADS = {
    "berlin": lambda: BERLIN,
    "utc": lambda: BERLIN.dt.tz_convert("UTC"),
    "new york": lambda: BERLIN.dt.tz_convert("America/New_York"),
    "objects": lambda: BERLIN.dt.tz_convert("Asia/Kolkata").astype(object),
    "arrow": lambda: BERLIN.astype(pd.ArrowDtype(pa.timestamp("us", "UTC"))),
    "csv read by pyarrow": lambda: csv_read_by_pyarrow(BERLIN),
    "json's iso texts": lambda: iso_texts_of_json(BERLIN),
    "offset texts": lambda: BERLIN.dt.tz_convert("Asia/Tokyo").map(
        lambda t: None if t is pd.NaT else t.isoformat()),
}
# Wall times without a zone and epoch numbers: told with a cast that works.
TOLD_ROADS = {
    "utc wall times": lambda: BERLIN.dt.tz_convert("UTC").dt.tz_localize(None),
    "epoch milliseconds": lambda: BERLIN.dt.tz_convert("UTC").dt.tz_localize(None).astype(
        "int64").floordiv(10 ** 6).where(BERLIN.notna()),
}


@pytest.mark.parametrize("road", list(INSTANT_ROADS) + list(TOLD_ROADS))
def test_keys_learned_from_a_zoned_column_meet_the_same_instants_in_any_zone(road):
    checks = zoned_key_checks()
    payload = pd.DataFrame({"at": (INSTANT_ROADS.get(road) or TOLD_ROADS[road])()})
    before = payload.copy()
    for name, flags_of in checks.items():
        expected, quiet = told(flags_of, pd.DataFrame({"at": BERLIN}))
        assert quiet == [] and sum(expected) > 0
        for _ in range(2):
            flags, messages = told(flags_of, payload)
            if road in INSTANT_ROADS:
                assert (flags, messages) == (expected, []), name
                continue
            assert flags != expected and len(messages) == 1, (name, messages)
            assert messages[0].startswith("payload column 'at' ({}) meets none of the keys"
                                          .format(payload["at"].dtype)), messages[0]
        pd.testing.assert_frame_equal(payload, before)
        if road in TOLD_ROADS:
            cast = payload.copy()
            exec(messages[0].split("cast it first: ")[1], {"payload": cast, "pandas": pd})
            assert told(flags_of, cast) == (expected, []), name


def test_wall_times_meet_zoned_keys_by_the_keys_wall_time():
    """The mirror of a zoned payload against keys without a zone: Berlin's
    wall times without their zone meet the keys learned in Berlin; a zoned
    time of the same wall time elsewhere is another instant, and meets none."""
    for name, flags_of in zoned_key_checks().items():
        expected = flags_of(pd.DataFrame({"at": BERLIN}))
        assert told(flags_of, pd.DataFrame({"at": BERLIN.dt.tz_localize(None)})) == (expected, [])
        elsewhere = BERLIN.dt.tz_localize(None).dt.tz_localize("America/New_York")
        assert told(flags_of, pd.DataFrame({"at": elsewhere}))[0] != expected, name

