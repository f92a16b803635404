// IConfigData: the configuration as the expression evaluator sees it.
//
// Declared once and shared by the evaluator (which calls it) and the
// configuration library (which implements it). The slot order of the two
// operations is part of the boundary between the libraries. There is no virtual
// destructor: the evaluator never owns or deletes a configuration.
#pragma once

class IConfigData
{
public:
    /*!
     * The resolved value of a setting key as UTF-8 text, with its value-type
     * code (an Evaluator::ValueType) written through \p type. Null when the key
     * cannot be resolved; \p type need not be written then.
     *
     * The text stays owned by the configuration and valid at least until its
     * next call; the evaluator copies it at once. May call Eval again on the
     * same thread (a setting whose value is itself an expression).
     */
    virtual const char* GetValue(const char* key, int* type) = 0;

    /*!
     * The result of the configuration's expression function \p name called
     * with one argument text, and the result's value-type code. Null when the
     * name is unknown or the function fails. Same lifetime rules as GetValue.
     */
    virtual const char* CustomFunction(const char* name, const char* argument, int* type) = 0;

protected:
    // Not deleted through this interface.
    ~IConfigData() = default;
};
