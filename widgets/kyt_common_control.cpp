#include <widgetry/kyt_common_control.h>

#include "icon_font.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace Kyt {

namespace {

// The control sits in the view's layout, so Qt parenthood may delete it first
// (when the view's widget part goes); the owner then must not delete it again.
std::shared_ptr<QWidget> owned(QWidget* control)
{
    QPointer<QWidget> alive(control);
    return std::shared_ptr<QWidget>(control, [alive](QWidget* widget) {
        if (alive)
            delete widget;
    });
}

} // namespace

KytCommonControl::KytCommonControl() = default;

KytCommonControl::KytCommonControl(const KytCommonControl& other) : KytCommonControl()
{
    m_control = other.m_control;
}

KytCommonControl::~KytCommonControl()
{
    // The control goes before the widget part, which would delete it as a child.
    m_control.reset();
}

void KytCommonControl::AfterChildInit(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);
    QWidget* control = nullptr;
    if (m_role.control_type == QLatin1String("QComboBox")) {
        control = new QComboBox();
    } else if (m_role.control_type == QLatin1String("QPushButton")) {
        auto* button = new QPushButton();
        button->setFocusPolicy(Qt::NoFocus);
        button->setFont(IconFont());
        QString text;
        if (!m_role.icon.isEmpty())
            text = IconGlyph(m_role.icon) + QStringLiteral("  ");
        if (!m_role.text.isEmpty())
            text += Translate(m_role.text);
        button->setText(text);
        control = button;
    } else if (m_role.control_type == QLatin1String("QWidget")) {
        control = new QWidget();
    } else if (m_role.control_type == QLatin1String("QLabel")) {
        control = new QLabel();
    } else {
        return;
    }
    m_control = owned(control);
    m_control->setObjectName(m_role.object_name);
    AddWidget(m_control.get(), descriptor);
}

QWidget* KytCommonControl::FindWidget(const QString& name, int, EnumFindCondition condition)
{
    const QString own = condition != FindByObjectName ? m_info.pos_id : objectName();
    return name == own ? m_control.get() : nullptr;
}

} // namespace Kyt
