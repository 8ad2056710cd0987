"""The explainer base: stored configuration, empty hooks, the explain template."""
import pytest

from zerin_halvo_utils.explainability.explainers.varnholm import BaseExplainer


class Recorder(BaseExplainer):
    def __init__(self, cfg):
        super().__init__(cfg)
        self.calls = []

    def initialize(self):
        self.calls.append("initialize")

    def explain_data(self, data_rows, scoring_response, lime_explanation=None):
        self.calls.append(("explain_data", data_rows, scoring_response, lime_explanation))
        return ["r1", "r2"]


def test_base_keeps_the_configuration_and_its_hooks_do_nothing():
    cfg = object()
    base = BaseExplainer(cfg)
    assert base.config is cfg
    assert BaseExplainer(explain_config=cfg).config is cfg
    assert base.explain([1], {"predictions": []}) is None
    for hook in (base.is_supported, base.validate, base.initialize):
        assert hook() is None
    assert base.explain_data(1, 2) is None
    assert vars(base) == {"config": cfg}


def test_hooks_carry_the_abstract_mark_without_enforcing_it():
    for name in ("is_supported", "validate", "initialize", "explain_data"):
        assert getattr(BaseExplainer, name).__isabstractmethod__ is True
    assert not getattr(BaseExplainer.explain, "__isabstractmethod__", False)
    Recorder(None)  # a subclass that skips hooks is constructible


def test_explain_runs_initialize_then_explain_data_by_keyword():
    rows, scores, docs = object(), object(), [{"entity": {}}]
    r = Recorder(None)
    assert r.explain(rows, scores) == ["r1", "r2"]
    assert r.calls == ["initialize", ("explain_data", rows, scores, None)]
    r.calls.clear()
    r.explain(rows, scores, lime_explanation=docs)
    assert r.calls[1][3] is docs


def test_initialize_failure_stops_the_template():
    class Failing(Recorder):
        def initialize(self):
            raise ValueError("no stats")

    f = Failing(None)
    with pytest.raises(ValueError, match="no stats"):
        f.explain(1, 2)
    assert f.calls == []


def test_template_passes_keywords_so_renamed_parameters_fail():
    class Renamed(BaseExplainer):
        def explain_data(self, rows, response, docs=None):
            return rows

    with pytest.raises(TypeError):
        Renamed(None).explain(1, 2)


def test_wrong_argument_counts_are_type_errors():
    with pytest.raises(TypeError):
        BaseExplainer()
    with pytest.raises(TypeError):
        BaseExplainer(None).explain(1)
