"""Setting expressions of the slice configuration.

The evaluator calls set_callbacks(get_value, custom_function) and then
eval_config(expression), which returns the value as text.

Setting texts come from profile files that users share, so evaluating one must
never run code. An expression is parsed with the ast module and its tree is
walked here, over a fixed set of node kinds: constants, setting names, the
arithmetic operators, comparisons, "and", "or", "not", conditional
expressions, lists, tuples, subscripts, a few built-in functions and the math
module. Anything else (attribute access other than math.<name>, lambda,
comprehensions, imports, keyword arguments, f-strings, ...) is refused before
the expression runs. Python's eval and exec are never used.

Every evaluation is bounded, since the evaluator holds one lock for the
whole process while it runs: each value may hold at most _MAX_ITEMS element
slots and characters (counted through nested lists), each integer at most
_MAX_INT_BITS bits, the text of a result at most _MAX_TEXT characters, and one
evaluation, with the evaluations of settings it reads, may spend at most
_MAX_WORK units of work (about one element copied or compared each; parsing
is priced by what it costs). Whatever an expression does, it ends well within
a second, with its value or with an ExpressionError. Values are numbers,
texts and lists only: a power without a real value is refused.

Names are settings: each one is asked through get_value, which answers a
(type code, text) pair; the text is turned into a Python value by the code.
A call of any name that is not one of the built-in functions goes to
custom_function with the arguments as a JSON object whose members are named by
position ("1", "2", ...).
"""

import ast
import collections
import json
import math
import re

__all__ = ["set_callbacks", "eval_config", "ExpressionError"]

# Value-type codes (Evaluator::ValueType of the configuration library).
VALUE_NONE = 0
VALUE_STRING = 1
VALUE_INT = 2
VALUE_FLOAT = 3
VALUE_BOOL = 4
VALUE_INT_LIST = 5
VALUE_POLYGON = 6
VALUE_POLYGONS = 7
VALUE_GCODE = 8

# Bounds that keep a hostile expression from exhausting memory or time.
# Integers: about 4200 decimal digits, so that any integer turns into text
# quickly (that conversion takes time growing with the square of the digits).
_MAX_INT_BITS = 14_000
_MAX_INT_DIGITS = 4_300  # digits of an integer read from text
# Element slots and characters of one value, counted through nested lists.
_MAX_ITEMS = 1_000_000
# Work of one evaluation and of the nested evaluations of the settings it
# reads, in units of about one element copied or compared in C; steps that run
# Python code per element are charged several units. A few seconds at most.
_MAX_WORK = 10_000_000
_EVALUATION_COST = 1_000  # one evaluation, nested ones included
_LOOKUP_COST = 100  # one call into the configuration
# Per character of an expression parsed: parsing and compiling the tree take
# up to about ten microseconds a character of code (names, operators,
# subscripts), so an expression of more than about 50,000 such characters is
# refused before it is parsed. The characters of a plain text literal cost
# about a tenth of that.
_PARSE_COST = 200
_TEXT_PARSE_COST = 20
# Turning a value into text: per character made. A float can take two
# microseconds to write, so a value's text is made piece by piece and
# refused once it grows past _MAX_TEXT characters.
_TEXT_COST = 2
_MAX_TEXT = 1_000_000
# Values of up to this weight are turned into text at once.
_SMALL_WEIGHT = 10_000
# Weight of the arguments of one call into the configuration: written as
# JSON at once, so bounded before they are.
_MAX_CALL_WEIGHT = 100_000
_CALL_COST = 20  # per unit of the arguments' weight
_LITERAL_COST = 5  # per character of a setting text read as a list
# Lists read from setting texts at least this long are kept by their text
# (a printer's polygons, which many formulas read): a setting read again is
# not read anew. Kept: at most _KEPT_LISTS lists of _KEPT_WEIGHT slots in
# all (a slot takes about sixty bytes: a 40,000-point polygon is about
# 120,000 slots). A kept list costs a look-up, about one unit per
# _KEPT_LOOKUP_CHARACTERS characters of its text.
_KEPT_MIN_TEXT = 1_000
_KEPT_LISTS = 32
_KEPT_WEIGHT = 1_000_000
_KEPT_LOOKUP_CHARACTERS = 8
_LOOP_COST = 3  # per element walked in Python code

# How much of an expression or a text an error message shows.
_MAX_SHOWN = 200
# Longest error text; a longer one is cut, saying so.
_MAX_ERROR = 2_000
# Compiled forms kept for the next evaluation: at most _KEPT_EXPRESSIONS
# expressions of at most _KEPT_EXPRESSION_CHARACTERS characters in all (a
# compiled form takes about a hundred bytes a character), each at most
# _MAX_CACHED_EXPRESSION characters long.
_MAX_CACHED_EXPRESSION = 10_000
_KEPT_EXPRESSIONS = 4096
_KEPT_EXPRESSION_CHARACTERS = 500_000

_callbacks = None


class ExpressionError(ValueError):
    """An expression that is refused or whose setting values do not fit."""


class _Work:
    """Work spent by the evaluation under way and the sizes of its lists.

    Nested evaluations (a setting read by the expression whose own value is
    an expression) share the outermost one's account, so that settings that
    read each other many times over cannot multiply the bound.
    """

    __slots__ = ("spent", "weights")

    def __init__(self):
        self.spent = 0
        # id of a list or tuple -> (weight, the value). Values are never
        # changed once made, and keeping them here keeps their ids their own.
        self.weights = {}


_work = None  # the account of the outermost evaluation under way


def _charge(units):
    work = _work
    if work is None:
        return
    work.spent += units
    if work.spent > _MAX_WORK:
        raise ExpressionError("the expression needs too much work (more than %d steps) and was stopped" % _MAX_WORK)


def _too_long():
    return ExpressionError("a list or text in the expression is too long (more than %d items)" % _MAX_ITEMS)


def _cut(text):
    """text for an error message, cut to _MAX_SHOWN characters, saying so."""
    if len(text) <= _MAX_SHOWN:
        return text
    return "%s... (cut, %d characters in all)" % (text[:_MAX_SHOWN], len(text))


def _value_shown(value):
    """A value for an error message: its repr when short, else its kind and size."""
    if isinstance(value, (str, list, tuple)) and _weight(value) > _MAX_SHOWN:
        return "a %s of %d %s" % (type(value).__name__, len(value),
                                  "characters" if isinstance(value, str) else "elements")
    return _shown(repr(value))


def _shown(text):
    """repr of text for an error message, cut to _MAX_SHOWN characters, saying so."""
    if len(text) <= _MAX_SHOWN:
        return repr(text)
    return "%r... (cut, %d characters in all)" % (text[:_MAX_SHOWN], len(text))


def set_callbacks(get_value, custom_function):
    """Keeps the configuration's two callbacks for the evaluations that follow."""
    global _callbacks
    _callbacks = (get_value, custom_function)


def eval_config(expression):
    """Evaluates one setting expression and returns its value as text."""
    global _work
    if not isinstance(expression, str):
        raise TypeError("eval_config: the expression must be a str, not %s" % type(expression).__name__)
    outermost = _work is None
    if outermost:
        _work = _Work()
    try:
        _charge(_EVALUATION_COST)
        value = _compile(expression)()
        return _to_text(value)
    except Exception as error:
        # The error text shows what failed, not the walk through this module.
        raise _cut_error(error).with_traceback(None) from None
    finally:
        if outermost:
            _work = None


def _cut_error(error):
    """error itself, or one of its kind with a shorter text when its text is too long."""
    try:
        text = str(error)
    except Exception:
        return error
    if len(text) <= _MAX_ERROR:
        return error
    text = "%s... (error text cut, %d characters in all)" % (text[:_MAX_ERROR], len(text))
    try:
        cut = type(error)(text)
        if str(cut) == text:
            return cut
    except Exception:
        pass
    return ExpressionError(text)


def _to_text(value):
    if isinstance(value, str):
        if len(value) > _MAX_TEXT:
            raise _text_too_long(_MAX_TEXT)
        return value
    _charge(_weight(value))
    return _text(value, _MAX_TEXT)


def _text_too_long(limit):
    return ExpressionError("the value's text is too long (more than %d characters)" % limit)


def _text(value, limit):
    """str(value), refused once it would be longer than limit characters.

    A large list is written element by element, so that the refusal comes
    after at most limit characters rather than after the whole text.
    """
    if type(value) is str:
        if len(value) > limit:
            raise _text_too_long(limit)
        return value
    if _weight(value) <= _SMALL_WEIGHT:
        text = str(value)
    else:
        parts = []
        _write(value, parts, limit, limit)
        text = "".join(parts)
    _charge(len(text) * _TEXT_COST)
    if len(text) > limit:
        raise _text_too_long(limit)
    return text


def _write(value, parts, budget, limit):
    """Appends the pieces of repr(value) to parts; the budget left, or an error when it runs out."""
    kind = type(value)
    if kind is list or kind is tuple:
        parts.append("[" if kind is list else "(")
        budget -= 2
        for position, element in enumerate(value):
            if position:
                parts.append(", ")
                budget -= 2
            budget = _write(element, parts, budget, limit)
        if kind is tuple and len(value) == 1:
            parts.append(",")
            budget -= 1
        parts.append("]" if kind is list else ")")
    else:
        piece = repr(value)
        parts.append(piece)
        budget -= len(piece)
    if budget < 0:
        raise _text_too_long(limit)
    return budget


# ---------------------------------------------------------------------------
# Setting values: texts from the configuration turned into Python values.

def _callback(index):
    if _callbacks is None:
        raise RuntimeError("eval_config: set_callbacks was not called")
    return _callbacks[index]


def _answer(answer, name, what):
    if not (type(answer) is tuple and len(answer) == 2
            and isinstance(answer[0], int) and isinstance(answer[1], str)):
        raise TypeError("%s: the configuration answered %s, not (type, text)"
                        % (what % name, _value_shown(answer)))
    return answer


def _look_up(name):
    _charge(_LOOKUP_COST)
    answer = _callback(0)(name)
    # The setting's own evaluation may have spent what was left.
    _charge(0)
    code, text = _answer(answer, name, "setting '%s'")
    if code == VALUE_NONE and text == "":
        raise ExpressionError("setting '%s' has no value" % name)
    return _from_text(code, text, "setting '%s'" % name)


def _call_custom(name, arguments):
    members = {str(position): value for position, value in enumerate(arguments, start=1)}
    weight = sum(_weight(value) for value in arguments)
    if weight > _MAX_CALL_WEIGHT:
        raise ExpressionError("function '%s': the arguments are too large (more than %d items)"
                              % (name, _MAX_CALL_WEIGHT))
    _charge(_LOOKUP_COST + weight * _CALL_COST)
    try:
        argument = json.dumps(members, allow_nan=False)
    except ValueError:
        raise ExpressionError("function '%s': an argument is not a finite number" % name) from None
    code, text = _answer(_callback(1)(name, argument), name, "function '%s'")
    _charge(0)
    if code == VALUE_NONE and text == "":
        raise ExpressionError("function '%s' is unknown or failed for the arguments %s" % (name, _cut(argument)))
    return _from_text(code, text, "function '%s'" % name)


def _from_text(code, text, what):
    if code in (VALUE_STRING, VALUE_GCODE):
        return text
    if code == VALUE_INT:
        return _number(text, what, "int", prefer_int=True)
    if code == VALUE_FLOAT:
        return _number(text, what, "float", prefer_int=False)
    if code == VALUE_BOOL:
        return _boolean(text, what)
    if code in (VALUE_INT_LIST, VALUE_POLYGON, VALUE_POLYGONS):
        return _list(text, what)
    # No known type: a number, a boolean or a list when the text reads as one.
    return _guess(text, what)


def _read_int(text):
    """int of a stripped text; ValueError for one that is no integer or has too many digits."""
    if len(text) > _MAX_INT_DIGITS:
        raise ValueError("too many digits")
    value = int(text)
    return value if len(text) < 19 else _check_int(value)


def _number(text, what, kind, prefer_int):
    stripped = text.strip()
    if prefer_int:
        try:
            return _read_int(stripped)
        except ValueError:
            pass
    _charge(len(stripped))
    try:
        return float(stripped)
    except ValueError:
        raise ExpressionError("%s is of type %s but holds %s" % (what, kind, _shown(text))) from None


def _boolean(text, what):
    stripped = text.strip()
    lowered = stripped.lower()
    if lowered == "true":
        return True
    if lowered == "false":
        return False
    _charge(len(stripped))
    try:
        return float(stripped) != 0
    except ValueError:
        raise ExpressionError("%s is of type bool but holds %s" % (what, _shown(text))) from None


_LIST_ELEMENT_TYPES = frozenset((int, float, bool, str))


def _only_list_elements(value, what):
    """Refuses a list read from a setting that holds anything but numbers,
    booleans, texts and nested lists (Python's notation also writes sets,
    dicts, bytes, complex numbers and None, which no setting type holds and
    which the bounds here do not measure). Walked without recursion."""
    pending = [value]
    seen = 0
    while pending:
        item = pending.pop()
        seen += 1
        kind = type(item)
        if kind is list or kind is tuple:
            pending.extend(item)
        elif kind not in _LIST_ELEMENT_TYPES:
            raise ExpressionError("%s holds %s, which no setting's list may hold" % (what, _kind_name(item)))
    _charge(seen * _LOOP_COST)


def _kind_name(value):
    names = {set: "a set", frozenset: "a set", dict: "a dict", bytes: "bytes", complex: "a complex number",
             type(None): "None"}
    return names.get(type(value), "a %s" % type(value).__name__)


# Lists read from long setting texts, by text: text -> (list, weight), or
# (None, 0) for a text that is no list. Values are never changed once made,
# so one list serves every evaluation that reads the text.
_kept_lists = collections.OrderedDict()
_kept_weight = 0

# A text of the characters of a list of numbers: JSON reads such a text as
# Python's notation does (the same lists, ints and floats, or an error).
_NUMBER_LIST = re.compile(r"[0-9+\-.eE\[\], \t\n\r]*")


def _parsed(text):
    """The value that text writes in Python's notation; ValueError,
    SyntaxError and the like for one it does not. Charged as Python's
    notation costs, whichever reader reads it, so that the texts an
    evaluation may read are the same."""
    _charge(len(text) * _LITERAL_COST)
    if _NUMBER_LIST.fullmatch(text) is not None:
        try:
            return json.loads(text)
        except (ValueError, RecursionError, MemoryError):
            pass  # Python's notation may still read it ("1_000", "+1", "[1,]")
    return ast.literal_eval(text)


def _keep_list(text, value, size):
    global _kept_weight
    if size > _KEPT_WEIGHT:
        return
    _kept_lists[text] = (value, size)
    _kept_weight += size
    while len(_kept_lists) > _KEPT_LISTS or _kept_weight > _KEPT_WEIGHT:
        _, (_, dropped) = _kept_lists.popitem(last=False)
        _kept_weight -= dropped


def _literal_list(text, what="a setting"):
    """The list that text writes in Python's notation, or None."""
    keep = len(text) >= _KEPT_MIN_TEXT
    if keep:
        _charge(len(text) // _KEPT_LOOKUP_CHARACTERS)
        kept = _kept_lists.get(text)
        if kept is not None:
            _kept_lists.move_to_end(text)
            value, size = kept
            return value if value is None else _remember(value, size)
    try:
        value = _parsed(text)
    except ExpressionError:
        # The evaluation ran out of work: that is its failure, not the text's.
        raise
    except (MemoryError, RecursionError):
        # These depend on where the text is read (how deep the evaluations
        # nest), not on the text alone: what is kept must not say "no list".
        value = None
        keep = False
    except (ValueError, SyntaxError, TypeError):
        value = None
    if not isinstance(value, (list, tuple)):
        if keep:
            _keep_list(text, None, 0)
        return None
    _only_list_elements(value, what)
    value = list(value)
    try:
        size = _weight(value)
    except RecursionError:
        raise ExpressionError("a list in a setting is nested too deeply") from None
    if size > _MAX_ITEMS or not all(_fits(element) for element in _flat_numbers(value)):
        raise _too_long()
    if keep:
        _keep_list(text, value, size)
    return value


def _flat_numbers(value):
    """The integers of value and of its nested lists (the lists are small by now)."""
    for element in value:
        if isinstance(element, (list, tuple)):
            yield from _flat_numbers(element)
        elif isinstance(element, int):
            yield element


def _fits(number):
    return number.bit_length() <= _MAX_INT_BITS


def _list(text, what):
    stripped = text.strip()
    if stripped == "":
        return []
    value = _literal_list(stripped, what)
    if value is not None:
        return value
    # Lists built by expression functions join the element texts unquoted:
    # "[brim,skirt]", "[0.4,0.6]".
    if stripped.startswith("[") and stripped.endswith("]"):
        inner = stripped[1:-1].strip()
        if inner == "":
            return []
        _charge(len(inner) * _LOOP_COST)
        value = [_guess(element.strip(), what) for element in inner.split(",")]
        if _weight(value) > _MAX_ITEMS:
            raise _too_long()
        return value
    raise ExpressionError("%s is a list but holds %s" % (what, _shown(text)))


def _guess(text, what="a setting"):
    stripped = text.strip()
    try:
        return _read_int(stripped)
    except ValueError:
        pass
    try:
        return float(stripped)
    except ValueError:
        pass
    if stripped in ("True", "False"):
        return stripped == "True"
    if stripped.startswith("["):
        value = _literal_list(stripped, what)
        if value is not None:
            return value
    return text


# ---------------------------------------------------------------------------
# Bounded operations. Every operation that makes a list or a text checks the
# size of what it would make before it makes it, and every operation charges
# its work to the evaluation.

_SEQUENCES = (str, list, tuple)


def _weight(value):
    """Element slots and characters of value, through nested lists.

    A scalar takes one slot (a long integer more: turning it into text takes
    time growing with the square of its length), a text one per character,
    a list one for itself and the weights of its elements. Shared elements
    count once per place they stand in, since that is what turning the value
    into text or comparing it walks.
    """
    kind = type(value)
    if kind is float or kind is bool:
        return 1
    if kind is int:
        bits = value.bit_length()
        return 1 if bits < 64 else 1 + (bits // 64) ** 2 // 16
    if kind is str:
        return max(1, len(value))
    if kind is list or kind is tuple:
        work = _work
        known = work.weights.get(id(value)) if work is not None else None
        if known is not None:
            return known[0]
        _charge(len(value) * _LOOP_COST)
        size = 1
        for element in value:
            size += _weight(element)
            if size > _MAX_ITEMS:
                break  # too long already; how much more does not matter
        _remember(value, size)
        return size
    if kind is bytes or kind is bytearray:
        return max(1, len(value))
    if kind is set or kind is frozenset or kind is dict:
        # None is ever read from a setting; should one be made, it weighs
        # what walking it costs.
        _charge(len(value) * _LOOP_COST)
        size = 1
        for element in (value.items() if kind is dict else value):
            size += _weight(element)
            if size > _MAX_ITEMS:
                break
        return size
    return 1


def _remember(value, size):
    work = _work
    if work is not None and isinstance(value, (list, tuple)):
        work.weights[id(value)] = (size, value)
    return value


def _made(value, size):
    """value, a new list, tuple or text of the given weight, once it is checked."""
    if size > _MAX_ITEMS:
        raise _too_long()
    return _remember(value, size)


def _check_int(value):
    if isinstance(value, int) and value.bit_length() > _MAX_INT_BITS:
        raise ExpressionError("a number in the expression is too large")
    return value


_NUMBER_TYPES = frozenset((int, float, bool))


def _arithmetic(result):
    """The result of + - or * on numbers, checked and charged by its size."""
    if type(result) is int and result.bit_length() > 63:
        _check_int(result)
        _charge(_weight(result))
    else:
        _charge(1)
    return result


def _add(left, right):
    if type(left) in _NUMBER_TYPES and type(right) in _NUMBER_TYPES:
        return _arithmetic(left + right)
    if isinstance(left, _SEQUENCES) and type(left) is type(right):
        # Concatenation: one list header less than the two parts.
        size = _weight(left) + _weight(right) - (0 if isinstance(left, str) else 1)
        if size > _MAX_ITEMS:
            raise _too_long()
        _charge(len(left) + len(right))
        return _made(left + right, size)
    return left + right  # a TypeError


def _subtract(left, right):
    return _arithmetic(left - right)


def _words(value):
    return 1 + value.bit_length() // 64 if type(value) is int else 1


def _dividing(operation):
    """/, // or %, charged by the lengths of the operands: dividing long
    integers takes time growing with the product of their lengths."""
    def compute(left, right):
        _charge(1 + _words(left) * _words(right) // 8)
        return _check_int(operation(left, right))
    return compute


_MODULO = _dividing(lambda a, b: a % b)


def _power(base, exponent):
    _charge(_weight(base) + _weight(exponent))
    if isinstance(base, int) and isinstance(exponent, int) and exponent > 0 and abs(base) > 1:
        if math.log2(abs(base)) * exponent > _MAX_INT_BITS + 1:
            raise ExpressionError("a number in the expression is too large")
    result = base ** exponent
    if type(result) is complex:
        # A negative number to a fractional power: Python answers with a
        # complex number, which no setting can hold.
        raise ExpressionError("%s ** %s has no real value" % (_value_shown(base), _value_shown(exponent)))
    return _check_int(result)


def _multiply(left, right):
    for sequence, count in ((left, right), (right, left)):
        if isinstance(sequence, _SEQUENCES + (bytes, bytearray)) and isinstance(count, int):
            if count <= 0:
                break
            if isinstance(sequence, (str, bytes, bytearray)):
                size = len(sequence) * count
            else:
                size = 1 + (_weight(sequence) - 1) * count
            if size > _MAX_ITEMS:
                raise ExpressionError("a repeated list or text in the expression is too long")
            _charge(len(sequence) * count)
            return _made(sequence * count, size)
    if isinstance(left, int) and isinstance(right, int):
        # The product's length is the sum of the two: too long ones are
        # refused before they are made.
        if left.bit_length() + right.bit_length() > _MAX_INT_BITS + 1:
            raise ExpressionError("a number in the expression is too large")
    return _arithmetic(left * right)


def _modulo(left, right):
    if isinstance(left, str):
        raise ExpressionError("text formatting with % is not allowed in a setting expression")
    return _MODULO(left, right)


def _negate(operand):
    _charge(_weight(operand))
    return -operand


_BINARY = {
    ast.Add: _add,
    ast.Sub: _subtract,
    ast.Mult: _multiply,
    ast.Div: _dividing(lambda a, b: a / b),
    ast.FloorDiv: _dividing(lambda a, b: a // b),
    ast.Mod: _modulo,
    ast.Pow: _power,
}

_UNARY = {
    ast.UAdd: lambda a: +a,
    ast.USub: _negate,
    ast.Not: lambda a: not a,
}


def _comparison(operation):
    """operation, charged with the sizes of what it compares or searches."""
    def compare(left, right):
        _charge(_weight(left) + _weight(right))
        return operation(left, right)
    return compare


_COMPARE = {
    ast.Eq: _comparison(lambda a, b: a == b),
    ast.NotEq: _comparison(lambda a, b: a != b),
    ast.Lt: _comparison(lambda a, b: a < b),
    ast.LtE: _comparison(lambda a, b: a <= b),
    ast.Gt: _comparison(lambda a, b: a > b),
    ast.GtE: _comparison(lambda a, b: a >= b),
    ast.In: _comparison(lambda a, b: a in b),
    ast.NotIn: _comparison(lambda a, b: a not in b),
}


# Built-in functions an expression may call. Each works on numbers, texts and
# lists only, which is all an expression can make, and each is bounded like
# the operators: what it walks is charged, what it makes is checked.

def _length(value):
    return len(value) if isinstance(value, _SEQUENCES) else 1


def _walked(function):
    """function, charged with the sizes of all its arguments."""
    def call(*arguments):
        _charge(sum(_weight(argument) for argument in arguments))
        return _check_int(function(*arguments))
    call.__name__ = function.__name__
    return call


def _as_list(make):
    """list or tuple: a new sequence of the elements of one argument."""
    def call(*arguments):
        if len(arguments) == 1 and isinstance(arguments[0], _SEQUENCES):
            source = arguments[0]
            _charge(len(source))
            if isinstance(source, str):
                size = 1 + len(source)
            else:
                size = _weight(source)
            return _made(make(source), size)
        return make(*arguments)
    call.__name__ = make.__name__
    return call


def _sorted(*arguments):
    if len(arguments) == 1 and isinstance(arguments[0], _SEQUENCES):
        source = arguments[0]
        size = 1 + len(source) if isinstance(source, str) else _weight(source)
        _charge(size * max(1, len(source)).bit_length())
        return _made(sorted(source), size)
    return sorted(*arguments)


def _str(*arguments):
    if len(arguments) == 1:
        # A long integer's digits cost about four times what its weight says
        # (the weight also sizes values, where it stays as it is).
        _charge(_weight(arguments[0]) * (4 if type(arguments[0]) is int else 1))
        return _text(arguments[0], _MAX_ITEMS)
    text = str(*arguments)
    if len(text) > _MAX_ITEMS:
        raise _too_long()
    return text


def _int(*arguments):
    if arguments and isinstance(arguments[0], str):
        _charge(len(arguments[0]))
        if len(arguments[0].strip()) > _MAX_INT_DIGITS:
            raise ExpressionError("int(): the text %s has too many digits" % _shown(arguments[0]))
    else:
        _charge(1)
    return _check_int(int(*arguments))


def _float(*arguments):
    _charge(_length(arguments[0]) if arguments else 1)
    return float(*arguments)


def _round(*arguments):
    _charge(1)
    if len(arguments) == 2:
        number, digits = arguments
        if isinstance(number, int) and isinstance(digits, int) and digits < 0:
            # Rounding to a power of ten larger than twice the number gives 0;
            # computing that power would take time without end.
            if -digits > abs(number).bit_length() * 0.30103 + 2:
                return 0
    return _check_int(round(*arguments))


def _sum(iterable, *start):
    if len(start) > 1:
        raise TypeError("sum expected at most 2 arguments, got %d" % (1 + len(start)))
    total = start[0] if start else 0
    if isinstance(total, str):
        raise TypeError("sum() can't sum strings [use ''.join(seq) instead]")
    if not isinstance(total, (list, tuple)):
        _charge(_weight(iterable))
        return _check_int(sum(iterable, total))
    # Lists and tuples are joined in one pass; adding them one to the other
    # would copy the growing result once per element.
    kind = type(total)
    _charge(_length(iterable))
    joined = list(total)
    size = _weight(total)
    for item in iterable:
        if type(item) is not kind:
            raise TypeError('can only concatenate %s (not "%s") to %s'
                            % (kind.__name__, type(item).__name__, kind.__name__))
        size += _weight(item) - 1
        if size > _MAX_ITEMS:
            raise _too_long()
        _charge(len(item))
        joined.extend(item)
    return _made(joined if kind is list else tuple(joined), size)


def _any_or_all(function):
    def call(*arguments):
        _charge(sum(_length(argument) for argument in arguments))
        return function(*arguments)
    call.__name__ = function.__name__
    return call


_BUILTINS = {
    "abs": _walked(abs),
    "all": _any_or_all(all),
    "any": _any_or_all(any),
    "bool": bool,
    "float": _float,
    "int": _int,
    "len": len,
    "list": _as_list(list),
    "max": _walked(max),
    "min": _walked(min),
    "round": _round,
    "sorted": _sorted,
    "str": _str,
    "sum": _sum,
    "tuple": _as_list(tuple),
}

_MATH_CONSTANTS = {name: getattr(math, name) for name in ("pi", "e", "tau", "inf", "nan")}

_MATH_FUNCTIONS = {
    name: getattr(math, name)
    for name in (
        "ceil", "floor", "trunc", "fabs", "sqrt", "exp", "log", "log10", "log2", "pow",
        "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "hypot", "degrees", "radians",
        "copysign", "fmod", "isclose", "isfinite", "isinf", "isnan",
    )
}

_CONSTANT_TYPES = (bool, int, float, str, type(None))

# Python functions that an expression might try; they would only reach
# custom_function, but saying plainly that they are refused is clearer.
_REFUSED_FUNCTIONS = frozenset((
    "eval", "exec", "compile", "open", "input", "breakpoint", "help", "getattr", "setattr",
    "delattr", "hasattr", "globals", "locals", "vars", "dir", "type", "object", "super",
    "memoryview", "bytearray", "bytes", "classmethod", "staticmethod", "property", "print",
))

# ---------------------------------------------------------------------------
# The walk: each node becomes a function without arguments that computes its
# value. The tree is checked completely before anything is evaluated, and the
# compiled form of recent expressions is kept.

_compiled = collections.OrderedDict()  # expression -> compiled form, oldest use first
_compiled_characters = 0


def _compile(expression):
    global _compiled_characters
    compiled = _compiled.get(expression)
    if compiled is not None:
        _compiled.move_to_end(expression)
        return compiled
    compiled = _compile_now(expression)
    # Kept expressions are kept whole: long ones would fill memory, and so
    # would thousands of distinct ones of a few thousand characters each.
    if len(expression) <= _MAX_CACHED_EXPRESSION:
        _compiled[expression] = compiled
        _compiled_characters += len(expression)
        while len(_compiled) > _KEPT_EXPRESSIONS or _compiled_characters > _KEPT_EXPRESSION_CHARACTERS:
            dropped, _ = _compiled.popitem(last=False)
            _compiled_characters -= len(dropped)
    return compiled


def _compile_now(expression):
    cost = _parse_cost(expression)
    work = _work
    if work is not None and work.spent + cost > _MAX_WORK:
        raise ExpressionError("the expression %s needs too much work to parse (%d characters)"
                              % (_shown(expression), len(expression)))
    _charge(cost)
    try:
        tree = ast.parse(expression.strip(), mode="eval")
    except SyntaxError as error:
        raise ExpressionError("the expression %s is not valid: %s" % (_shown(expression), error.msg)) from None
    except (MemoryError, RecursionError):
        raise ExpressionError("the expression is nested too deeply") from None
    try:
        return _node(tree.body)
    except RecursionError:
        raise ExpressionError("the expression is nested too deeply") from None


# A plain text literal: quotes, escapes, no line break. A prefix is caught
# so that f-strings, whose braces hold code, are priced as code.
_TEXT_LITERAL = re.compile(r"""([A-Za-z]{0,2})('(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*")""")


def _parse_cost(expression):
    """What parsing and compiling the expression costs: code characters
    cost far more than those of plain text literals."""
    literal = 0
    if "'''" in expression or '"""' in expression:
        # Triple quotes would put this scan out of step with the parser.
        return len(expression) * _PARSE_COST
    for match in _TEXT_LITERAL.finditer(expression):
        if "f" not in match.group(1).lower():
            literal += len(match.group(2))
    return (len(expression) - literal) * _PARSE_COST + literal * _TEXT_PARSE_COST


def _refuse(node, what=None):
    what = what or _describe(node)
    raise ExpressionError("%s is not allowed in a setting expression" % what)


def _describe(node):
    names = {
        "Attribute": "attribute access", "Lambda": "lambda", "ListComp": "a list comprehension",
        "SetComp": "a set comprehension", "DictComp": "a dict comprehension",
        "GeneratorExp": "a generator expression", "NamedExpr": "assignment (:=)",
        "JoinedStr": "an f-string", "FormattedValue": "an f-string", "Starred": "unpacking (*)",
        "Dict": "a dict", "Set": "a set", "Await": "await", "Yield": "yield", "YieldFrom": "yield",
    }
    kind = type(node).__name__
    return names.get(kind, kind)


def _node(node):
    handler = _HANDLERS.get(type(node))
    if handler is None:
        _refuse(node)
    return handler(node)


def _constant(node):
    value = node.value
    if not isinstance(value, _CONSTANT_TYPES):
        _refuse(node, "the constant %r" % (value,))
    return lambda: value


def _check_name(node, name):
    if name.startswith("__") or name.endswith("__"):
        _refuse(node, "the name %s" % name)


def _name(node):
    name = node.id
    _check_name(node, name)
    if name == "math":
        _refuse(node, "math on its own (use math.<name>)")
    if name in _BUILTINS:
        _refuse(node, "the function %s without calling it" % name)
    return lambda: _look_up(name)


def _attribute(node):
    if not (isinstance(node.value, ast.Name) and node.value.id == "math"):
        _refuse(node)
    if node.attr not in _MATH_CONSTANTS:
        if node.attr in _MATH_FUNCTIONS:
            _refuse(node, "math.%s without calling it" % node.attr)
        _refuse(node, "math.%s" % node.attr)
    value = _MATH_CONSTANTS[node.attr]
    return lambda: value


def _unary(node):
    operation = _UNARY.get(type(node.op))
    if operation is None:
        _refuse(node, "the operator %s" % type(node.op).__name__)
    operand = _node(node.operand)
    return lambda: operation(operand())


def _binary(node):
    operation = _BINARY.get(type(node.op))
    if operation is None:
        _refuse(node, "the operator %s" % type(node.op).__name__)
    left = _node(node.left)
    right = _node(node.right)
    return lambda: operation(left(), right())


def _boolean_operation(node):
    operands = [_node(value) for value in node.values]
    if isinstance(node.op, ast.And):
        def evaluate():
            value = True
            for operand in operands:
                value = operand()
                if not value:
                    return value
            return value
    else:
        def evaluate():
            value = False
            for operand in operands:
                value = operand()
                if value:
                    return value
            return value
    return evaluate


def _compare(node):
    operations = []
    for operator in node.ops:
        operation = _COMPARE.get(type(operator))
        if operation is None:
            _refuse(node, "the comparison %s" % type(operator).__name__)
        operations.append(operation)
    left = _node(node.left)
    rights = [_node(comparator) for comparator in node.comparators]

    def evaluate():
        current = left()
        for operation, right in zip(operations, rights):
            following = right()
            if not operation(current, following):
                return False
            current = following
        return True
    return evaluate


def _conditional(node):
    test = _node(node.test)
    body = _node(node.body)
    orelse = _node(node.orelse)
    return lambda: body() if test() else orelse()


def _sequence(node):
    elements = [_node(element) for element in node.elts]
    make = list if isinstance(node, ast.List) else tuple

    def evaluate():
        values = make(element() for element in elements)
        _charge(len(values))
        return _made(values, 1 + sum(_weight(value) for value in values))
    return evaluate


def _index(value):
    if isinstance(value, bool) or not isinstance(value, (int, type(None))):
        raise ExpressionError("a list or text index must be an integer, not %s" % _value_shown(value))
    return value


def _subscript(node):
    container = _node(node.value)
    index = node.slice
    if isinstance(index, ast.Slice):
        parts = [None if part is None else _node(part) for part in (index.lower, index.upper, index.step)]

        def key():
            return slice(*(None if part is None else _index(part()) for part in parts))
    else:
        position = _node(index)

        def key():
            return _index(position())

    def evaluate():
        value = container()
        if not isinstance(value, (list, tuple, str)):
            raise ExpressionError("only a list or a text can be indexed, not %s" % _value_shown(value))
        part = value[key()]
        if isinstance(index, ast.Slice):
            _charge(len(part))
            if isinstance(part, (list, tuple)) and _weight(value) == 1 + len(value):
                # A slice of a list of plain values: no need to walk it.
                _remember(part, 1 + len(part))
        return part
    return evaluate


def _call(node):
    if node.keywords:
        _refuse(node, "a keyword argument")
    for argument in node.args:
        if isinstance(argument, ast.Starred):
            _refuse(argument)
    arguments = [_node(argument) for argument in node.args]
    function = node.func

    if isinstance(function, ast.Attribute):
        if not (isinstance(function.value, ast.Name) and function.value.id == "math"):
            _refuse(function)
        target = _MATH_FUNCTIONS.get(function.attr)
        if target is None:
            _refuse(function, "math.%s" % function.attr)
        walked = _walked(target)
        return lambda: walked(*[argument() for argument in arguments])

    if not isinstance(function, ast.Name):
        _refuse(function, "calling %s" % _describe(function))
    name = function.id
    _check_name(function, name)
    if name == "math" or name in _REFUSED_FUNCTIONS:
        _refuse(function, "calling %s" % name)
    builtin = _BUILTINS.get(name)
    if builtin is not None:
        return lambda: builtin(*[argument() for argument in arguments])
    return lambda: _call_custom(name, [argument() for argument in arguments])


_HANDLERS = {
    ast.Constant: _constant,
    ast.Name: _name,
    ast.Attribute: _attribute,
    ast.UnaryOp: _unary,
    ast.BinOp: _binary,
    ast.BoolOp: _boolean_operation,
    ast.Compare: _compare,
    ast.IfExp: _conditional,
    ast.List: _sequence,
    ast.Tuple: _sequence,
    ast.Subscript: _subscript,
    ast.Call: _call,
}
