// Slice configuration, value queries: the final value of a key, and the
// richer record for display with its base value, bounds, type and unit.
#include "slice_config_impl.h"

#include <QRegExp>

namespace Kyt
{

namespace
{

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
    if (! bridge_.ResolveText(key, value))
    {
        return false;
    }
    return bridge_.ExpandPlaceholders(value) && bridge_.CheckResolvedValue(key, value);
}

bool SliceConfigImpl::GetValueInfo(const QString& key, const SliceContext& context, ValueInfo& info)
{
    bridge_.SetContext(this, context);
    if (! bridge_.ResolveText(key, info.Value))
    {
        return false;
    }
    if (! bridge_.ResolveBaseValue(key, info.BaseValue))
    {
        info.BaseValue = info.Value;
    }
    for (int pass = 0; pass < 2; ++pass)
    {
        Normalise(info.BaseValue);
        Normalise(info.Value);
    }
    info.Changed = info.Value != info.BaseValue;
    SchemaItem item;
    if (GetSchemaItem(key, context.ExtruderIndex, item))
    {
        info.Type = item.type;
        info.Unit = item.unit;
        if (item.type == QLatin1String("float") || item.type == QLatin1String("int"))
        {
            QString bound;
            if (! item.minimum_value.isEmpty() && bridge_.EvalExpression(item.minimum_value, bound))
            {
                info.MinimumValue = bound;
            }
            if (! item.maximum_value.isEmpty() && bridge_.EvalExpression(item.maximum_value, bound))
            {
                info.MaximumValue = bound;
            }
        }
    }
    return true;
}

} // namespace Kyt
