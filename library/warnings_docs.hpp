// Docstrings of zerin_halvo_utils.warnings.
#pragma once
namespace docs {
// Becomes the docstring of the warnings module, whose only public name, as its __all__ tuple
// lists, is the warning class built with the text below.
inline constexpr const char *kModule = R"doc(The library's warning category.

`ZerinHalvoWarning` (a `UserWarning`) is the category of every warning the
library gives about a call it takes but that is probably not what was meant:
a name that is no column, a range written high bound first, a payload column
without any value, a feature column of a dtype that is left out. Each is
attributed to the line that called the library. Python's default filter
shows it once per calling line until the warning filters change, which
empties Python's record of what it has shown; pandas changes them (and back)
while it builds some frames, so in a loop the same warning may show on
every pass, under the filter "once" too. Filter it, or turn it into an
error, as any warning, best for a block of code only:

>>> import warnings
>>> from zerin_halvo_utils.warnings import ZerinHalvoWarning
>>> with warnings.catch_warnings():
...     warnings.simplefilter("error", ZerinHalvoWarning)
...     constraint.check_violations(payload, flags)  # a likely mistake raises
)doc";

// Docstring of the class that make_error_class builds with UserWarning as its single base and the
// qualified name "zerin_halvo_utils.warnings.ZerinHalvoWarning", so filters on UserWarning also
// catch it.
inline constexpr const char *kZerinHalvoWarning = R"doc(A call the library takes but that is probably a mistake.

Every warning of the library that is not a deprecation or the drift
detection model's quality gate has this category; the message says what was
taken, how, and what to pass instead.)doc";
}  // namespace docs
