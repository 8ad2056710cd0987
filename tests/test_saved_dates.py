"""A constraint set learned from dates and timestamps is written into the drift
archive and, read back in a new process, flags the same payload rows as
before it was written; what JSON still cannot write is refused naming the
column or constraint."""
import datetime
import json
import os
import pickle
import tarfile

import numpy as np
import pandas as pd
import pytest

from zerin_halvo_utils.drift.nettlebry import DriftTrainer

from helpers import run_python

DAYS = [datetime.date(2024, 1, d) for d in (2, 3, 4, 5)]


def training(rows=400):
    rng = np.random.default_rng(7)
    k = np.arange(rows) % 4
    stamps = pd.to_datetime(["2024-01-02 00:00", "2024-01-02 10:30", "2024-01-03 00:00",
                             "2024-01-04 23:59:59"])[k]
    return pd.DataFrame({
        "day": [DAYS[i] for i in k],                      # what Spark's toPandas() gives for dates
        "stamp": stamps,                                  # datetime64, midnights and times of day
        "zoned": stamps.tz_localize("UTC"),               # with a time zone
        "amount": rng.normal(10, 1, rows) + 10 * k,
        "label": k % 2,
    })


def trained(frame):
    trainer = DriftTrainer(frame, {"problem_type": "regression", "label_column": "label",
                                   "feature_columns": [c for c in frame.columns if c != "label"],
                                   "categorical_columns": ["day", "stamp", "zoned"]})
    trainer.learn_constraints(progress_bar=False)
    return trainer


def payload(frame):
    out = frame.drop(columns="label").assign(scoring_id=np.arange(len(frame)))
    out.loc[out.index % 9 == 0, "amount"] += 100.0  # outliers of every source value
    return out


def flags_of(constraints, rows):
    """The flags of every constraint the library checks, by id."""
    out = {}
    for c in constraints.constraints.values():
        if getattr(c, "checked_on_platform_only", False):
            continue
        result = pd.DataFrame({"scoring_id": rows["scoring_id"]})
        c.check_violations(rows, result)
        out[c.id] = [int(f) for f in result[c.id]]
    return out


CHILD = """
    import json, pickle, sys, tarfile
    import pandas as pd
    from service.core.constraints.entity import DataConstraintSet
    sys.path.insert(0, {tests!r})
    from test_saved_dates import flags_of
    with tarfile.open({archive!r}) as tar:
        document = json.load(tar.extractfile("data_drift_constraints.json"))
    constraints = DataConstraintSet()
    constraints.from_json(document)
    with open({rows!r}, "rb") as f:
        rows = pickle.load(f)
    print(json.dumps(flags_of(constraints, rows)))
"""


def test_constraints_learned_from_dates_are_saved_and_read_back_alike(tmp_path):
    frame = training()
    trainer = trained(frame)
    document = trainer.constraints.to_json()
    json.dumps(document)  # ready for JSON as it stands
    distribution = next(c for c in document["constraints"] if c["columns"] == ["stamp", "amount"]
                        and c["name"] == "catnum_distribution_constraint")
    assert sorted(distribution["content"]["distribution"]) == [
        "2024-01-02 00:00:00", "2024-01-02 10:30:00", "2024-01-03 00:00:00", "2024-01-04 23:59:59"]
    zoned = next(c for c in document["constraints"] if c["columns"] == ["zoned", "amount"]
                 and c["name"] == "catnum_distribution_constraint")
    assert "2024-01-02 10:30:00+00:00" in zoned["content"]["distribution"]

    trainer.create_archive(str(tmp_path))
    with tarfile.open(tmp_path / "calvesta.tar.gz") as tar:
        assert json.load(tar.extractfile("data_drift_constraints.json")) == json.loads(
            json.dumps(document))

    rows = payload(frame)
    before = flags_of(trainer.constraints, rows)
    by_source = [k for k in before if k.startswith("catnum_distribution")]
    assert len(by_source) == 3 and all(sum(before[k]) >= len(rows) // 9 for k in by_source)
    with open(tmp_path / "rows.pkl", "wb") as f:
        pickle.dump(rows, f)
    child = run_python(CHILD.format(tests=os.path.dirname(os.path.abspath(__file__)),
                                    archive=str(tmp_path / "calvesta.tar.gz"),
                                    rows=str(tmp_path / "rows.pkl")), 120, check=True)
    assert json.loads(child.stdout.splitlines()[-1]) == before


def test_what_json_cannot_write_is_refused_naming_the_column(tmp_path):
    frame = training(200).assign(shift=[datetime.time(10, 30), datetime.time(22, 0)] * 100)
    trainer = DriftTrainer(frame, {"problem_type": "regression", "label_column": "label",
                                   "feature_columns": ["shift", "amount"],
                                   "categorical_columns": ["shift"]})
    trainer.learn_constraints(progress_bar=False)
    with pytest.raises(TypeError) as err:
        trainer.create_archive(str(tmp_path))
    message = str(err.value)
    assert message.startswith("constraints: column 'shift' holds at ['value_counts']")
    assert "a value datetime.time(10, 30) (datetime.time), which JSON cannot write" in message
    assert not (tmp_path / "calvesta.tar.gz").exists()


NANO = "2024-01-02 03:04:05.123456789"


@pytest.mark.parametrize("value, key", [
    (np.datetime64("2024-01-02T03:04:05.123456789"), NANO),
    (np.datetime64("2024-01-02T03:04:05.000000789"), "2024-01-02 03:04:05.000000789"),
    (np.datetime64("1969-12-31T23:59:59.999999999"), "1969-12-31 23:59:59.999999999"),
    (np.datetime64("2024-01-02T03:04:05.123456000"), "2024-01-02 03:04:05.123456"),
    (np.datetime64("2024-01-02T00:00:00.000000000"), "2024-01-02 00:00:00"),
    (np.datetime64("2024-01-02T03:04:05.123456", "us"), "2024-01-02 03:04:05.123456"),
    (pd.Timestamp(NANO), NANO),
])
def test_a_time_is_stored_to_its_nanosecond_as_a_timestamp_writes_it(value, key):
    from service.core.constraints.entity import stored_key

    assert stored_key(value) == key == str(pd.Timestamp(value))


@pytest.mark.parametrize("kind", ["distribution", "range", "pair", "online"])
def test_a_time_key_to_the_nanosecond_meets_that_time_only(kind):
    """The key learned from a datetime64, read back from JSON text, meets the
    payload rows of that very time in every form, and neither its
    microsecond nor a nanosecond beside it."""
    from service.core.constraints.entity import stored_key
    from test_number_keys import ALL_KINDS

    times = pd.Series(pd.to_datetime([NANO, "2024-01-02 03:04:05.123456",
                                      "2024-01-02 03:04:05.123456788", NANO]))
    learned = stored_key(times.to_numpy()[0])
    # the pair check matches stored values by equality: a time it holds as such
    keys = [pd.Timestamp(NANO)] if kind == "pair" else [json.loads(json.dumps(learned))]
    forms = [times, times.astype(object)]
    if kind != "pair":  # texts meet a text key
        forms += [times.astype(str), pd.Series([NANO, "2024-01-02 03:04:05.123456", "x", NANO])]
    for source in forms:
        for _ in range(2):  # the same rows on a second call
            assert list(ALL_KINDS[kind](keys, source)) == [1, 0, 0, 1], (source.dtype, source.tolist())


def test_a_set_learned_on_zoned_times_and_saved_meets_them_in_any_zone(tmp_path):
    """Keys learned from a zoned column keep their offsets in the archive
    ("2024-01-02 00:00:00+01:00"); read back, they meet the same instants
    as they come back in UTC, in another zone or as ISO texts ending in
    "Z", as before they were written."""
    from service.core.constraints.entity import DataConstraintSet
    frame = training()
    frame["zoned"] = frame["stamp"].dt.tz_localize("Europe/Berlin")
    trainer = trained(frame)
    trainer.create_archive(str(tmp_path))
    with tarfile.open(tmp_path / "calvesta.tar.gz") as tar:
        document = json.load(tar.extractfile("data_drift_constraints.json"))
    zoned = next(c for c in document["constraints"] if c["columns"] == ["zoned", "amount"]
                 and c["name"] == "catnum_distribution_constraint")
    assert "2024-01-02 10:30:00+01:00" in zoned["content"]["distribution"]
    read_back = DataConstraintSet()
    read_back.from_json(document)
    rows = payload(frame)
    before = flags_of(trainer.constraints, rows)
    assert sum(before[zoned["id"]]) >= len(rows) // 9
    utc = rows["zoned"].dt.tz_convert("UTC")
    for road in (utc, rows["zoned"].dt.tz_convert("America/New_York"),
                 utc.dt.strftime("%Y-%m-%dT%H:%M:%S.000Z")):
        for constraints in (trainer.constraints, read_back):
            assert flags_of(constraints, rows.assign(zoned=road))[zoned["id"]] == before[zoned["id"]]
