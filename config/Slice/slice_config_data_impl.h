// SliceConfigDataImpl: the slice configuration's bridge to the expression
// evaluator. It resolves a setting key for the current request context
// through the levels of its slice configuration, evaluates expression texts
// with Eval, and answers the evaluator's callbacks (IConfigData), including
// the expression functions that setting expressions call.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <exprhost/config_data.h>
#include <exprhost/value_type.h>

#include "log_text.h"
#include "profilery/export.h"
#include "profilery/slice_config.h"

namespace Kyt
{

class SliceConfigImpl;


class PROFILERY_EXPORT SliceConfigDataImpl final : public IConfigData
{
public:
    //! An expression function: argument text (a JSON object "1", "2", ...) to result text and type.
    using Function = std::function<bool(const std::string& argument, Evaluator::ValueType& type, std::string& result)>;

    SliceConfigDataImpl();
    ~SliceConfigDataImpl();
    SliceConfigDataImpl(const SliceConfigDataImpl&) = delete;
    SliceConfigDataImpl& operator=(const SliceConfigDataImpl&) = delete;

    // IConfigData, called by the evaluator on the evaluating thread. The
    // texts stay valid until the next call of either operation.
    const char* GetValue(const char* key, int* type) override;
    const char* CustomFunction(const char* name, const char* argument, int* type) override;

    //! Resolve for this owner and context from now on; false for a null owner.
    bool SetContext(SliceConfigImpl* owner, const SliceContext& context);
    //! ResolveValue without the resolve expression, type dropped.
    bool ResolveText(const QString& key, QString& value);
    //! Replaces every "{name}" by the name's value, placeholders in values
    //! included; false when a name fails, a placeholder leads back to itself,
    //! or the text would grow beyond kMaxExpandedLength characters.
    bool ExpandPlaceholders(QString& text);
    //! Longest text that placeholder expansion makes.
    static constexpr int kMaxExpandedLength = 4 * 1024 * 1024;
    //! The key's value from the composition and schema alone; false without a schema item.
    bool ResolveBaseValue(const QString& key, QString& value);
    //! Evaluates through Eval with this bridge as the configuration.
    bool EvalExpression(const QString& expression, QString& value);

    /*!
     * Whether a user's \p value of \p key fits its schema \p item in the
     * current context: a number (or a formula that evaluates to one, which
     * \p value then becomes) within the item's bounds, a whole number for an
     * int, a boolean word, an extruder of the composition, a word the engine
     * knows for a choice, a bracketed list of whole numbers. \p why says
     * what does not fit. An empty value (no value) fits. Without \p bounds
     * a number is not compared with the item's bounds.
     */
    bool CheckUserValue(const QString& key, const SchemaItem& item, QString& value, QString& why, bool bounds = true);
    //! Whether a resolved number of key lies within its schema item's bounds
    //! in the current context (a formula may have taken it out); a line names
    //! the key when it does not. Other values pass.
    bool CheckResolvedValue(const QString& key, const QString& value);

    //! The key's value for the current context: user values, then the
    //! composition's template, profile and schema values. False when an
    //! expression fails, the key's own value leads back to it, or no schema
    //! defines a key that no user value holds (logged "not found in schema:").
    bool ResolveValue(const QString& key, bool useResolve, Evaluator::ValueType& type, QString& value);
    //! The merged schema item of the key for the context's extruder and its type code.
    bool GetSchema(const QString& key, SchemaItem& item, Evaluator::ValueType& type);

    //! Whether values of this schema type word are texts (kept as given,
    //! white space included) rather than numbers, words or lists.
    static bool IsTextType(const QString& word);

    /*!
     * Why the last resolution failed, as a phrase that follows a key ("leads
     * back to itself: a -> b -> a", "cannot be worked out: ...", "would be
     * 503, which is above ..."): the first failure met since the last context
     * update. Empty when nothing failed.
     */
    const QString& LastFailure() const { return lastFailure_; }
    //! The key whose resolution LastFailure describes.
    const QString& FailedKey() const { return failedKey_; }
    //! While quiet, failures are recorded for LastFailure but not logged: a
    //! trial resolution (does this value work?) reports once, by its caller.
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    bool Quiet() const { return quiet_; }

    SliceConfigImpl* Owner() const { return owner_; }
    const std::shared_ptr<SliceContext>& Context() const { return context_; }
    int ContextExtruder() const { return contextExtruder_; }
    int SlaveExtruder() const { return slaveExtruder_; }

    //! The type code of a schema type word; 0 for a word not in the table.
    Evaluator::ValueType TypeOf(const QString& word) const;

private:
    //! Whether number lies within the item's bounds, evaluated in the current
    //! context; machine-wide, within the bounds of every head in use.
    bool WithinBounds(const SchemaItem& item, double number, QString& why);
    bool WithinBoundsHere(const SchemaItem& item, double number, QString& why);
    //! Keeps the first failure's reason, and its key (by default the key being resolved).
    void NoteFailure(const QString& reason, const QString& key = QString());
    bool ResolveFromSchema(const QString& key, const SchemaItem& item, bool useResolve, QString& value);
    //! Marks key for the context's extruder as being resolved; false when it already is.
    bool EnterKey(const QString& key);
    //! ExpandPlaceholders with the names being expanded (\p chain), the
    //! expanded values of the names met so far and the characters scanned
    //! and made so far by the whole expansion (\p work).
    bool ExpandText(QString& text, QStringList& chain, std::map<QString, QString>& expanded, qint64& work);

    // The expression functions.
    bool ExtruderValues(const std::string& argument, Evaluator::ValueType& type, std::string& result);
    bool ExtruderValue(const std::string& argument, Evaluator::ValueType& type, std::string& result);
    bool ResolveOrValue(const std::string& argument, Evaluator::ValueType& type, std::string& result);
    bool GetUsedExtruders(const std::string& argument, Evaluator::ValueType& type, std::string& result);
    bool GetExtruderMaterialName(const std::string& argument, Evaluator::ValueType& type, std::string& result);
    bool GetSupportInterfaceExtruderMaterialName(const std::string& argument, Evaluator::ValueType& type,
                                                 std::string& result);
    bool GetSingleExtruderMaterialName(const std::string& argument, Evaluator::ValueType& type, std::string& result);
    bool GetInitialExtruderIndex(const std::string& argument, Evaluator::ValueType& type, std::string& result);
    bool GetExtruderMaterialIsEnableIntervalCleanup(const std::string& argument, Evaluator::ValueType& type,
                                                    std::string& result);
    bool GetExtruderMaterialMaximalIntervalExtrusionValue(const std::string& argument, Evaluator::ValueType& type,
                                                          std::string& result);
    bool ExtruderValueOfKey(const std::string& argument, const char* key, Evaluator::ValueType& type,
                            std::string& result);
    QString MaterialName(int extruder);

    std::map<std::string, Evaluator::ValueType> types_;
    std::map<std::string, Function> functions_;
    std::string buffer_; //!< the text last handed to the evaluator
    std::mutex contextMutex_;
    SliceConfigImpl* owner_ = nullptr;
    std::shared_ptr<SliceContext> context_;
    int contextExtruder_ = 0;
    int slaveExtruder_ = -1;
    //! Keys being resolved, with the extruder they are resolved for: a
    //! setting whose value leads back to itself fails instead of recursing.
    std::vector<std::pair<QString, int>> resolving_;
    QString lastFailure_;
    //! The last line of the evaluator's error for the last formula that failed.
    QString lastEvalError_;
    //! Why an expression function failed during the formula being evaluated: it says more than the evaluator's error.
    QString functionFailure_;
    QString failedKey_;
    bool quiet_ = false;
    //! The user value being checked was set machine-wide: its bounds are those
    //! of the heads in use, whichever extruder asks.
    bool boundsMachineWide_ = false;
};

} // namespace Kyt
