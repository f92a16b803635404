// The evaluator bridge: context, resolution through the configuration's
// levels, expression evaluation, placeholders and the evaluator's callbacks.
#include "slice_config_data_impl.h"

#include <QDebug>
#include <QRegExp>

#include <cmath>
#include <cstring>

#include <exprhost/evaluator.h>

#include "setting_choices.h"
#include "slice_config_impl.h"

namespace Kyt
{

namespace
{

//! Passes over one text before it is taken to expand without end. A pass
//! expands every placeholder of the text, those of their values included;
//! another is needed only where a value and the text around it join into a
//! new placeholder.
constexpr int kMaxPlaceholderRounds = 256;
//! How deep placeholders may stand in the values of placeholders.
constexpr int kMaxPlaceholderDepth = 64;
//! Characters that one expansion may scan and make, its rounds and the
//! expansions of the values it names together: the bounds of rounds,
//! depth and length each hold, but their product would take minutes. Real
//! texts (start and end G-code) take a few thousand.
constexpr qint64 kMaxPlaceholderWork = 16 * 1024 * 1024;
//! Work counted for each placeholder met, beside the characters.
constexpr qint64 kPlaceholderWork = 16;

//! Characters of an error text that a log line shows.
constexpr int kMaxLoggedError = 2000;

//! A text that is one finite number and nothing else (spaces around it aside).
bool LiteralNumber(const QString& text, double& number)
{
    bool ok = false;
    number = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(number);
}

/*!
 * Why a text value cannot reach the G-code as it is: a control character
 * (a NUL, an escape, ...) that printers and their hosts stop at or act on.
 * Machine code keeps its line ends and tabs; a one-line text (a name, a key)
 * keeps its tabs only, as a line end in it would start a line of code.
 */
QString ControlCharacterProblem(const QString& type, const QString& value)
{
    const bool code = type == QLatin1String("gcode");
    for (const QChar c : value)
    {
        if (c.category() != QChar::Other_Control || c == QLatin1Char('\t')
            || (code && (c == QLatin1Char('\n') || c == QLatin1Char('\r'))))
        {
            continue;
        }
        return QStringLiteral("holds the control character U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return QString();
}

int toInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

SliceConfigDataImpl::SliceConfigDataImpl() : context_(std::make_shared<SliceContext>())
{
    types_ = {
        { "str", Evaluator::ValueTypeString },       { "enum", Evaluator::ValueTypeString },
        { "int", Evaluator::ValueTypeInt },          { "extruder", Evaluator::ValueTypeInt },
        { "optional_extruder", Evaluator::ValueTypeInt }, { "float", Evaluator::ValueTypeFloat },
        { "bool", Evaluator::ValueTypeBool },        { "[int]", Evaluator::ValueTypeIntList },
        { "polygon", Evaluator::ValueTypePolygon },  { "polygons", Evaluator::ValueTypePolygons },
        { "gcode", Evaluator::ValueTypeGCode },
    };
    using namespace std::placeholders;
    auto bind = [this](bool (SliceConfigDataImpl::*member)(const std::string&, Evaluator::ValueType&, std::string&)) {
        return Function(std::bind(member, this, _1, _2, _3));
    };
    functions_ = {
        { "extruderValues", bind(&SliceConfigDataImpl::ExtruderValues) },
        { "extruderValue", bind(&SliceConfigDataImpl::ExtruderValue) },
        { "resolveOrValue", bind(&SliceConfigDataImpl::ResolveOrValue) },
        { "getUsedExtruders", bind(&SliceConfigDataImpl::GetUsedExtruders) },
        { "getExtruderMaterialName", bind(&SliceConfigDataImpl::GetExtruderMaterialName) },
        { "getSupportInterfaceExtruderMaterialName",
          bind(&SliceConfigDataImpl::GetSupportInterfaceExtruderMaterialName) },
        { "getSingleExtruderMaterialName", bind(&SliceConfigDataImpl::GetSingleExtruderMaterialName) },
        { "getSingleExtruderMaterialName_Str", bind(&SliceConfigDataImpl::GetSingleExtruderMaterialName) },
        { "getInitialExtruderIndex", bind(&SliceConfigDataImpl::GetInitialExtruderIndex) },
        { "getExtruderMaterialIsEnableIntervalCleanup",
          bind(&SliceConfigDataImpl::GetExtruderMaterialIsEnableIntervalCleanup) },
        { "getExtruderMaterialMaximalIntervalExtrusionValue",
          bind(&SliceConfigDataImpl::GetExtruderMaterialMaximalIntervalExtrusionValue) },
    };
}

SliceConfigDataImpl::~SliceConfigDataImpl() = default;

Evaluator::ValueType SliceConfigDataImpl::TypeOf(const QString& word) const
{
    const auto found = types_.find(word.toStdString());
    return found == types_.end() ? Evaluator::ValueTypeNone : found->second;
}

bool SliceConfigDataImpl::SetContext(SliceConfigImpl* owner, const SliceContext& context)
{
    std::lock_guard<std::mutex> lock(contextMutex_);
    owner_ = owner;
    *context_ = context;
    resolving_.clear();
    lastFailure_.clear();
    failedKey_.clear();
    if (owner == nullptr)
    {
        return false;
    }
    ConfigContext info;
    owner->GetInfo(QStringLiteral("Machine"), 0, info);
    int modelExtruder = 0;
    if (owner->GetModelExtruder(context.ModelId, modelExtruder))
    {
        contextExtruder_ = modelExtruder;
    }
    else
    {
        contextExtruder_ = toInt(info.Conditions[QStringLiteral("MainExtruder")]);
    }
    slaveExtruder_ = toInt(info.Conditions[QStringLiteral("SlaveExtruder")]);
    return true;
}

bool SliceConfigDataImpl::GetSchema(const QString& key, SchemaItem& item, Evaluator::ValueType& type)
{
    if (owner_ == nullptr || ! owner_->GetSchemaItem(key, context_->ExtruderIndex, item))
    {
        type = Evaluator::ValueTypeString;
        return false;
    }
    type = TypeOf(item.type);
    if (type == Evaluator::ValueTypeNone)
    {
        qCritical() << __FILE__ << __LINE__ << "Kyt::SliceConfigDataImpl::GetSchema" << "unknown value type: " << ShownInLog(key);
    }
    return true;
}

bool SliceConfigDataImpl::EnterKey(const QString& key)
{
    const std::pair<QString, int> entry(key, context_->ExtruderIndex);
    for (const auto& open : resolving_)
    {
        if (open == entry)
        {
            QStringList chain;
            for (const auto& step : resolving_)
            {
                chain << step.first;
            }
            chain << key;
            NoteFailure(QStringLiteral("leads back to itself: ") + chain.join(QStringLiteral(" -> ")).left(1000), key);
            if (! quiet_)
            {
                qCritical() << "Kyt::SliceConfigDataImpl::ResolveValue" << "the value of" << ShownInLog(key)
                            << "leads back to itself:" << ShownInLog(chain.join(QStringLiteral(" -> ")), 1000);
            }
            return false;
        }
    }
    resolving_.push_back(entry);
    return true;
}

bool SliceConfigDataImpl::ResolveValue(const QString& key, bool useResolve, Evaluator::ValueType& type, QString& value)
{
    if (owner_ == nullptr || ! EnterKey(key))
    {
        return false;
    }
    struct Leave
    {
        std::vector<std::pair<QString, int>>& stack;
        bool& machineWide;
        bool saved;
        ~Leave()
        {
            stack.pop_back();
            machineWide = saved;
        }
    } leave{ resolving_, boundsMachineWide_, boundsMachineWide_ };
    boundsMachineWide_ = false;

    SchemaItem item;
    const bool hasSchema = GetSchema(key, item, type);
    bool found = owner_->GetUserValue(key, *context_, value);
    if (! found && context_->ExtruderIndex != -1 && owner_->GetMachineValue(key, value))
    {
        // Set for the whole machine: it must fit the heads that print, not
        // this head, which may stand idle with another nozzle.
        found = true;
        boundsMachineWide_ = true;
    }
    if (! found && context_->ExtruderIndex == -1)
    {
        // A machine-wide question (the engine asks layer height, adhesion and
        // machine code only so) about a value the user set for the head that
        // prints every model: that value is meant, as the quality of that
        // head gives the machine-wide layer height.
        SliceContext head;
        head.ExtruderIndex = owner_->GetCommonModelExtruder();
        found = head.ExtruderIndex >= 0 && owner_->GetUserValue(key, head, value);
    }
    if (found)
    {
        // Checked again where it is read: a formula is evaluated now, and a
        // bound may have moved with the settings it depends on.
        const QString given = value;
        QString why;
        if (hasSchema && ! CheckUserValue(key, item, value, why))
        {
            NoteFailure(QStringLiteral("has the value '%1', which %2").arg(ShownInLog(given), why));
            if (! quiet_)
            {
                qWarning().noquote() << QStringLiteral("The value '%1' of %2 cannot be used: it %3.").arg(ShownInLog(given, 2000), key, why);
            }
            return false;
        }
        return true;
    }
    if (hasSchema)
    {
        return ResolveFromSchema(key, item, useResolve, value);
    }
    // A key that no schema defines and no user set has no value: answering
    // with its own name would hand the caller a word it reads as a number, a
    // layer or a pattern. The caller hears "not found" and this line names it.
    NoteFailure(QStringLiteral("is a setting no schema defines"), key);
    if (! quiet_)
    {
        qWarning() << "not found in schema:" << ShownInLog(key);
    }
    return false;
}

void SliceConfigDataImpl::NoteFailure(const QString& reason, const QString& key)
{
    if (lastFailure_.isEmpty())
    {
        lastFailure_ = reason;
        failedKey_ = ! key.isEmpty() ? key : resolving_.empty() ? QString() : resolving_.back().first;
    }
}

bool SliceConfigDataImpl::IsTextType(const QString& word)
{
    static const QStringList checked = { "float", "int", "bool", "enum", "extruder", "optional_extruder", "[int]" };
    return ! checked.contains(word);
}

bool SliceConfigDataImpl::WithinBounds(const SchemaItem& item, double number, QString& why)
{
    if (owner_ == nullptr
        || (context_->ExtruderIndex != -1 && ! boundsMachineWide_ && owner_->IsExtruderUsed(context_->ExtruderIndex)))
    {
        return WithinBoundsHere(item, number, why);
    }
    // A machine-wide value is printed by every head in use, so it must fit the
    // bounds each of them gives (a 0.8 mm nozzle allows 0.64 mm layers, the
    // machine's default nozzle only 0.32 mm). A head standing idle prints
    // nothing: what it is asked is printed by the heads in use.
    bool checked = false;
    const std::int32_t machineWide = context_->ExtruderIndex;
    for (int extruder = 0; extruder < owner_->GetExtruderCount(); ++extruder)
    {
        if (! owner_->IsExtruderUsed(extruder))
        {
            continue;
        }
        checked = true;
        context_->ExtruderIndex = extruder;
        const bool fits = WithinBoundsHere(item, number, why);
        context_->ExtruderIndex = machineWide;
        if (! fits)
        {
            return false;
        }
    }
    return checked || WithinBoundsHere(item, number, why);
}

bool SliceConfigDataImpl::WithinBoundsHere(const SchemaItem& item, double number, QString& why)
{
    // Most bounds are plain numbers: only a formula goes to the evaluator.
    auto bound = [this](const QString& text, double& value, QString& shown) {
        if (text.isEmpty())
        {
            return false;
        }
        shown = text;
        return LiteralNumber(text, value) || (EvalExpression(text, shown) && LiteralNumber(shown, value));
    };
    double least = 0;
    double greatest = 0;
    QString shown;
    if (bound(item.minimum_value, least, shown) && number < least)
    {
        why = QStringLiteral("is below the least allowed value, %1").arg(shown);
        return false;
    }
    if (bound(item.maximum_value, greatest, shown) && number > greatest)
    {
        why = QStringLiteral("is above the greatest allowed value, %1").arg(shown);
        return false;
    }
    return true;
}

bool SliceConfigDataImpl::CheckResolvedValue(const QString& key, const QString& value)
{
    // Words and numbers that are none are the user's values' concern (checked
    // where they are read) and the engine's (it refuses a number that is none,
    // naming the key); stored profiles keep the words they were made with.
    SchemaItem item;
    Evaluator::ValueType type = Evaluator::ValueTypeNone;
    double number = 0;
    if (! GetSchema(key, item, type))
    {
        return true;
    }
    // A NUL ends the value for some readers and not for others, whatever its type.
    const bool text = IsTextType(item.type);
    if (! text && value.contains(QChar(0)))
    {
        NoteFailure(QStringLiteral("has a value that holds the control character U+0000"), key);
        if (! quiet_)
        {
            qWarning().noquote() << QStringLiteral("The value of %1 cannot be used: it holds the control character U+0000.").arg(key);
        }
        return false;
    }
    // A text from any level (a stored profile, a schema, a placeholder's
    // value) must not carry a control character into the G-code.
    if (text)
    {
        const QString problem = ControlCharacterProblem(item.type, value);
        if (problem.isEmpty())
        {
            return true;
        }
        NoteFailure(QStringLiteral("has a value that %1").arg(problem), key);
        if (! quiet_)
        {
            qWarning().noquote() << QStringLiteral("The value '%1' of %2 cannot be used: it %3.").arg(ShownInLog(value), key, problem);
        }
        return false;
    }
    if ((item.type != QLatin1String("float") && item.type != QLatin1String("int"))
        || (item.minimum_value.isEmpty() && item.maximum_value.isEmpty()) || ! LiteralNumber(value, number))
    {
        return true;
    }
    QString why;
    if (! WithinBounds(item, number, why))
    {
        NoteFailure(QStringLiteral("would be %1, which %2").arg(ShownInLog(value), why));
        if (! quiet_)
        {
            qWarning().noquote() << QStringLiteral("The value '%1' of %2 cannot be used: it %3.").arg(ShownInLog(value, 2000), key, why);
        }
        return false;
    }
    return true;
}

bool SliceConfigDataImpl::CheckUserValue(const QString& key, const SchemaItem& item, QString& value, QString& why, bool bounds)
{
    const QString& type = item.type;
    if (! IsTextType(type))
    {
        // Checked as the engine reads it, and handed on in that form: a
        // pasted no-break space must not reach a reader that stops at it.
        value = value.trimmed();
        // A control character (a NUL, say) inside a number or a word is cut
        // off or stopped at by some readers and not by others.
        for (const QChar c : value)
        {
            if (c.category() == QChar::Other_Control)
            {
                why = QStringLiteral("holds the control character U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
                return false;
            }
        }
    }
    else if (const QString problem = ControlCharacterProblem(type, value); ! problem.isEmpty())
    {
        why = problem;
        return false;
    }
    if (value.isEmpty())
    {
        return true;
    }
    if (type == QLatin1String("float") || type == QLatin1String("int"))
    {
        double number = 0;
        if (! LiteralNumber(value, number))
        {
            // A formula, evaluated as a profile's formulas are.
            // Refused with what went wrong (a division by zero, a name no
            // setting has), not only that no number came out.
            QString result;
            if (! EvalExpression(value, result))
            {
                why = QStringLiteral("is not a number, and as a formula it cannot be worked out: %1").arg(lastEvalError_);
                return false;
            }
            if (! LiteralNumber(result, number))
            {
                why = QStringLiteral("is not a number: as a formula it gives '%1'").arg(ShownInLog(result));
                return false;
            }
            value = result;
        }
        if (type == QLatin1String("int") && number != std::floor(number))
        {
            why = QStringLiteral("is not a whole number");
            return false;
        }
        return ! bounds || WithinBounds(item, number, why);
    }
    if (type == QLatin1String("bool"))
    {
        static const QStringList words = { "True", "False", "true", "false" };
        if (! words.contains(value))
        {
            why = QStringLiteral("is not True or False");
            return false;
        }
        return true;
    }
    if (type == QLatin1String("extruder") || type == QLatin1String("optional_extruder"))
    {
        bool ok = false;
        const int extruder = value.trimmed().toInt(&ok);
        const int count = owner_ != nullptr ? owner_->GetExtruderCount() : 0;
        if (! ok || extruder < -1 || extruder >= count)
        {
            why = QStringLiteral("is not an extruder of this printer (-1 to %1)").arg(count - 1);
            return false;
        }
        // A head the print mode or the composition leaves idle (the copy head
        // of mirror or duplication printing, a second head switched off) is
        // not heated as itself and prints nothing the engine plans for it.
        if (extruder >= 0 && owner_ != nullptr && ! owner_->IsExtruderUsed(extruder))
        {
            why = QStringLiteral("names extruder %1, which the print mode or the chosen heads leave idle").arg(extruder);
            return false;
        }
        value = QString::number(extruder);
        return true;
    }
    if (type == QLatin1String("enum"))
    {
        const QStringList* choices = SettingChoices(key);
        if (choices != nullptr && ! choices->contains(value))
        {
            why = QStringLiteral("is not one of %1").arg(choices->join(QStringLiteral(", ")));
            return false;
        }
        return true;
    }
    if (type == QLatin1String("[int]"))
    {
        const QRegExp list(QStringLiteral("\\[\\s*(-?\\d+\\s*(,\\s*-?\\d+\\s*)*)?\\]"));
        if (! list.exactMatch(value.trimmed()))
        {
            why = QStringLiteral("is not a bracketed list of whole numbers");
            return false;
        }
    }
    return true;
}

bool SliceConfigDataImpl::ResolveFromSchema(const QString& key, const SchemaItem& item, bool useResolve,
                                            QString& value)
{
    QString text;
    const int extruder = context_->ExtruderIndex;
    // Asked machine-wide, a composite profile's value for the head that
    // prints every model is meant, as a user's value for that head is.
    const int common = extruder == -1 ? owner_->GetCommonModelExtruder() : -1;
    if (owner_->GetTemplateValue(key, extruder, text) || (common >= 0 && owner_->GetTemplateValue(key, common, text)))
    {
        // A composite profile holds the user's values as they were set:
        // formulas stay formulas, and its words are checked as the user's are.
        // Its numbers are compared with their bounds where they are asked for
        // (GetValue), as the profile's and the schema's are.
        value = text;
        QString why;
        if (! CheckUserValue(key, item, value, why, false))
        {
            NoteFailure(QStringLiteral("has the value '%1', which %2").arg(ShownInLog(text), why));
            if (! quiet_)
            {
                qWarning().noquote() << QStringLiteral("The value '%1' of %2 cannot be used: it %3.").arg(ShownInLog(text, 2000), key, why);
            }
            return false;
        }
    }
    else if (owner_->GetProfileValue(key, extruder, text))
    {
        // A control character would cut the text short on its way through
        // the evaluator, which then names a piece of it instead of the key.
        if (const QString problem = IsTextType(item.type) ? ControlCharacterProblem(item.type, text) : QString(); ! problem.isEmpty())
        {
            NoteFailure(QStringLiteral("has a value that %1").arg(problem), key);
            if (! quiet_)
            {
                qWarning().noquote() << QStringLiteral("The value '%1' of %2 cannot be used: it %3.").arg(ShownInLog(text, 2000), key, problem);
            }
            return false;
        }
        if (! EvalExpression(text, value))
        {
            return false;
        }
        // A word the engine does not know would be read as its default
        // without a word: a stored profile's words are checked like numbers.
        QString why;
        if ((item.type == QLatin1String("enum") || item.type == QLatin1String("bool"))
            && ! CheckUserValue(key, item, value, why))
        {
            NoteFailure(QStringLiteral("has the value '%1', which %2").arg(ShownInLog(value), why));
            if (! quiet_)
            {
                qWarning().noquote() << QStringLiteral("The value '%1' of %2 cannot be used: it %3.").arg(ShownInLog(value, 2000), key, why);
            }
            return false;
        }
    }
    else if (useResolve && ! item.resolve.isEmpty())
    {
        if (! EvalExpression(item.resolve, value))
        {
            return false;
        }
    }
    else if (! item.value.isEmpty())
    {
        if (! EvalExpression(item.value, value))
        {
            return false;
        }
    }
    else
    {
        value = item.default_value.isNull() ? QString(QLatin1String("")) : item.default_value;
    }
    if (value == QLatin1String("-1"))
    {
        if (item.type == QLatin1String("optional_extruder"))
        {
            value = QString::number(contextExtruder_);
        }
        else if (item.type == QLatin1String("extruder"))
        {
            value = QString::number(slaveExtruder_ != -1 ? slaveExtruder_ : contextExtruder_);
        }
    }
    return true;
}

bool SliceConfigDataImpl::ResolveText(const QString& key, QString& value)
{
    Evaluator::ValueType type = Evaluator::ValueTypeNone;
    return ResolveValue(key, false, type, value);
}

bool SliceConfigDataImpl::ResolveBaseValue(const QString& key, QString& value)
{
    Evaluator::ValueType type = Evaluator::ValueTypeNone;
    SchemaItem item;
    if (! GetSchema(key, item, type) || ! EnterKey(key))
    {
        return false;
    }
    const bool resolved = ResolveFromSchema(key, item, false, value);
    resolving_.pop_back();
    return resolved;
}

bool SliceConfigDataImpl::EvalExpression(const QString& expression, QString& value)
{
    const QByteArray text = expression.toUtf8();
    // The evaluator takes the expression as a C string: a NUL would cut it.
    if (std::memchr(text.constData(), 0, static_cast<size_t>(text.size())) != nullptr)
    {
        lastEvalError_ = QStringLiteral("the formula holds a NUL character");
        NoteFailure(QStringLiteral("cannot be worked out: %1").arg(lastEvalError_));
        if (! quiet_)
        {
            qDebug() << "Kyt::SliceConfigDataImpl::EvalExpression" << "a NUL in" << ShownInLog(expression);
        }
        return false;
    }
    char* result = nullptr;
    char* error = nullptr;
    functionFailure_.clear();
    const int code = Eval(this, text.constData(), &result, &error);
    if (code == 0 && result != nullptr)
    {
        value = QString::fromUtf8(result);
        return true;
    }
    const QString errorText = error != nullptr ? QString::fromUtf8(error) : QString();
    // The last line of the error names what went wrong (a division by zero, a name not defined).
    const QStringList errorLines = errorText.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lastEvalError_ = ! functionFailure_.isEmpty() ? functionFailure_
                   : errorLines.isEmpty()         ? QStringLiteral("the formula fails")
                                                  : errorLines.last().trimmed().left(kMaxLoggedError);
    NoteFailure(QStringLiteral("cannot be worked out: %1").arg(lastEvalError_));
    if (quiet_)
    {
        return false;
    }
    qDebug() << "Kyt::SliceConfigDataImpl::EvalExpression" << __LINE__ << "Value Deduction failed";
    // A profile may hold a very long expression; the start of it names it well enough.
    qDebug() << "Kyt::SliceConfigDataImpl::EvalExpression" << __LINE__ << "expression" << ShownInLog(expression);
    qDebug() << "Kyt::SliceConfigDataImpl::EvalExpression" << __LINE__ << "error info:"
             << ShownInLog(errorText, kMaxLoggedError);
    return false;
}

bool SliceConfigDataImpl::ExpandPlaceholders(QString& text)
{
    // Within one expansion a name always has the same value: it is resolved
    // and expanded once, however often it is named.
    QStringList chain;
    std::map<QString, QString> expanded;
    qint64 work = 0;
    return ExpandText(text, chain, expanded, work);
}

bool SliceConfigDataImpl::ExpandText(QString& text, QStringList& chain, std::map<QString, QString>& expanded,
                                     qint64& work)
{
    QRegExp placeholder(QStringLiteral("\\{(\\w*)\\}"));
    auto spent = [&work](qint64 units) {
        work += units;
        if (work <= kMaxPlaceholderWork)
        {
            return false;
        }
        qCritical() << "Kyt::SliceConfigDataImpl::ExpandPlaceholders" << "placeholders need more than"
                    << kMaxPlaceholderWork << "characters of work; the text is not expanded";
        return true;
    };
    for (int round = 0;; ++round)
    {
        if (spent(text.size()))
        {
            return false;
        }
        if (placeholder.indexIn(text, 0) < 0)
        {
            return true;
        }
        if (round == kMaxPlaceholderRounds)
        {
            qCritical() << "Kyt::SliceConfigDataImpl::ExpandPlaceholders" << "placeholders do not come to an end at"
                        << ShownInLog(placeholder.cap(0));
            return false;
        }
        QString result;
        int from = 0;
        for (int at = placeholder.indexIn(text, 0); at >= 0; at = placeholder.indexIn(text, from))
        {
            result += text.midRef(from, at - from);
            from = at + placeholder.matchedLength();
            const QString name = placeholder.cap(1);
            if (spent(kPlaceholderWork))
            {
                text = result + text.midRef(at);
                return false;
            }
            // "{}" names no setting and stands for nothing.
            if (name.isEmpty())
            {
                continue;
            }
            auto known = expanded.find(name);
            if (known == expanded.end())
            {
                if (chain.contains(name))
                {
                    NoteFailure(QStringLiteral("leads back to itself through its placeholders: ")
                                    + (chain + QStringList{ name }).join(QStringLiteral(" -> ")).left(1000),
                                name);
                    qCritical() << "Kyt::SliceConfigDataImpl::ExpandPlaceholders" << "the placeholder"
                                << ShownInLog(QLatin1Char('{') + name + QLatin1Char('}')) << "leads back to itself:"
                                << ShownInLog((chain + QStringList{ name }).join(QStringLiteral(" -> ")), 1000);
                    text = result + text.midRef(at);
                    return false;
                }
                if (chain.size() >= kMaxPlaceholderDepth)
                {
                    qCritical() << "Kyt::SliceConfigDataImpl::ExpandPlaceholders" << "placeholders stand in values"
                                << "deeper than" << kMaxPlaceholderDepth << "levels at"
                                << ShownInLog(QLatin1Char('{') + name + QLatin1Char('}'));
                    text = result + text.midRef(at);
                    return false;
                }
                QString value;
                if (! ResolveText(name, value))
                {
                    text = result + text.midRef(at);
                    return false;
                }
                chain.push_back(name);
                const bool ok = ExpandText(value, chain, expanded, work);
                chain.pop_back();
                if (! ok)
                {
                    text = result + text.midRef(at);
                    return false;
                }
                known = expanded.emplace(name, value).first;
            }
            if (result.size() + known->second.size() > kMaxExpandedLength)
            {
                qCritical() << "Kyt::SliceConfigDataImpl::ExpandPlaceholders" << "the placeholder"
                            << ShownInLog(QLatin1Char('{') + name + QLatin1Char('}'))
                            << "makes the text longer than" << kMaxExpandedLength << "characters";
                text = result + text.midRef(at);
                return false;
            }
            result += known->second;
        }
        result += text.midRef(from);
        if (spent(result.size()))
        {
            return false;
        }
        if (result.size() > kMaxExpandedLength)
        {
            qCritical() << "Kyt::SliceConfigDataImpl::ExpandPlaceholders" << "the text grows longer than"
                        << kMaxExpandedLength << "characters";
            return false;
        }
        text = result;
    }
}

const char* SliceConfigDataImpl::GetValue(const char* key, int* type)
{
    if (key == nullptr)
    {
        return nullptr;
    }
    const QString name = QString::fromUtf8(key);
    Evaluator::ValueType code = Evaluator::ValueTypeNone;
    QString value;
    if (! ResolveValue(name, false, code, value))
    {
        return nullptr;
    }
    if (owner_ != nullptr)
    {
        owner_->RecordKey(name);
    }
    buffer_ = value.toUtf8().toStdString();
    // Handed to the evaluator as a C string, which a NUL would cut short.
    if (buffer_.find('\0') != std::string::npos)
    {
        NoteFailure(QStringLiteral("has a value that holds a NUL character"), name);
        return nullptr;
    }
    if (code == Evaluator::ValueTypeNone)
    {
        qDebug() << "Kyt::SliceConfigDataImpl::GetValue" << "value of unknown type:" << ShownInLog(name);
    }
    if (type != nullptr)
    {
        *type = code;
    }
    return buffer_.c_str();
}

const char* SliceConfigDataImpl::CustomFunction(const char* name, const char* argument, int* type)
{
    if (name == nullptr)
    {
        return nullptr;
    }
    const auto function = functions_.find(name);
    if (function == functions_.end())
    {
        return nullptr;
    }
    // The answer is built apart: the function's own look-ups go through
    // GetValue, which writes the shared buffer.
    Evaluator::ValueType code = Evaluator::ValueTypeNone;
    std::string result;
    const std::string text = argument != nullptr ? argument : "";
    if (! function->second(text, code, result) || result.find('\0') != std::string::npos)
    {
        return nullptr;
    }
    if (code == Evaluator::ValueTypeNone)
    {
        qDebug() << "Kyt::SliceConfigDataImpl::CustomFunction" << "value of unknown type for"
                 << ShownInLog(QString::fromStdString(text));
    }
    buffer_ = std::move(result);
    if (type != nullptr)
    {
        *type = code;
    }
    return buffer_.c_str();
}

} // namespace Kyt
