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

Names are settings: each one is asked through get_value, which answers a
(type code, text) pair; the text is turned into a Python value by the code.
A call of any name that is not one of the built-in functions goes to
custom_function with the arguments as a JSON object whose members are named by
position ("1", "2", ...).
"""

import ast
import functools
import json
import math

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
_MAX_INT_BITS = 100_000  # integer results of ** and *
_MAX_ITEMS = 1_000_000  # elements or characters made by repeating a sequence

_callbacks = None


class ExpressionError(ValueError):
    """An expression that is refused or whose setting values do not fit."""


def set_callbacks(get_value, custom_function):
    """Keeps the configuration's two callbacks for the evaluations that follow."""
    global _callbacks
    _callbacks = (get_value, custom_function)


def eval_config(expression):
    """Evaluates one setting expression and returns its value as text."""
    if not isinstance(expression, str):
        raise TypeError("eval_config: the expression must be a str, not %s" % type(expression).__name__)
    try:
        value = _compile(expression)()
        return _to_text(value)
    except Exception as error:
        # The error text shows what failed, not the walk through this module.
        raise error.with_traceback(None) from None


def _to_text(value):
    if isinstance(value, str):
        return value
    return str(value)


# ---------------------------------------------------------------------------
# Setting values: texts from the configuration turned into Python values.

def _callback(index):
    if _callbacks is None:
        raise RuntimeError("eval_config: set_callbacks was not called")
    return _callbacks[index]


def _answer(answer, what):
    if not (isinstance(answer, tuple) and len(answer) == 2
            and isinstance(answer[0], int) and isinstance(answer[1], str)):
        raise TypeError("%s: the configuration answered %r, not (type, text)" % (what, answer))
    return answer


def _look_up(name):
    code, text = _answer(_callback(0)(name), "setting '%s'" % name)
    if code == VALUE_NONE and text == "":
        raise ExpressionError("setting '%s' has no value" % name)
    return _from_text(code, text, "setting '%s'" % name)


def _call_custom(name, arguments):
    members = {str(position): value for position, value in enumerate(arguments, start=1)}
    try:
        argument = json.dumps(members, allow_nan=False)
    except ValueError:
        raise ExpressionError("function '%s': an argument is not a finite number" % name) from None
    code, text = _answer(_callback(1)(name, argument), "function '%s'" % name)
    if code == VALUE_NONE and text == "":
        raise ExpressionError("function '%s' is unknown or failed for the arguments %s" % (name, argument))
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
    return _guess(text)


def _number(text, what, kind, prefer_int):
    stripped = text.strip()
    if prefer_int:
        try:
            return int(stripped)
        except ValueError:
            pass
    try:
        return float(stripped)
    except ValueError:
        raise ExpressionError("%s is of type %s but holds %r" % (what, kind, text)) from None


def _boolean(text, what):
    stripped = text.strip()
    lowered = stripped.lower()
    if lowered == "true":
        return True
    if lowered == "false":
        return False
    try:
        return float(stripped) != 0
    except ValueError:
        raise ExpressionError("%s is of type bool but holds %r" % (what, text)) from None


def _list(text, what):
    stripped = text.strip()
    if stripped == "":
        return []
    try:
        value = ast.literal_eval(stripped)
    except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
        value = None
    if isinstance(value, (list, tuple)):
        return list(value)
    # Lists built by expression functions join the element texts unquoted:
    # "[brim,skirt]", "[0.4,0.6]".
    if stripped.startswith("[") and stripped.endswith("]"):
        inner = stripped[1:-1].strip()
        return [] if inner == "" else [_guess(element.strip()) for element in inner.split(",")]
    raise ExpressionError("%s is a list but holds %r" % (what, text))


def _guess(text):
    stripped = text.strip()
    for convert in (int, float):
        try:
            return convert(stripped)
        except ValueError:
            pass
    if stripped in ("True", "False"):
        return stripped == "True"
    if stripped.startswith("["):
        try:
            value = ast.literal_eval(stripped)
            if isinstance(value, (list, tuple)):
                return list(value)
        except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
            pass
    return text


# ---------------------------------------------------------------------------
# Bounded operations.

def _weight(value, budget):
    """Element slots and characters in value, counted up to a little over budget."""
    if isinstance(value, str):
        return len(value)
    if isinstance(value, (list, tuple)):
        total = len(value)
        for element in value:
            if total > budget:
                break
            if isinstance(element, (str, list, tuple)):
                total += _weight(element, budget - total)
        return total
    return 1


def _check_int(value):
    if isinstance(value, int) and value.bit_length() > _MAX_INT_BITS:
        raise ExpressionError("a number in the expression is too large")
    return value


def _power(base, exponent):
    if isinstance(base, int) and isinstance(exponent, int) and exponent > 0:
        if max(base.bit_length(), 1) * exponent > _MAX_INT_BITS and abs(base) > 1:
            raise ExpressionError("a number in the expression is too large")
    return base ** exponent


def _multiply(left, right):
    for sequence, count in ((left, right), (right, left)):
        if isinstance(sequence, (str, list, tuple)) and isinstance(count, int):
            if count > 0 and _weight(sequence, _MAX_ITEMS) * count > _MAX_ITEMS:
                raise ExpressionError("a repeated list or text in the expression is too long")
    return _check_int(left * right)


def _modulo(left, right):
    if isinstance(left, str):
        raise ExpressionError("text formatting with % is not allowed in a setting expression")
    return left % right


_BINARY = {
    ast.Add: lambda a, b: a + b,
    ast.Sub: lambda a, b: a - b,
    ast.Mult: _multiply,
    ast.Div: lambda a, b: a / b,
    ast.FloorDiv: lambda a, b: a // b,
    ast.Mod: _modulo,
    ast.Pow: _power,
}

_UNARY = {
    ast.UAdd: lambda a: +a,
    ast.USub: lambda a: -a,
    ast.Not: lambda a: not a,
}

_COMPARE = {
    ast.Eq: lambda a, b: a == b,
    ast.NotEq: lambda a, b: a != b,
    ast.Lt: lambda a, b: a < b,
    ast.LtE: lambda a, b: a <= b,
    ast.Gt: lambda a, b: a > b,
    ast.GtE: lambda a, b: a >= b,
    ast.In: lambda a, b: a in b,
    ast.NotIn: lambda a, b: a not in b,
}

# Built-in functions an expression may call. Each works on numbers, texts and
# lists only, which is all an expression can make.
_BUILTINS = {
    "abs": abs,
    "all": all,
    "any": any,
    "bool": bool,
    "float": float,
    "int": int,
    "len": len,
    "list": list,
    "max": max,
    "min": min,
    "round": round,
    "sorted": sorted,
    "str": str,
    "sum": sum,
    "tuple": tuple,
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

@functools.lru_cache(maxsize=4096)
def _compile(expression):
    try:
        tree = ast.parse(expression.strip(), mode="eval")
    except SyntaxError as error:
        raise ExpressionError("the expression %r is not valid: %s" % (expression, error.msg)) from None
    except (MemoryError, RecursionError):
        raise ExpressionError("the expression is nested too deeply") from None
    try:
        return _node(tree.body)
    except RecursionError:
        raise ExpressionError("the expression is nested too deeply") from None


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
    return lambda: make(element() for element in elements)


def _index(value):
    if isinstance(value, bool) or not isinstance(value, (int, type(None))):
        raise ExpressionError("a list or text index must be an integer, not %r" % (value,))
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
            raise ExpressionError("only a list or a text can be indexed, not %r" % (value,))
        return value[key()]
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
        return lambda: _check_int(target(*[argument() for argument in arguments]))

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
