/*
 * Lays out an optional icon, a clickable colour swatch and a text label in a row. A click on the
 * swatch opens the colour dialog, and the choice goes to the application through colorChanged; it
 * is not written to the data, from which only the label text is read. SetupUi creates the widgets
 * during InitSelf, while palette colours, swatch size and font wait in members until the first
 * showEvent. Setters called before InitSelf therefore find no widgets.
 */
#include <widgetry/kyt_color_button.h>

#include "value_text.h"

#include "button_palette.h"
#include "icon_font.h"
#include "view_call_out.h"

#include <QApplication>
#include <QColorDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPointer>
#include <QSpacerItem>

namespace Kyt {

namespace {

QString swatchStyle(const QColor& color)
{
    // name() gives #rrggbb without alpha: QColor(255, 128, 0, 100) yields
    // "background-color:#ff8000;border:none;".
    return QStringLiteral("background-color:%1;border:none;").arg(color.name());
}

Qt::TextElideMode elideMode(const QString& text)
{
    if (text.compare(QLatin1String("Left"), Qt::CaseInsensitive) == 0)
        return Qt::ElideLeft;
    if (text.compare(QLatin1String("Middle"), Qt::CaseInsensitive) == 0)
        return Qt::ElideMiddle;
    if (text.compare(QLatin1String("Right"), Qt::CaseInsensitive) == 0)
        return Qt::ElideRight;
    // An empty or unknown text means no eliding, so setText then shows its text in full.
    return Qt::ElideNone;
}

} // namespace

KytColorButton::KytColorButton() = default;

KytColorButton::KytColorButton(const KytColorButton&) : KytColorButton() {}

KytColorButton::~KytColorButton() = default;

void KytColorButton::InitSelf(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);
    SetupUi();
    // Without a text_id the label keeps the translated caption from SetupUi. With one, the data
    // text replaces it here if it can be read.
    if (!m_role.text_id.isEmpty()) {
        m_textDataId = CreateChildDataId(m_role.text_id);
        if (m_textDataId)
            UpdateViewSelf(m_textDataId->GetFullId());
    }
}

void KytColorButton::SetupUi()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!m_role.icon.isEmpty()) {
        m_icon = new QLabel(IconGlyph(m_role.icon), this);
        m_icon->setObjectName(QStringLiteral("Icon"));
        m_icon->setFont(IconFont());
        m_icon->setAlignment(Qt::AlignCenter);
        // The fill uses the label's background role, so the Window and WindowText colours that
        // showEvent puts in the palette decide how the icon looks.
        m_icon->setAutoFillBackground(true);
        m_icon->setBackgroundRole(QPalette::Window);
        m_icon->setForegroundRole(QPalette::WindowText);
        layout->addWidget(m_icon);
    }
    m_swatch = new QPushButton(this);
    m_swatch->setFocusPolicy(Qt::NoFocus);
    m_swatch->setAutoFillBackground(true);
    m_swatch->setFlat(true);
    m_swatch->setEnabled(m_role.enabled);
    connect(m_swatch, &QPushButton::clicked, this, &KytColorButton::OnSwatchClicked);
    layout->addWidget(m_swatch);
    m_text = new QLabel(Translate(m_role.text), this);
    m_text->setObjectName(QStringLiteral("Text"));
    m_text->setAutoFillBackground(true);
    m_text->setBackgroundRole(QPalette::Window);
    m_text->setForegroundRole(QPalette::WindowText);
    layout->addWidget(m_text);
    // Takes the rest of the row; expanding in height too would make the
    // button as tall as whatever holds it.
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

void KytColorButton::OnSwatchClicked()
{
    // The dialog runs an event loop of its own, in which the application may
    // drop this view (its window closed, its form rebuilt).
    const QPointer<KytColorButton> self(this);
    const QColor color = QColorDialog::getColor(Qt::white, nullptr, QString(), QColorDialog::ColorDialogOptions());
    // A cancelled dialog returns an invalid colour; the swatch then keeps its colour and no signal
    // is sent. self is tested first because m_swatch belongs to a view that may be gone.
    if (!self || !color.isValid())
        return;
    m_swatch->setStyleSheet(swatchStyle(color));
    const ViewCallOut callOut;
    // Emitted after the swatch is updated, and as the last use of the view, since a receiver may
    // drop it. setColor changes the swatch without this signal.
    emit colorChanged(color);
}

void KytColorButton::setColor(const QColor& color)
{
    if (m_swatch)
        m_swatch->setStyleSheet(swatchStyle(color));
}

void KytColorButton::setColorButtonVisable(bool visible)
{
    if (m_swatch)
        m_swatch->setVisible(visible);
}

void KytColorButton::setColorChangeEnable(bool enable)
{
    // Has no effect before the swatch exists; SetupUi then takes the enabled state from the
    // descriptor.
    if (m_swatch)
        m_swatch->setEnabled(enable);
}

void KytColorButton::setSpacing(int spacing)
{
    // Kept even when there is no layout yet, so that showEvent can apply it at the first show.
    m_spacing = spacing;
    if (layout())
        layout()->setSpacing(spacing);
}

void KytColorButton::setText(const QString& text)
{
    if (!m_text)
        return;
    // The text is cut to the label's width at the time of the call; a later resize does not fit it
    // again.
    const QFontMetrics metrics(m_text->font());
    m_text->setText(metrics.elidedText(text, m_elide, m_text->width(), 0));
}

void KytColorButton::setTextElide(Qt::TextElideMode mode)
{
    m_elide = mode;
    if (m_text)
        setText(m_text->text());
}

void KytColorButton::setTextTooltip(const QString& tooltip)
{
    if (m_text)
        m_text->setToolTip(tooltip);
}

bool KytColorButton::UpdateViewSelf(const QString& id)
{
    if (!m_role.text_id.isEmpty() && Matches(m_textDataId, id)) {
        QVariant value;
        if (m_text && ReadData(m_textDataId->GetFullId(), value))
            m_text->setText(shownText(value));
    }
    // The descriptor's mode is taken on every refresh, whatever the id, and applies to later
    // setText calls.
    m_elide = elideMode(m_role.textElide);
    return true;
}

void KytColorButton::showEvent(QShowEvent* event)
{
    // A show before InitSelf does not use up the first show, because there is no swatch yet. Once
    // the swatch exists so does m_text, which SetupUi creates along with it, so only the icon
    // needs its own test.
    if (m_firstShow && m_swatch) {
        m_firstShow = false;
        if (m_icon) {
            SetPaletteColor(m_icon, QPalette::Window, m_iconBackground);
            SetPaletteColor(m_icon, QPalette::WindowText, m_iconColor);
        }
        SetPaletteColor(m_swatch, QPalette::Button, m_buttonBackground);
        SetPaletteColor(m_swatch, QPalette::ButtonText, m_buttonColor);
        m_swatch->setFixedSize(m_buttonWidth, m_buttonHeight);
        SetPaletteColor(m_text, QPalette::Window, m_textBackground);
        SetPaletteColor(m_text, QPalette::WindowText, m_textColor);
        QFont font = QApplication::font();
        font.setPixelSize(m_fontSize);
        m_text->setFont(font);
        if (layout())
            layout()->setSpacing(m_spacing);
    }
    KytViewImpl::showEvent(event);
}

} // namespace Kyt
