#include "value_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <charconv>
#include <cmath>
#include <limits>

namespace Kyt {

QString shownText(const QVariant& value)
{
    // 8-bit numbers as numbers: QVariant spells them as the character of
    // their code.
    switch (value.userType()) {
    case QMetaType::SChar:
        return QString::number(value.value<qint8>());
    case QMetaType::UChar:
        return QString::number(value.value<quint8>());
    case QMetaType::Char:
        return QString::number(int(value.value<char>()));
    case QMetaType::QJsonValue: {
        // What a combo writes: QVariant spells only a text of it, a number
        // or a bool as nothing.
        const QJsonValue json = value.toJsonValue();
        if (json.isDouble())
            return shownText(QVariant(json.toDouble()));
        if (json.isBool())
            return QLatin1String(json.toBool() ? "true" : "false");
        if (json.isArray())
            return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
        if (json.isObject())
            return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
        return json.toString();
    }
    default:
        break;
    }
    if (value.userType() != QMetaType::Float)
        return value.toString();
    const float f = value.value<float>();
    if (!std::isfinite(f))
        return value.toString();
    // The largest float's shortest spelling, 3.4028235e+38, lies above it,
    // and a float conversion from text refuses anything above: the field
    // would show a number that cannot be typed back. The shortest spelling
    // below it names it as well.
    if (std::fabs(f) == std::numeric_limits<float>::max())
        return QLatin1String(f < 0 ? "-3.4028234e+38" : "3.4028234e+38");
    // Spelt as a double is (Qt's 'g'), with the fewest digits that read back
    // as f; nine name every float. Read back as a float directly, without
    // the locale.
    QString text;
    for (int digits = 1; digits <= 9; ++digits) {
        text = QString::number(static_cast<double>(f), 'g', digits);
        const QByteArray bytes = text.toLatin1();
        float back = 0.0f;
        const auto read = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), back);
        if (read.ec == std::errc() && read.ptr == bytes.constData() + bytes.size() && back == f)
            break;
    }
    return text;
}

} // namespace Kyt
