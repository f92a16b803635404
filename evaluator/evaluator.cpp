// The evaluator's exports: the embedded interpreter's lifetime and Eval.
#include "evaluator_state.h"

#include <boost/python.hpp>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "exprhost/evaluator.h"

namespace
{

namespace bp = boost::python;

//! How deep evaluations may nest on one thread. A setting whose expression
//! reads itself, directly or around a loop, would otherwise recurse until the
//! stack ends; real settings chains stay far below this.
constexpr int kMaxNesting = 64;

//! The folder beside the library that holds eval_config.py.
constexpr const char* kModuleFolder = "exprhost_python";

struct EvaluatorState
{
    std::recursive_mutex mutex; //!< the evaluator lock, always taken before the interpreter lock
    PyThreadState* savedThreadState = nullptr; //!< the starting thread's state while the lock is released
};

// Created by InitEvaluator, destroyed by UninitEvaluator. Those two run
// outside evaluations, so Eval only needs to see the pointer change.
std::atomic<EvaluatorState*> g_state{ nullptr };
bool g_inittab_registered = false; // the table outlives a finalised interpreter

IConfigData* g_current = nullptr; // guarded by the evaluator lock

thread_local std::string t_text; // result or error text of this thread's last evaluation
thread_local int t_depth = 0;

class NestingGuard
{
public:
    NestingGuard() { ++t_depth; }
    ~NestingGuard() { --t_depth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

class InterpreterLock
{
public:
    InterpreterLock() : state_(PyGILState_Ensure()) {}
    ~InterpreterLock()
    {
        // Nothing may leave an evaluation pending in the interpreter.
        PyErr_Clear();
        PyGILState_Release(state_);
    }
    InterpreterLock(const InterpreterLock&) = delete;
    InterpreterLock& operator=(const InterpreterLock&) = delete;

private:
    PyGILState_STATE state_;
};

class CurrentConfiguration
{
public:
    explicit CurrentConfiguration(IConfigData* data) : outer_(g_current) { g_current = data; }
    ~CurrentConfiguration() { g_current = outer_; }
    CurrentConfiguration(const CurrentConfiguration&) = delete;
    CurrentConfiguration& operator=(const CurrentConfiguration&) = delete;

private:
    IConfigData* outer_;
};

//! An owned reference of the C API, released when it goes.
class Ref
{
public:
    explicit Ref(PyObject* object = nullptr) : object_(object) {}
    ~Ref() { Py_XDECREF(object_); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    PyObject* get() const { return object_; }
    PyObject** out() { return &object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    PyObject* object_;
};

//! UTF-8 bytes of a str object; invalid code points are escaped, not lost.
bool utf8(PyObject* text, std::string& out)
{
    if (text == nullptr || ! PyUnicode_Check(text))
    {
        return false;
    }
    Py_ssize_t size = 0;
    if (const char* bytes = PyUnicode_AsUTF8AndSize(text, &size))
    {
        out.assign(bytes, static_cast<size_t>(size));
        return true;
    }
    PyErr_Clear();
    Ref encoded(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
    if (! encoded)
    {
        PyErr_Clear();
        return false;
    }
    out.assign(PyBytes_AS_STRING(encoded.get()), static_cast<size_t>(PyBytes_GET_SIZE(encoded.get())));
    return true;
}

//! str(object) as UTF-8.
bool textOf(PyObject* object, std::string& out)
{
    Ref text(PyObject_Str(object));
    if (! text)
    {
        PyErr_Clear();
        return false;
    }
    return utf8(text.get(), out);
}

//! The pending Python error as the interpreter prints it: the formatted
//! traceback, ending with the exception line. Consumes the error.
std::string pendingErrorText()
{
    Ref type;
    Ref value;
    Ref traceback;
    PyErr_Fetch(type.out(), value.out(), traceback.out());
    if (! type)
    {
        return "SystemError: the evaluation failed without a Python error\n";
    }
    PyErr_NormalizeException(type.out(), value.out(), traceback.out());

    std::string text;
    if (! value)
    {
        if (! textOf(type.get(), text))
        {
            text = "unknown Python error";
        }
        return text;
    }

    Ref module(PyImport_ImportModule("traceback"));
    Ref format(module ? PyObject_GetAttrString(module.get(), "format_exception") : nullptr);
    Ref lines(format ? PyObject_CallFunctionObjArgs(format.get(), type.get(), value.get(),
                                                    traceback ? traceback.get() : Py_None, nullptr)
                     : nullptr);
    Ref separator(lines ? PyUnicode_FromString("") : nullptr);
    Ref joined(separator ? PyUnicode_Join(separator.get(), lines.get()) : nullptr);
    if (joined && utf8(joined.get(), text))
    {
        return text;
    }

    // The traceback module failed us: the exception line alone.
    PyErr_Clear();
    std::string type_name = "exception";
    if (PyType_Check(type.get()))
    {
        type_name = reinterpret_cast<PyTypeObject*>(type.get())->tp_name;
    }
    std::string message;
    textOf(value.get(), message);
    return type_name + ": " + message + "\n";
}

/*!
 * One evaluation under both locks. True with the value text in \p text, or
 * false with the error text in it.
 */
bool evaluate(EvaluatorState& state, IConfigData* data, const std::string& expression, std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (t_depth >= kMaxNesting)
    {
        text = "RecursionError: setting expressions nest deeper than " + std::to_string(kMaxNesting)
             + " evaluations; a setting probably refers to itself\n";
        return false;
    }
    NestingGuard nesting;
    InterpreterLock interpreter;
    CurrentConfiguration current(data);
    try
    {
        bp::object slice_config = bp::import("slice_config");
        bp::object get_value = slice_config.attr("get_value");
        bp::object custom_function = slice_config.attr("custom_function");
        bp::object eval_config = bp::import("eval_config");
        eval_config.attr("set_callbacks")(get_value, custom_function);
        bp::object source(bp::handle<>(
            PyUnicode_DecodeUTF8(expression.data(), static_cast<Py_ssize_t>(expression.size()), nullptr)));
        bp::object value = eval_config.attr("eval_config")(source);
        text = bp::extract<std::string>(value);
        // The value is handed out as a C string: a NUL in it (written as
        // \x00 in a text literal) would cut it short, and what follows the
        // NUL would be lost without a word.
        if (text.find('\0') != std::string::npos)
        {
            text = "ValueError: the value holds a NUL character (\\x00), which a setting's text cannot hold\n";
            return false;
        }
        return true;
    }
    catch (const bp::error_already_set&)
    {
        text = pendingErrorText();
        // The error is a C string too: a NUL in it is shown, not cut at.
        for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 4))
        {
            text.replace(at, 1, "\\x00");
        }
        return false;
    }
}

//! The folder of eval_config.py: beside this library, whatever the host's
//! working folder or environment.
std::string moduleFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleFolder), &info) == 0 || info.dli_fname == nullptr)
    {
        return {};
    }
    std::string library = info.dli_fname;
    const size_t slash = library.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : library.substr(0, slash);
    return folder + "/" + kModuleFolder;
}

//! Puts \p folder first on the interpreter's module path; false with a Python error pending.
bool prependToPath(const std::string& folder)
{
    PyObject* path = PySys_GetObject("path"); // borrowed
    Ref entry(PyUnicode_DecodeFSDefaultAndSize(folder.data(), static_cast<Py_ssize_t>(folder.size())));
    return path != nullptr && PyList_Check(path) && entry && PyList_Insert(path, 0, entry.get()) == 0;
}

/*!
 * Starts the interpreter isolated from the user's environment: no PYTHON*
 * variables, no user or site packages, no current folder on the path, no
 * signal handlers taken from the host. Only the standard library and the
 * evaluator's own module folder are importable.
 */
bool startInterpreter(std::string& problem)
{
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    PyStatus status = PyStatus_Ok();
#ifdef EXPRHOST_PYTHON_HOME
    // The standard library of the Python the library was built against,
    // rather than whatever a search upwards from the host program finds.
    status = PyConfig_SetBytesString(&config, &config.home, EXPRHOST_PYTHON_HOME);
#endif
    if (! PyStatus_Exception(status))
    {
        status = Py_InitializeFromConfig(&config);
    }
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
    {
        problem = status.err_msg != nullptr ? status.err_msg : "the Python runtime did not start";
        return false;
    }
    const std::string folder = moduleFolder();
    if (folder.empty() || ! prependToPath(folder))
    {
        PyErr_Clear();
        problem = "the module folder " + folder + " could not be put on the module path";
        Py_FinalizeEx();
        return false;
    }
    return true;
}

//! Stores the error text of a failure that is not a Python error; never throws.
void storeFailure(const char* what) noexcept
{
    try
    {
        t_text = std::string("evaluation failed: ") + what + "\n";
    }
    catch (...)
    {
        t_text.clear(); // keeps the buffer it has: an empty text, but a valid one
    }
}

} // namespace

IConfigData* Kyt::exprhost::currentConfiguration()
{
    return g_current;
}

int InitEvaluator()
{
    if (g_state.load() != nullptr)
    {
        return 0;
    }
    try
    {
        auto state = std::make_unique<EvaluatorState>();
        if (! g_inittab_registered)
        {
            if (PyImport_AppendInittab("slice_config", &PyInit_SliceConfig) != 0)
            {
                std::fprintf(stderr, "InitEvaluator: the module slice_config could not be registered\n");
                return -1;
            }
            g_inittab_registered = true;
        }
        std::string problem;
        if (! startInterpreter(problem))
        {
            std::fprintf(stderr, "InitEvaluator: the Python interpreter did not start: %s\n", problem.c_str());
            return -1;
        }
        state->savedThreadState = PyEval_SaveThread();
        g_state.store(state.release());
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "InitEvaluator: %s\n", e.what());
        return -1;
    }
}

int Eval(IConfigData* data, const char* expression, char** result, char** error)
{
    if (error != nullptr)
    {
        *error = nullptr;
    }
    EvaluatorState* state = g_state.load();
    if (data == nullptr || expression == nullptr || result == nullptr || state == nullptr)
    {
        return -1;
    }
    bool ok = false;
    try
    {
        std::string text;
        ok = evaluate(*state, data, std::string(expression), text);
        t_text = std::move(text);
    }
    catch (const std::exception& e)
    {
        ok = false;
        storeFailure(e.what());
    }
    catch (...)
    {
        ok = false;
        storeFailure("unknown C++ exception");
    }
    if (ok)
    {
        *result = t_text.data();
        return 0;
    }
    if (error != nullptr)
    {
        *error = t_text.data();
    }
    return -2;
}

void UninitEvaluator()
{
    EvaluatorState* state = g_state.load();
    if (state == nullptr)
    {
        return;
    }
    PyEval_RestoreThread(state->savedThreadState);
    PyGILState_Ensure();
    Py_FinalizeEx();
    g_state.store(nullptr);
    delete state;
}
