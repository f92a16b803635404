// Slice configuration, value queries: the final value of a key, and the
// richer record for display with its base value, bounds, type and unit.
#include "slice_config_impl.h"

#include <vector>

#include <QDebug>
#include <QRegExp>

namespace Kyt
{

namespace
{

// Works out what a setting finally holds, either as the plain value or as a record for display.
// Both queries first point the shared bridge_ at a context, since resolving, checking and
// evaluating bounds all go through it. The plain query also expands placeholders and checks the
// result, while the display query only resolves. It then brings the number-like texts of value and
// base to one form, so that they can be compared, and adds type, unit and bounds from the merged
// schema item.
bool IsNumberText(const QString& text)
{
    if (text.isEmpty())
    {
        return false;
    }
    const QString trimmed = text.trimmed();
    QRegExp number(QStringLiteral("[+-]*\\d+\\.?\\d*[Ee]*[+-]*\\d+"));
    if (number.exactMatch(trimmed))
    {
        return true;
    }
    QRegExp digits(QStringLiteral("^[-\\+]?[.\\d]*$"));
    return digits.exactMatch(trimmed);
}

// Only a text with exactly one point loses zeros, so "100" stays whole. "0.2000" becomes "0.2",
// and "10.0000" first becomes "10." and then "10".
QString TrimZeros(const QString& text)
{
    if (text.count(QLatin1Char('.')) != 1)
    {
        return text;
    }
    QString trimmed = text;
    while (trimmed.endsWith(QLatin1Char('0')))
    {
        trimmed.chop(1);
    }
    if (trimmed.endsWith(QLatin1Char('.')))
    {
        trimmed.chop(1);
    }
    return trimmed;
}

// Rewrites a number with at most four decimals, so "0.123456" becomes "0.1235"; other text is left
// alone. A rounding residue such as "2.7e-17" becomes "0".
void Normalise(QString& text)
{
    if (text.endsWith(QLatin1String("e-17")))
    {
        const double number = text.toDouble();
        if (number > -1e-16 && number < 1e-16)
        {
            text = QStringLiteral("0");
        }
    }
    if (IsNumberText(text))
    {
        text = TrimZeros(QString::number(text.trimmed().toDouble(), 'f', 4));
    }
}

} // namespace

bool SliceConfigImpl::GetValue(const QString& key, const SliceContext& context, QString& value)
{
    bridge_.SetContext(this, context);
    // The steps run in this order and stop at the first that fails, so value may already have been
    // written when the result is false.
    if (bridge_.ResolveText(key, value) && bridge_.ExpandPlaceholders(value) && bridge_.CheckResolvedValue(key, value))
    {
        return true;
    }
    // The caller (the engine's host, say) hears only "no value": this line
    // says which setting failed first and why, a formula's error included.
    if (! bridge_.Quiet() && ! bridge_.LastFailure().isEmpty())
    {
        const QString& failed = bridge_.FailedKey();
        qWarning().noquote() << QStringLiteral("The setting %1 has no value: %2 %3.")
                                    .arg(ShownInLog(key), failed.isEmpty() || failed == key ? QStringLiteral("it") : ShownInLog(failed),
                                         ShownInLog(bridge_.LastFailure(), 2000));
    }
    return false;
}

bool SliceConfigImpl::GetValueInfo(const QString& key, const SliceContext& context, ValueInfo& info)
{
    bridge_.SetContext(this, context);
    if (! bridge_.ResolveText(key, info.Value))
    {
        return false;
    }
    // Without a base value the value stands in for it, and the setting counts as unchanged.
    if (! bridge_.ResolveBaseValue(key, info.BaseValue))
    {
        info.BaseValue = info.Value;
    }
    for (int pass = 0; pass < 2; ++pass)
    {
        Normalise(info.BaseValue);
        Normalise(info.Value);
    }
    // Compared only after both were normalised: "0.20" against "0.2" is no change.
    info.Changed = info.Value != info.BaseValue;
    SchemaItem item;
    // A key without a schema item still succeeds; type, unit and bounds then keep what the caller
    // passed in.
    if (GetSchemaItem(key, context.ExtruderIndex, item))
    {
        info.Type = item.type;
        info.Unit = item.unit;
        if (item.type == QLatin1String("float") || item.type == QLatin1String("int"))
        {
            // A machine-wide value must fit every head in use (SetValue checks
            // it so): the bounds shown are the narrowest of theirs.
            std::vector<SliceContext> heads;
            for (int extruder = 0; context.ExtruderIndex == -1 && extruder < GetExtruderCount(); ++extruder)
            {
                if (IsExtruderUsed(extruder))
                {
                    SliceContext head = context;
                    head.ExtruderIndex = extruder;
                    heads.push_back(head);
                }
            }
            // Reached empty when one extruder was asked for, or when none is in use: the context
            // given is then the only one evaluated.
            if (heads.empty())
            {
                heads.push_back(context);
            }
            bool haveLeast = false;
            bool haveGreatest = false;
            double least = 0;
            double greatest = 0;
            for (const SliceContext& head : heads)
            {
                // A bound is an expression that can differ by head, so the context must be set
                // before each evaluation. The bridge is left at the last head.
                bridge_.SetContext(this, head);
                QString bound;
                bool ok = false;
                if (! item.minimum_value.isEmpty() && bridge_.EvalExpression(item.minimum_value, bound))
                {
                    const double number = bound.toDouble(&ok);
                    // The highest minimum wins: 0.1 and 0.2 give 0.2. A bound that is not a number
                    // is taken as text and leaves haveLeast false, so the next head's bound
                    // replaces it.
                    if (! haveLeast || ! ok || number > least)
                    {
                        info.MinimumValue = bound;
                        least = number;
                        haveLeast = ok;
                    }
                }
                if (! item.maximum_value.isEmpty() && bridge_.EvalExpression(item.maximum_value, bound))
                {
                    const double number = bound.toDouble(&ok);
                    // The mirror case, where the lowest maximum wins: 280 and 260 give 260.
                    if (! haveGreatest || ! ok || number < greatest)
                    {
                        info.MaximumValue = bound;
                        greatest = number;
                        haveGreatest = ok;
                    }
                }
            }
        }
    }
    return true;
}

} // namespace Kyt
