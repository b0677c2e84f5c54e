"""The checks of the package's arguments, one per kind of argument: each gives
the value as the extension takes it, or raises TypeError (a value of another
type) or ValueError (of the type, but outside what the argument takes) in the
kit's words, naming the argument: "white_noise: length must be a whole
number, got 3.9". The extension checks what the kit's tables hold (a
design's keys, an encoding's name) and what depends on several arguments (a
track as long as its signal); these check each argument by itself."""
import numbers as _numbers
import operator as _operator
import os as _os

import numpy as _np

# The int of the toolkit's lengths and of a sample rate.
INT_MAX = 2**31 - 1


def _type_name(value):
    return type(value).__name__


def _shown(value):
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def _scalar(value):
    # A numpy array of no dimensions stands for its one value.
    if isinstance(value, _np.ndarray) and value.ndim == 0:
        return value.item()
    return value


def _is_bool(value):
    return isinstance(value, (bool, _np.bool_))


def whole(what, value, low=None, high=None, range_text=None):
    """`value` as an int: an int, a numpy integer, or a float of no fraction;
    within low .. high where they are given ("0 to 1024" or `range_text`)."""
    value = _scalar(value)
    if _is_bool(value) or not isinstance(value, (_numbers.Real, _np.integer)):
        raise TypeError(f"{what} must be a whole number, got {_type_name(value)}")
    if isinstance(value, (_numbers.Integral, _np.integer)):
        n = _operator.index(value)
    else:
        f = float(value)
        if not f.is_integer():
            raise ValueError(f"{what} must be a whole number, got {_shown(value)}")
        n = int(f)
    if (low is not None and n < low) or (high is not None and n > high):
        if range_text is None:
            range_text = (f"{low} to {high}" if high is not None
                          else f"{low} or more")
        raise ValueError(f"{what} must be {range_text}, got {n}")
    return n


def number(what, value):
    """`value` as a float: any real number but a boolean."""
    value = _scalar(value)
    if _is_bool(value) or not isinstance(value, _numbers.Real):
        raise TypeError(f"{what} must be a number, got {_type_name(value)}")
    try:
        return float(value)
    except OverflowError:
        raise ValueError(f"{what} must be a number a double holds, got {_shown(value)}") from None


def optional_number(what, value):
    return None if value is None else number(what, value)


def text(what, value):
    """`value`, a str."""
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a string, got {_type_name(value)}")
    return value


def path(what, value):
    """`value` as the str of a file's name: a str, bytes or an os.PathLike,
    without a NUL, which ends a name for the system and would name another
    file."""
    try:
        name = _os.fspath(value)
    except TypeError:
        raise TypeError(f"{what} must be a path (a str, bytes or an os.PathLike), "
                        f"got {_type_name(value)}") from None
    if isinstance(name, bytes):
        name = _os.fsdecode(name)
    if "\0" in name:
        raise ValueError(f"{what} holds a NUL character, which no file name can: {_shown(name)}")
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError(f"{what} is not a name in UTF-8: {_shown(name)}") from None
    return name


def array(what, value):
    """`value` as a float64 numpy array (the caller's own where it is one):
    an array or a nested sequence of real numbers, not of booleans, complex
    numbers, strings or objects. Its shape is the extension's to check."""
    if not isinstance(value, _np.ndarray):
        try:
            value = _np.asarray(value)
        except (TypeError, ValueError):
            raise TypeError(f"{what} must be an array of numbers, got {_type_name(value)} "
                            "that numpy makes no array of") from None
    if value.dtype.kind not in "iuf":
        raise TypeError(f"{what} must be an array of numbers, got an array of {value.dtype}")
    return value.astype(_np.float64, copy=False)


def number_or_array(what, value):
    """A number as a float; anything else as array() takes it."""
    scalar = _scalar(value)
    if isinstance(scalar, _numbers.Real) and not _is_bool(scalar):
        return number(what, scalar)
    return array(what, value)


def mapping(what, value, check_key, check_value):
    """A dict (None: empty) with each key and value checked: check_key(what,
    key) and check_value(f"{what}[key]", value)."""
    if value is None:
        return {}
    if not isinstance(value, dict):
        raise TypeError(f"{what} must be a dict, got {_type_name(value)}")
    return {check_key(what, k): check_value(f"{what}[{_shown(k)}]", v) for k, v in value.items()}
