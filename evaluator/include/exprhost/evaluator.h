// The expression evaluator's exports: an embedded Python interpreter that
// evaluates setting expressions against an IConfigData.
//
// Expressions run through the module eval_config, which reads the
// configuration back through the built-in module "slice_config" (get_value and
// custom_function). Evaluations of different threads run one after the other;
// a callback may evaluate again on the same thread (nested evaluation).
#pragma once

#include "exprhost/config_data.h"
#include "exprhost/export.h"

/*!
 * Starts the evaluator: registers "slice_config", starts the interpreter
 * isolated from the user's environment with the evaluator's own module folder
 * on its path, and releases the interpreter lock. Call once, from the thread
 * that will call UninitEvaluator, outside any evaluation. Returns 0; a second
 * call while running changes nothing. Returns -1 when the interpreter could not
 * be started (the reason goes to standard error, and Eval keeps answering -1).
 */
EXPRHOST_EXPORT int InitEvaluator();

/*!
 * Evaluates \p expression (UTF-8) against \p data.
 * \return 0: *result points to the value text (UTF-8).
 *        -1: data, expression or result is null, or the evaluator is not running.
 *        -2: the evaluation failed; *error (when error is not null) points to
 *            the Python traceback text, ending with the exception line. A
 *            value that holds a NUL character fails so too: the text is
 *            handed out zero-terminated and would be cut at it.
 * *error is set to null first whenever error is given. The texts belong to the
 * evaluator and stay valid until the calling thread calls Eval again (a nested
 * call included): copy them at once. Never throws.
 */
EXPRHOST_EXPORT int Eval(IConfigData* data, const char* expression, char** result, char** error);

/*!
 * Stops the evaluator and finalises the interpreter; afterwards Eval answers
 * -1. Does nothing when the evaluator is not running. Call from the thread that
 * called InitEvaluator, outside any evaluation.
 */
EXPRHOST_EXPORT void UninitEvaluator();
