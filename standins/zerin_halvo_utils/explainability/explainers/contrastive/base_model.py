"""Base of the model adapters handed to the contrastive engine (stand-in).

The engine and the single-feature counterfactual search only call `predict`
on the adapter they are given; this base names that one operation.

Choices made here:
- `BaseModel` has no constructor of its own and no state, so an adapter that
  derives from it need not call it.
- `predict(data)` raises `NotImplementedError`; an adapter overrides it and
  returns the pair (probabilities, predictions) for the rows of `data`.
"""


class BaseModel:
    def predict(self, data):
        raise NotImplementedError("predict must be provided by the model adapter")
