/*
 * Shows a yes/no value as a flat button with an optional icon and caption, and flips the value on
 * a click. The shown state is kept in m_checked, not in QPushButton, and setButtonChecked turns it
 * into glyph, colours and fonts. A refresh reads the value and goes through setButtonChecked; a
 * click changes the look first, then tells the application, then writes. InitSelf parses the role
 * before SetupUi, which decides from it which labels exist.
 */
#include <widgetry/kyt_bool_button.h>

#include "value_text.h"

#include "button_palette.h"
#include "icon_font.h"
#include "view_call_out.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>

namespace Kyt {

KytBoolButton::KytBoolButton() = default;

// Takes nothing from the source: the copy starts as an empty view and needs its own Init.
KytBoolButton::KytBoolButton(const KytBoolButton&) : KytBoolButton() {}

KytBoolButton::~KytBoolButton() = default;

void KytBoolButton::InitSelf(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);
    SetupUi();
    if (!m_role.text_id.isEmpty()) {
        m_textDataId = CreateChildDataId(m_role.text_id);
        if (m_textDataId)
            UpdateViewSelf(m_textDataId->GetFullId());
    }
    if (!m_fullId.isEmpty())
        UpdateViewSelf(m_fullId);
    connect(m_button, &QPushButton::clicked, this, &KytBoolButton::OnClicked);
}

void KytBoolButton::SetupUi()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_button = new QPushButton(this);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setAutoFillBackground(true);
    m_button->setFlat(true);
    layout->addWidget(m_button);

    auto* inner = new QHBoxLayout(m_button);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    // Both glyphs are required because setButtonChecked swaps one for the other; with only one
    // named there is no icon.
    if (!m_role.icon.isEmpty() && !m_role.icon_checked.isEmpty()) {
        m_icon = new QLabel(IconGlyph(m_role.icon), m_button);
        m_icon->setFont(IconFont());
        m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_icon->setAutoFillBackground(true);
        UseButtonRoles(m_icon);
        inner->addWidget(m_icon);
    }
    const QString caption = Translate(m_role.text);
    // A text_id creates the label even for an empty caption, since its text can then come from the
    // data.
    if (!m_role.text_id.isEmpty() || !caption.isEmpty()) {
        m_text = new QLabel(caption, m_button);
        m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_text->setAutoFillBackground(true);
        UseButtonRoles(m_text);
        inner->addWidget(m_text);
    }
}

void KytBoolButton::setButtonChecked(bool checked)
{
    m_checked = checked;
    const QColor background = checked ? m_checkedBackground : m_uncheckedBackground;
    if (m_icon) {
        m_icon->setText(IconGlyph(checked ? m_role.icon_checked : m_role.icon));
        SetPaletteColor(m_icon, QPalette::Button, background);
        SetPaletteColor(m_icon, QPalette::ButtonText, checked ? m_iconCheckedColor : m_iconUncheckedColor);
        QFont font = IconFont();
        font.setPixelSize(m_iconFontSize);
        m_icon->setFont(font);
        m_icon->setAlignment(m_iconAlignment);
    }
    if (m_text) {
        SetPaletteColor(m_text, QPalette::Button, background);
        SetPaletteColor(m_text, QPalette::ButtonText, checked ? m_textCheckedColor : m_textUncheckedColor);
        QFont font = QApplication::font();
        font.setPixelSize(m_textFontSize);
        m_text->setFont(font);
    }
    if (m_button)
        SetPaletteColor(m_button, QPalette::Button, background);
}

void KytBoolButton::setChecked(bool checked)
{
    // Only writes; the look follows when a refresh brings the value back.
    WriteData(QVariant(checked));
}

void KytBoolButton::OnClicked()
{
    setButtonChecked(!m_checked);
    // The application may drop this view from the signal as from the write.
    const QPointer<KytBoolButton> self(this);
    {
        const ViewCallOut callOut;
        emit clicked(m_checked);
    }
    if (!self)
        return;
    // The value written is the opposite of the stored one, not m_checked. With false shown and
    // stored, a click shows true, emits clicked(true) and writes true; if nothing can be read,
    // nothing is written. The write stays last because the view may be gone after it.
    QVariant value;
    if (ReadData(m_fullId, value))
        WriteData(QVariant(!value.toBool()));
}

bool KytBoolButton::UpdateViewSelf(const QString& id)
{
    QVariant value;
    // Matches is false for a null data id, so m_textDataId can be dereferenced inside this branch.
    if (!m_role.text_id.isEmpty() && Matches(m_textDataId, id)) {
        if (m_text && ReadData(m_textDataId->GetFullId(), value))
            m_text->setText(shownText(value));
    } else if (Matches(m_dataId, id)) {
        if (ReadData(m_fullId, value))
            setButtonChecked(value.toBool());
    }
    return true;
}

void KytBoolButton::showEvent(QShowEvent* event)
{
    // Sets the label fonts first, because the size hint taken below depends on them.
    setButtonChecked(m_checked);
    if (m_button) {
        // The default size is an icon's; a caption at that size would be cut
        // down to its first letter.
        const QSize contents = m_button->layout() ? m_button->layout()->sizeHint() : QSize();
        // With m_buttonWidth 30 and contents 72 wide, the button becomes 72 wide, but stays at 30
        // when the width was given explicitly.
        const int width = m_widthGiven ? m_buttonWidth : qMax(m_buttonWidth, contents.width());
        const int height = m_heightGiven ? m_buttonHeight : qMax(m_buttonHeight, contents.height());
        m_button->setFixedSize(width, height);
    }
    KytViewImpl::showEvent(event);
}

} // namespace Kyt
