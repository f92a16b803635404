/*
 * Offers one integer choice as a checkable button: it shows checked while the bound data equals
 * the role's data_value, and a click writes that value. InitSelf builds the button with its icon
 * and text labels and fills them through UpdateViewSelf. Data updates, clicks and showEvent all
 * paint through setButtonChecked, which keeps the state in m_checked.
 */
#include <widgetry/kyt_int_button.h>
#include <widgetry/view_controller.h>

#include "value_text.h"

#include "button_palette.h"
#include "icon_font.h"
#include "view_call_out.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>

namespace Kyt {

KytIntButton::KytIntButton() = default;

KytIntButton::KytIntButton(const KytIntButton&) : KytIntButton() {}

KytIntButton::~KytIntButton() = default;

void KytIntButton::InitSelf(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);
    SetupUi();
    if (!m_role.text_id.isEmpty()) {
        m_textDataId = CreateChildDataId(m_role.text_id);
        if (m_textDataId)
            UpdateViewSelf(m_textDataId->GetFullId());
    }
    UpdateViewSelf(m_fullId);
    connect(m_button, &QPushButton::clicked, this, &KytIntButton::OnClicked);
}

void KytIntButton::SetupUi()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_button = new QPushButton(this);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setAutoFillBackground(true);
    m_button->setFlat(true);
    m_button->setCheckable(true);
    layout->addWidget(m_button);

    auto* inner = new QHBoxLayout(m_button);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    if (!m_role.icon.isEmpty()) {
        m_icon = new QLabel(IconGlyph(m_role.icon), m_button);
        m_icon->setFont(IconFont());
        // The label lies on top of the button, so the mouse has to pass through it for presses and
        // hover to reach the button.
        m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_icon->setAutoFillBackground(true);
        UseButtonRoles(m_icon);
        inner->addWidget(m_icon);
    }
    const QString caption = Translate(m_role.text);
    // A bound text_id needs the label even while the caption is empty, because UpdateViewSelf only
    // writes into a label that exists.
    if (!m_role.text_id.isEmpty() || !caption.isEmpty()) {
        m_text = new QLabel(caption, m_button);
        m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_text->setAutoFillBackground(true);
        UseButtonRoles(m_text);
        inner->addWidget(m_text);
    }
}

void KytIntButton::setButtonChecked(bool checked)
{
    m_checked = checked;
    if (m_button)
        m_button->setChecked(checked);
    const QColor background = checked ? m_checkedBackground : m_uncheckedBackground;
    // Only a role with a glyph for both states has its icon restyled; with a single glyph the icon
    // keeps what SetupUi gave it.
    if (m_icon && !m_role.icon.isEmpty() && !m_role.icon_checked.isEmpty()) {
        m_icon->setText(IconGlyph(checked ? m_role.icon_checked : m_role.icon));
        SetPaletteColor(m_icon, QPalette::Button, background);
        SetPaletteColor(m_icon, QPalette::ButtonText, checked ? m_iconCheckedColor : m_iconUncheckedColor);
        QFont font = IconFont();
        font.setPixelSize(m_iconFontSize);
        m_icon->setFont(font);
        m_icon->setAlignment(m_iconAlignment);
        // A fixed width keeps the text beside the icon from shifting when the two glyphs differ in
        // width.
        m_icon->setFixedWidth(m_iconFontSize);
    }
    if (m_text) {
        SetPaletteColor(m_text, QPalette::Button, background);
        SetPaletteColor(m_text, QPalette::ButtonText, checked ? m_textCheckedColor : m_textUncheckedColor);
        QFont font = QApplication::font();
        font.setPixelSize(m_textFontSize);
        m_text->setFont(font);
        m_text->setAlignment(m_textAlignment);
    }
    if (m_button)
        SetPaletteColor(m_button, QPalette::Button, background);
}

void KytIntButton::SetDataValue(int value)
{
    // Changes what the button stands for, not the stored data: with 3 stored, going from 2 to 3
    // makes it checked.
    m_role.data_value = value;
    UpdateViewSelf(m_fullId);
}

void KytIntButton::OnClicked()
{
    // The event and the write may notify, and the application may drop this
    // view from either: each step goes on only while the view is there.
    const QPointer<KytIntButton> self(this);
    if (!m_role.custom_event_id.isEmpty() && m_controller) {
        // The local pointer shares ownership, so the controller outlives the call even if the
        // handler drops this view and its m_controller.
        const std::shared_ptr<IViewController> controller = m_controller;
        const auto in = std::make_shared<QVariant>(QVariant(m_fullId));
        auto out = std::make_shared<QVariant>();
        const ViewCallOut callOut;
        controller->OnCustomEvent(m_role.custom_event_id, in, out);
    }
    if (!self)
        return;
    // The event has gone out before this write, so its handler runs while the old value is still
    // stored.
    WriteData(QVariant(m_role.data_value));
    if (!self)
        return;
    // Set outright, because a checkable QPushButton has toggled itself before clicked arrives: a
    // second click on the chosen button would otherwise leave it unchecked.
    setButtonChecked(true);
    const ViewCallOut callOut;
    emit clicked(false);
}

bool KytIntButton::UpdateViewSelf(const QString& id)
{
    QVariant value;
    if (Matches(m_dataId, id)) {
        // A failed read leaves the last state showing.
        if (ReadData(m_fullId, value))
            setButtonChecked(value.toInt() == m_role.data_value);
    } else if (!m_role.text_id.isEmpty() && Matches(m_textDataId, id)) {
        if (m_text && ReadData(m_textDataId->GetFullId(), value))
            m_text->setText(shownText(value));
    }
    return true;
}

void KytIntButton::showEvent(QShowEvent* event)
{
    // Colours, sizes and alignment changed since the last painting take effect here, while
    // m_checked carries the state over.
    setButtonChecked(m_checked);
    if (m_text)
        m_text->setAlignment(m_textAlignment);
    KytViewImpl::showEvent(event);
}

} // namespace Kyt
