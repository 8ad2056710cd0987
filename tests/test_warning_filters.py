"""What a caller sees of the library's warnings under Python's filters: how
often one shows in a loop that builds pandas frames, a filter scoped to a
block, and the library's category as errors, which stops a call at a likely
mistake and nowhere else."""
import warnings

import pandas as pd
import pytest

from zerin_halvo_utils.warnings import ZerinHalvoWarning

@pytest.fixture(scope="module")
def w(native):
    return native.warnings


def bytes_flag_call():
    """A real entry point that takes a flag given as bytes with a warning."""
    from service.runtime.indirect_bias.utils.garrowby import IndirectBiasUtil

    inputs = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}
    return IndirectBiasUtil.compute_correlated_attr_distribution(
        pd.DataFrame({"a": ["m"], "y": [1]}), {}, inputs, "a", "f", b"yes")


def native_warning(w):
    w.warn("a likely mistake")


def native_warning_and_a_frame(w):
    w.warn("a likely mistake")
    pd.DataFrame({"a": [1, 2]})  # pandas changes the filters and back while it builds it


# (what each pass of a loop does, the filter's action) -> how many of the
# three passes show the warning
SHOWN = [
    (native_warning, "default", 1),
    (native_warning, "once", 1),
    # Every change of the filters (pandas' own `catch_warnings` blocks among
    # them) empties Python's record of the warnings shown, "once" included.
    (native_warning_and_a_frame, "default", 3),
    (native_warning_and_a_frame, "once", 3),
    (native_warning_and_a_frame, "ignore", 0),
    (lambda w: bytes_flag_call(), "default", 3),
    (lambda w: bytes_flag_call(), "ignore", 0),
]


@pytest.mark.parametrize("each_pass, action, shown", SHOWN)
def test_how_often_a_warning_shows_in_a_loop(w, each_pass, action, shown):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter(action, ZerinHalvoWarning)
        for _ in range(3):
            each_pass(w)
    ours = [s for s in seen if issubclass(s.category, ZerinHalvoWarning)]
    assert len(ours) == shown, [str(s.message) for s in ours]
    assert {s.filename for s in ours} <= {__file__}  # told at the calling line


def test_an_error_filter_scoped_to_a_block_ends_with_it():
    before = list(warnings.filters)
    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)
        with pytest.raises(ZerinHalvoWarning, match="is_majority is given as bytes b'yes'"):
            bytes_flag_call()
    assert warnings.filters == before
    with pytest.warns(ZerinHalvoWarning, match="is_majority is given as bytes"):
        bytes_flag_call()


def explain_request(small_classifier):
    from zerin_halvo_utils.explainability.explainers.explainer import Explainer

    m = small_classifier(seed=1, n=300, perturbations=200)
    row = m.df.iloc[[4]].copy()
    row["prediction"] = int(m.clf.predict(m.encode(row))[0])
    row["probability"] = [list(m.clf.predict_proba(m.encode(row))[0])]

    class Scores(dict):
        def __call__(self, frame):
            return m.score(frame)

    scores = Scores(m.upload(row))
    return lambda: Explainer(m.cfg).explain(row, scores)


def batch_learning(spark):
    from zerin_halvo_utils.drift.batch.constraints.learner import DataConstraintLearner

    frame = spark.createDataFrame(pd.DataFrame({"income": [10.0, 20.0, 30.0, 40.0] * 25,
                                                "region": ["east", "west"] * 50}))
    learner = DataConstraintLearner(frame, ["income", "region"], ["region"], lambda status: None)
    return lambda enable_two_col_learner=True: learner.learn_constraints_v2(
        enable_two_col_learner=enable_two_col_learner, categorical_unique_threshold=0.5,
        max_distinct_categories=100, max_ranges_modifier=10.0, tail_discard_threshold=0.01)


def lime_errors(records):
    """The error messages of the LIME records among an explanation's."""
    return [record["error"]["message"] for explainer in records for record in explainer
            if record["explanation_type"] == "lime" and "error" in record]


def ours(seen):
    return [str(w.message) for w in seen if issubclass(w.category, ZerinHalvoWarning)]


def test_our_category_as_errors_leaves_a_sound_explanation_whole(small_classifier):
    """A sound request tells of no mistake: with the library's category as
    errors every record is an explanation, and none of the warnings a
    request gives (whatever the stack below says) is ours."""
    explain = explain_request(small_classifier)
    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)
        records = explain()
    assert lime_errors(records) == [] and all("error" not in r for e in records for r in e)
    assert {r["explanation_type"] for e in records for r in e} == {"lime", "contrastive"}
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        explain()
    assert ours(seen) == []


def test_our_category_as_errors_stops_the_batch_learner_at_a_mistake_only(spark):
    """The one-pass learner learns with the library's category as errors;
    a flag given as bytes, which it takes by its truth value with a warning
    of that category, becomes that error, raised at the calling line before
    any Spark job."""
    learn = batch_learning(spark)
    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)
        assert len(learn().constraints) > 0
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        learn()
    assert ours(seen) == []
    with warnings.catch_warnings():
        warnings.simplefilter("error", ZerinHalvoWarning)
        with pytest.raises(ZerinHalvoWarning, match="^enable_two_col_learner is given as bytes b'no'"):
            learn(enable_two_col_learner=b"no")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        learn(enable_two_col_learner=b"no")
    assert [w.filename for w in seen if issubclass(w.category, ZerinHalvoWarning)] == [__file__]
