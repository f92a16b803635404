#include <widgetry/ui_helper.h>
#include <widgetry/widgetry.h>

#include "view_call_out.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMetaType>
#include <QThread>

namespace Kyt {

std::shared_ptr<KytView> UIHelper::CreateKytViewByName(const QString& name)
{
    const int typeId = QMetaType::type(name.toLatin1().constData());
    if (typeId == QMetaType::UnknownType)
        return nullptr;
    const Widgetry::ViewCast cast = Widgetry::ViewCastOf(typeId);
    if (!cast)
        return nullptr;
    KytView* view = cast(QMetaType::create(typeId));
    if (!view)
        return nullptr;
    // A parent widget or an item view that is deleted first deletes the view
    // with it; the last owner must not delete it a second time. The flag is
    // set by the first connection to destroyed, so it is set before anyone
    // that follows the view's end (its container) lets go of it. (A QPointer
    // would still answer the view while destroyed is being emitted.)
    const auto destroyed = std::make_shared<bool>(false);
    QObject::connect(view, &QObject::destroyed, [destroyed] { *destroyed = true; });
    return std::shared_ptr<KytView>(view, [destroyed](KytView* object) {
        if (*destroyed)
            return;
        // Let go of from the notification of the user's own edit: the control
        // that reported it is still on the stack (ViewCallOut).
        if (ViewCallOut::Active() && QCoreApplication::instance() && object->thread() == QThread::currentThread()) {
            object->deleteLater();
            return;
        }
        delete object;
    });
}

bool UIHelper::GetUiInfoByKey(const QJsonObject& library, const QString& key, QJsonObject& out)
{
    const auto it = library.constFind(key);
    if (it == library.constEnd())
        return false;
    out = it.value().toObject();
    return true;
}

namespace {

// Only regular files (and resources) are read: a device or a pipe named by a
// descriptor would be read without end.
bool readRegularFile(const QString& path, QByteArray& bytes)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    return true;
}

} // namespace

bool UIHelper::LoadUiInfoFromFile(const QString& path, QJsonObject& out)
{
    QString relative = path;
    relative.remove(QLatin1Char(':'));
    const QString local = QCoreApplication::applicationDirPath() + relative;
    QByteArray bytes;
    if (!readRegularFile(local, bytes) && !readRegularFile(path, bytes))
        return false;
    out = QJsonDocument::fromJson(bytes).object();
    return true;
}

} // namespace Kyt
