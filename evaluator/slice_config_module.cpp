// The built-in module "slice_config": the two callbacks through which the
// expression module reads the configuration of the evaluation under way.
#include "evaluator_state.h"

#include <boost/python.hpp>

#include <string>

#include "exprhost/config_data.h"

namespace
{

namespace bp = boost::python;

[[noreturn]] void raise(PyObject* type, const char* message)
{
    PyErr_SetString(type, message);
    throw bp::error_already_set();
}

IConfigData& configuration()
{
    IConfigData* data = Kyt::exprhost::currentConfiguration();
    if (data == nullptr)
    {
        raise(PyExc_RuntimeError, "slice_config: no evaluation is under way");
    }
    return *data;
}

//! A text handed to the configuration: UTF-8 and zero-terminated, so it must
//! not hold a zero byte of its own.
const char* argumentText(const std::string& text, const char* what)
{
    if (text.find('\0') != std::string::npos)
    {
        raise(PyExc_ValueError, what);
    }
    return text.c_str();
}

//! (type code, text) of a configuration's answer; (0, "") for no answer. The
//! text is copied into the Python string before anything else is called.
bp::tuple answer(int type, const char* text)
{
    if (text == nullptr)
    {
        return bp::make_tuple(0, std::string());
    }
    return bp::make_tuple(type, std::string(text));
}

bp::tuple getValue(const std::string& name)
{
    IConfigData& data = configuration();
    const char* key = argumentText(name, "get_value: the name holds a zero character");
    int type = 0;
    const char* text = data.GetValue(key, &type);
    return answer(type, text);
}

bp::tuple customFunction(const std::string& name, const std::string& argument)
{
    IConfigData& data = configuration();
    const char* function = argumentText(name, "custom_function: the name holds a zero character");
    const char* text_argument = argumentText(argument, "custom_function: the argument holds a zero character");
    int type = 0;
    const char* text = data.CustomFunction(function, text_argument, &type);
    return answer(type, text);
}

} // namespace

// Defined under the name "SliceConfig"; registered and imported as "slice_config".
// Arguments that are not str are refused by the binding with a TypeError.
BOOST_PYTHON_MODULE(SliceConfig)
{
    bp::docstring_options no_doc_strings(false, false, false);
    bp::def("get_value", &getValue);
    bp::def("custom_function", &customFunction);
}
