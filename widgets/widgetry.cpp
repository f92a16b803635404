/*
 * Keeps a process-wide table that maps a view class's meta-type id to the function that reaches
 * the view in a created object, and applies the application's style sheet. Init registers the view
 * classes by name; entries go into the table through RegisterViewType and come out through
 * ViewCastOf. An id has to be registered before it is looked up, otherwise the lookup yields null.
 */
#include <widgetry/widgetry.h>

#include <widgetry/kyt_bool_button.h>
#include <widgetry/kyt_check_box.h>
#include <widgetry/kyt_color_button.h>
#include <widgetry/kyt_combo.h>
#include <widgetry/kyt_common_control.h>
#include <widgetry/kyt_input.h>
#include <widgetry/kyt_int_button.h>
#include <widgetry/kyt_label.h>
#include <widgetry/kyt_switch_button.h>
#include <widgetry/kyt_data_label.h>
#include <widgetry/kyt_grid_view.h>
#include <widgetry/kyt_list_widget.h>
#include <widgetry/kyt_nephogram_widget.h>
#include <widgetry/kyt_panel_widget.h>
#include <widgetry/kyt_scroll_area.h>
#include <widgetry/kyt_stacked_widget.h>
#include <widgetry/kyt_tree_widget.h>

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QReadWriteLock>

namespace {

// Meta-type ids of the view classes and how to reach the view in an object
// that QMetaType::create made. Written at registration, read at creation.
struct ViewTypes {
    // Guards casts: lookups may run side by side, while an insert needs the table to itself.
    QReadWriteLock lock;
    QHash<int, Widgetry::ViewCast> casts;
};

ViewTypes& viewTypes()
{
    // Built on the first call, so registration works even during static initialisation, and
    // concurrent first calls still construct it once.
    static ViewTypes types;
    return types;
}

} // namespace

Widgetry::Widgetry() = default;
Widgetry::Widgetry(const Widgetry&) = default;
Widgetry& Widgetry::operator=(const Widgetry&) = default;

void Widgetry::Init()
{
    RegisterView<Kyt::KytCommonControl>("KytCommonControl");
    RegisterView<Kyt::KytGridView>("KytGridView");
    RegisterView<Kyt::KytStackedWidget>("KytStackedWidget");
    RegisterView<Kyt::KytViewImpl>("KytViewImpl");
    RegisterView<Kyt::KytInput>("KytInput");
    RegisterView<Kyt::KytLabel>("KytLabel");
    RegisterView<Kyt::KytIntButton>("KytIntButton");
    RegisterView<Kyt::KytBoolButton>("KytBoolButton");
    RegisterView<Kyt::KytCombo>("KytCombo");
    RegisterView<Kyt::KytColorButton>("KytColorButton");
    RegisterView<Kyt::KytCheckBox>("KytCheckBox");
    RegisterView<Kyt::KytSwitchButton>("KytSwitchButton");
    RegisterView<Kyt::KytTreeWidget>("KytTreeWidget");
    RegisterView<Kyt::KytListWidget>("KytListWidget");
    RegisterView<Kyt::KytNephogramWidget>("KytNephogramWidget");
    RegisterView<Kyt::KytDataLabel>("KytDataLabel");
    RegisterView<Kyt::KytPanelWidget>("KytPanelWidget");
    RegisterView<Kyt::KytScrollArea>("KytScrollArea");
    // The tree's selection travels in signals, also queued ones.
    qRegisterMetaType<std::set<QVariant>>();
}

void Widgetry::loadStyleSheet()
{
    QFile file(QStringLiteral(":/Widgetry/qss/StyleSheet.qss"));
    QString text;
    // If the resource can't be opened, text stays empty and the call below clears any
    // application-wide sheet set earlier.
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    // Null until the QApplication exists; a call before that has no effect.
    if (qApp)
        qApp->setStyleSheet(text);
}

void Widgetry::RegisterViewType(int typeId, ViewCast cast)
{
    ViewTypes& types = viewTypes();
    QWriteLocker locker(&types.lock);
    // Registering the same id again replaces its cast rather than adding a second entry.
    types.casts.insert(typeId, cast);
}

Widgetry::ViewCast Widgetry::ViewCastOf(int typeId)
{
    ViewTypes& types = viewTypes();
    QReadLocker locker(&types.lock);
    // Callers must check for null, the result for an unregistered id. The pointer is copied out,
    // so it stays usable after the lock is released.
    return types.casts.value(typeId, nullptr);
}
