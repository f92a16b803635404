// The expression functions that setting expressions call through the
// evaluator's custom_function: values of other extruders, material names and
// the initial extruder. Arguments are JSON objects with members "1", "2".
#include "slice_config_data_impl.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include "slice_config_impl.h"

namespace Kyt
{

namespace
{

//! The argument object; false when the text is not JSON (a document that is
//! not an object counts as an object without members).
bool ParseArgument(const std::string& argument, QJsonObject& object)
{
    QJsonParseError error;
    // fromJson takes bytes, so the UTF-8 text goes through a QByteArray. Text that cannot be
    // parsed gives an empty document, and only the error object tells that apart from valid JSON
    // with nothing useful in it.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(argument), &error);
    if (error.error != QJsonParseError::NoError)
    {
        return false;
    }
    // An array such as [1] becomes an object without members here and still returns true, so
    // callers have to check for the members they need.
    object = document.object();
    return true;
}

//! Puts the context's extruder back on every way out.
class ExtruderScope
{
public:
    // The index is copied when the scope is built, so the scope must be declared before
    // ExtruderIndex is assigned; declared later, it would put back the new value instead of the
    // caller's.
    explicit ExtruderScope(SliceContext& context) : context_(context), saved_(context.ExtruderIndex) {}
    ~ExtruderScope() { context_.ExtruderIndex = saved_; }
    ExtruderScope(const ExtruderScope&) = delete;
    ExtruderScope& operator=(const ExtruderScope&) = delete;

private:
    // Held by reference: the context must outlive the scope, and the destructor writes into the
    // same object that the functions changed.
    SliceContext& context_;
    std::int32_t saved_;
};

} // namespace

// Looks the name up among the conditions GetInfo fills in for the "Quality" entry of the given
// extruder. GetInfo's own result is dropped, so an extruder without a MaterialName condition
// simply gives an empty string. There is no null check on owner_ here: callers must have made it
// first.
QString SliceConfigDataImpl::MaterialName(int extruder)
{
    ConfigContext info;
    owner_->GetInfo(QStringLiteral("Quality"), extruder, info);
    const auto found = info.Conditions.find(QStringLiteral("MaterialName"));
    return found == info.Conditions.end() ? QString() : found->second;
}

// Works out the setting named by member "2" as the extruder in member "1" sees it. With {"1": 1,
// "2": "speed_travel"} the context is switched to extruder 1, speed_travel is resolved there, and
// the previous index returns when the scope ends. A missing member fails the call before anything
// is recorded.
bool SliceConfigDataImpl::ExtruderValue(const std::string& argument, Evaluator::ValueType& type, std::string& result)
{
    QJsonObject object;
    if (owner_ == nullptr || ! ParseArgument(argument, object) || ! object.contains(QStringLiteral("1"))
        || ! object.contains(QStringLiteral("2")))
    {
        return false;
    }
    // toInt gives 0 for a member that is not a whole JSON number, quoted digits included, so such
    // an argument selects extruder 0.
    const int extruder = object.value(QStringLiteral("1")).toInt();
    const QString key = object.value(QStringLiteral("2")).toString();
    // Recorded before the range check, so the key is noted even when the extruder is refused
    // below.
    owner_->RecordKey(key);
    // A head the printer lacks has no values of its own: the schema's default
    // would answer for it, a value no head prints with. -1 is the machine.
    if (extruder < -1 || extruder >= owner_->GetExtruderCount())
    {
        const int count = owner_->GetExtruderCount();
        // The first arg fills both places marked %1. Asking for extruder 2 of a printer with two
        // ends in "asks for extruder 2, which this printer does not have (its extruders are 0 to
        // 1)". The text is kept in functionFailure_ as well as being passed to NoteFailure.
        functionFailure_ = QStringLiteral("extruderValue(%1, '%2') asks for extruder %1, which this printer does not have (%3)")
                               .arg(extruder)
                               .arg(key)
                               .arg(count == 1 ? QStringLiteral("its only extruder is 0") : QStringLiteral("its extruders are 0 to %1").arg(count - 1));
        NoteFailure(QStringLiteral("cannot be worked out: %1").arg(functionFailure_));
        return false;
    }
    ExtruderScope scope(*context_);
    context_->ExtruderIndex = extruder;
    QString value;
    const bool resolved = ResolveValue(key, false, type, value);
    // Written even when the key did not resolve, so the returned flag, not the text, says whether
    // there is a value.
    result = value.toUtf8().toStdString();
    return resolved;
}

// Resolves one key for each used extruder in turn and joins the texts into a list. If extruders 0
// and 2 of three are in use and give 50 and 60, the result is "[50,60]": a position in the list is
// therefore not an extruder number. With no extruder in use the list is "[]".
bool SliceConfigDataImpl::ExtruderValues(const std::string& argument, Evaluator::ValueType& type, std::string& result)
{
    QJsonObject object;
    if (owner_ == nullptr || ! ParseArgument(argument, object) || ! object.contains(QStringLiteral("1")))
    {
        return false;
    }
    const QString key = object.value(QStringLiteral("1")).toString();
    owner_->RecordKey(key);
    // One scope covers the whole loop: the index changes on each pass, and the caller's index
    // returns both after the last one and on the early return.
    ExtruderScope scope(*context_);
    QString list = QStringLiteral("[");
    bool first = true;
    for (int extruder = 0; extruder < owner_->GetExtruderCount(); ++extruder)
    {
        if (! owner_->IsExtruderUsed(extruder))
        {
            continue;
        }
        context_->ExtruderIndex = extruder;
        QString value;
        Evaluator::ValueType ignored = Evaluator::ValueTypeNone;
        if (! ResolveValue(key, false, ignored, value))
        {
            // One extruder without a value fails the whole list; type and result are still as the
            // caller passed them, since both are set only after the loop.
            return false;
        }
        if (! first)
        {
            list += QLatin1Char(',');
        }
        list += value;
        first = false;
    }
    list += QLatin1Char(']');
    type = Evaluator::ValueTypeIntList;
    result = list.toUtf8().toStdString();
    return true;
}

// Resolves the key for the extruder the context already has, so no scope is needed. It is the one
// function here that passes true as ResolveValue's second argument; the others pass false.
bool SliceConfigDataImpl::ResolveOrValue(const std::string& argument, Evaluator::ValueType& type, std::string& result)
{
    QJsonObject object;
    if (owner_ == nullptr || ! ParseArgument(argument, object) || ! object.contains(QStringLiteral("1")))
    {
        return false;
    }
    const QString key = object.value(QStringLiteral("1")).toString();
    owner_->RecordKey(key);
    QString value;
    const bool resolved = ResolveValue(key, true, type, value);
    result = value.toUtf8().toStdString();
    return resolved;
}

// Ignores its arguments, logs a critical message and fails, leaving type and result untouched.
bool SliceConfigDataImpl::GetUsedExtruders(const std::string&, Evaluator::ValueType&, std::string&)
{
    qCritical() << "getUsedExtruders shouldn't be used\n";
    return false;
}

bool SliceConfigDataImpl::GetExtruderMaterialName(const std::string&, Evaluator::ValueType& type, std::string& result)
{
    if (owner_ == nullptr)
    {
        return false;
    }
    ConfigContext info;
    // Unlike MaterialName, this keeps GetInfo's result and returns it, so a failed lookup is
    // reported as a failure even though type and result have been filled in.
    const bool found = owner_->GetInfo(QStringLiteral("Quality"), context_->ExtruderIndex, info);
    const auto name = info.Conditions.find(QStringLiteral("MaterialName"));
    result = name == info.Conditions.end() ? std::string() : name->second.toUtf8().toStdString();
    type = Evaluator::ValueTypeString;
    return found;
}

// Goes in two steps: it resolves the setting that holds an extruder number, then asks MaterialName
// for that extruder. A value of "1" gives the material name of extruder 1.
bool SliceConfigDataImpl::GetSupportInterfaceExtruderMaterialName(const std::string&, Evaluator::ValueType& type,
                                                                  std::string& result)
{
    if (owner_ == nullptr)
    {
        return false;
    }
    const QString key = QStringLiteral("support_interface_extruder_nr");
    owner_->RecordKey(key);
    QString value;
    Evaluator::ValueType ignored = Evaluator::ValueTypeNone;
    if (! ResolveValue(key, false, ignored, value))
    {
        return false;
    }
    bool ok = false;
    const int extruder = value.toInt(&ok);
    // Text that is not a whole number falls back to extruder 0 rather than failing the call.
    result = MaterialName(ok ? extruder : 0).toUtf8().toStdString();
    type = Evaluator::ValueTypeString;
    return true;
}

bool SliceConfigDataImpl::GetSingleExtruderMaterialName(const std::string& argument, Evaluator::ValueType& type,
                                                        std::string& result)
{
    QJsonObject object;
    if (owner_ == nullptr || ! ParseArgument(argument, object) || ! object.contains(QStringLiteral("1")))
    {
        return false;
    }
    // An extruder without a material name gives an empty string, and the call still counts as a
    // success.
    result = MaterialName(object.value(QStringLiteral("1")).toInt()).toUtf8().toStdString();
    type = Evaluator::ValueTypeString;
    return true;
}

// Answers in one of three ways, tried in order: contextExtruder_ while slaveExtruder_ is -1, 0
// when the adhesion type is "none", and otherwise the value of adhesion_extruder_nr. The settings
// are consulted only once slaveExtruder_ is something other than -1.
bool SliceConfigDataImpl::GetInitialExtruderIndex(const std::string&, Evaluator::ValueType& type, std::string& result)
{
    if (owner_ == nullptr)
    {
        return false;
    }
    type = Evaluator::ValueTypeInt;
    if (slaveExtruder_ == -1)
    {
        result = std::to_string(contextExtruder_);
        return true;
    }
    // Both keys are recorded before either is resolved, so adhesion_extruder_nr is noted even when
    // the adhesion type is "none" and its value is never asked for.
    owner_->RecordKey(QStringLiteral("adhesion_type"));
    owner_->RecordKey(QStringLiteral("adhesion_extruder_nr"));
    QString adhesion;
    Evaluator::ValueType ignored = Evaluator::ValueTypeNone;
    if (! ResolveValue(QStringLiteral("adhesion_type"), false, ignored, adhesion))
    {
        return false;
    }
    if (adhesion == QLatin1String("none"))
    {
        result = "0";
        return true;
    }
    QString extruder;
    if (! ResolveValue(QStringLiteral("adhesion_extruder_nr"), false, ignored, extruder))
    {
        return false;
    }
    type = Evaluator::ValueTypeInt;
    result = extruder.toUtf8().toStdString();
    return true;
}

// Turns a call that names only an extruder into an ExtruderValue call for a fixed key: {"1": 1}
// becomes {"1": 1, "2": "max_interval_extrusion_value"}. The range check, the failure message and
// the switch of extruder are then ExtruderValue's.
bool SliceConfigDataImpl::ExtruderValueOfKey(const std::string& argument, const char* key, Evaluator::ValueType& type,
                                             std::string& result)
{
    QJsonObject object;
    if (owner_ == nullptr || ! ParseArgument(argument, object))
    {
        return false;
    }
    // ExtruderValue records the key too, but only after finding member "1"; recording it here
    // notes the key even when that member is missing.
    owner_->RecordKey(QString::fromLatin1(key));
    // insert replaces a member "2" the expression may have passed, so the fixed key wins.
    object.insert(QStringLiteral("2"), QString::fromLatin1(key));
    return ExtruderValue(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), type, result);
}

bool SliceConfigDataImpl::GetExtruderMaterialIsEnableIntervalCleanup(const std::string& argument,
                                                                     Evaluator::ValueType& type, std::string& result)
{
    if (! ExtruderValueOfKey(argument, "enable_extruder_interval_cleanup", type, result))
    {
        return false;
    }
    // Only the exact words "yes" and "no" are rewritten, to "True" and "False"; other text passes
    // through unchanged, and the type stays as ExtruderValue left it.
    if (result == "yes")
    {
        result = "True";
    }
    else if (result == "no")
    {
        result = "False";
    }
    return true;
}

bool SliceConfigDataImpl::GetExtruderMaterialMaximalIntervalExtrusionValue(const std::string& argument,
                                                                           Evaluator::ValueType& type,
                                                                           std::string& result)
{
    return ExtruderValueOfKey(argument, "max_interval_extrusion_value", type, result);
}

} // namespace Kyt
