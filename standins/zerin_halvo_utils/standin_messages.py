"""How the stand-ins write a caller's value into a message: repr(), except for
a whole number with more digits than the interpreter writes out (4300 by
default, sys.set_int_max_str_digits), whose repr() fails: it is shown by its
first and last digits and its number of digits, "12345678…45678901 (5001
digits)", as the library's own messages show it, and a list, tuple or dict
holding one with its other items as they are. A message never fails itself."""

_SHOWN = 8


def column_list_rule(arg):
    """The rule of an argument that must be a list of column names, in the
    library's words: "<arg> must be a list of column names"."""
    return "{} must be a list of column names".format(arg)


def _shortened(number):
    number = int(number)
    sign = "-" if number < 0 else ""
    magnitude = abs(number)
    tail = str(magnitude % 10 ** _SHOWN).zfill(_SHOWN)
    bits = magnitude.bit_length()
    digits = int((bits - 1) * 0.30102999566398120) + 1
    if bits > 100000:
        return "{}…{} (about {} digits)".format(sign, tail, digits)
    if magnitude >= 10 ** digits:
        digits += 1
    return "{}{}…{} ({} digits)".format(sign, magnitude // 10 ** (digits - _SHOWN), tail, digits)


def shown(value, _seen=None):
    """repr(value) for a message."""
    try:
        return repr(value)
    except ValueError:
        pass
    if isinstance(value, int):
        return _shortened(value)
    kind = type(value)
    if kind in (list, tuple, dict):
        seen = set() if _seen is None else _seen
        if id(value) in seen:
            return {list: "[...]", tuple: "(...)", dict: "{...}"}[kind]
        seen.add(id(value))
        if kind is dict:
            inner = ", ".join("{}: {}".format(shown(k, seen), shown(v, seen)) for k, v in value.items())
            return "{" + inner + "}"
        inner = ", ".join(shown(item, seen) for item in value)
        if kind is tuple:
            return "(" + inner + ("," if len(value) == 1 else "") + ")"
        return "[" + inner + "]"
    # As the interpreter names the type: a class made in Python by its name,
    # one made in C by its module and name (numpy.ndarray).
    heap = kind.__flags__ & (1 << 9)
    name = kind.__name__ if heap or kind.__module__ == "builtins" else kind.__module__ + "." + kind.__name__
    return "a {} holding a whole number too long to write out".format(name)
