"""How the stand-ins write a caller's value into a message, and the refusals
whose wording the library gives too (written as the library writes them, one
text for every stand-in).

A value is written with repr(), except for a whole number with more digits
than the interpreter writes out (4300 by default, sys.set_int_max_str_digits),
whose repr() fails: it is shown by its first and last digits and its number
of digits, "12345678…45678901 (5001 digits)", as the library's own messages
show it, and a list, tuple or dict holding one with its other items as they
are. A value whose repr() fails otherwise is named by its type and the error.
A message never fails itself."""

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


def _type_text(kind):
    """A type as the interpreter names it: a class made in Python by its name,
    one made in C by its module and name (numpy.ndarray)."""
    heap = kind.__flags__ & (1 << 9)
    return kind.__name__ if heap or kind.__module__ == "builtins" else kind.__module__ + "." + kind.__name__


def _digit_limit(error):
    """Whether `error` is the interpreter's refusal to write out a whole number
    past its digit limit ("Exceeds the limit (4300 digits) for integer string
    conversion ...")."""
    if not isinstance(error, ValueError):
        return False
    try:
        return "for integer string conversion" in str(error)
    except Exception:  # noqa: BLE001 - a ValueError of another kind
        return False


def shown(value, _seen=None):
    """repr(value) for a message. A value whose repr() fails is written as the
    library writes it: a whole number past the digit limit shortened, a list,
    tuple or dict item by item, any other value by its type and the error
    ("a Broken whose repr() raised KeyError"). A MemoryError, a
    RecursionError and what is no Exception are raised on."""
    try:
        return repr(value)
    except (MemoryError, RecursionError):
        raise
    except Exception as error:  # noqa: BLE001 - written into the message below
        failure = error
    kind = type(value)
    if kind in (list, tuple, dict):
        seen = set() if _seen is None else _seen
        if id(value) in seen:
            return {list: "[...]", tuple: "(...)", dict: "{...}"}[kind]
        seen.add(id(value))
        try:
            if kind is dict:
                inner = ", ".join("{}: {}".format(shown(k, seen), shown(v, seen)) for k, v in value.items())
                return "{" + inner + "}"
            inner = ", ".join(shown(item, seen) for item in value)
        finally:
            seen.discard(id(value))
        if kind is tuple:
            return "(" + inner + ("," if len(value) == 1 else "") + ")"
        return "[" + inner + "]"
    if not _digit_limit(failure):
        return "a {} whose repr() raised {}".format(_type_text(kind), _type_text(type(failure)))
    if isinstance(value, int):
        try:
            int.__repr__(value)
        except ValueError:
            return _shortened(value)
    return "a {} holding a whole number too long to write out".format(_type_text(kind))


def text_flag_refusal(name, value):
    """The TypeError of a text given for a True/False flag, worded as the
    library's flag rules word it: a text is taken by its truth value, and
    'False' is a true text."""
    return TypeError("{} must be True or False; got str {}, whose truth value is {} "
                     "(every text but the empty one is true, 'no' and 'False' included): "
                     "pass True or False".format(name, shown(value), "True" if value else "False"))


def first_repeated(names):
    """(True, the first name of `names` met a second time), or (False, None)
    when each stands once; names that cannot be set members are passed
    over, as the library passes them over."""
    seen = set()
    for name in list(names):
        try:
            if name in seen:
                return True, name
            seen.add(name)
        except TypeError:
            continue
    return False, None


def repeated_column_refusal(arg, name):
    """The ValueError of a list of columns that names `name` more than once,
    the library's one wording of it."""
    return ValueError("{} names the column {} more than once: list each column once".format(
        arg, shown(name)))


def require_each_column_once(names, arg):
    """Refuses (above) a list of columns that names one more than once."""
    repeated, name = first_repeated(names)
    if repeated:
        raise repeated_column_refusal(arg, name)
