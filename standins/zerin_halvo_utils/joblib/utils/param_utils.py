"""Lookup of values in nested documents by a dotted path (stand-in).

Choices made here:
- `get(document, path, default=None)` splits `path` at every "." and walks
  the document one part at a time: a mapping is read with the part as key, a
  list or tuple with the part as an integer position (a part that is not a
  valid position counts as missing).
- A missing key, an object that is neither a mapping nor a sequence, or a
  document that is None gives `default`. A value that is present but None is
  returned as None (which equals the default unless one is given).
- A path without dots is a plain key lookup, so `get(vars(obj), "name")`
  reads one attribute held by the object itself.
"""
from collections.abc import Mapping


def get(document, path, default=None):
    current = document
    for part in str(path).split("."):
        if isinstance(current, Mapping):
            if part not in current:
                return default
            current = current[part]
        elif isinstance(current, (list, tuple)):
            try:
                current = current[int(part)]
            except (ValueError, IndexError):
                return default
        else:
            return default
    return current
