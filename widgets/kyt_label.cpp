/*
 * Shows an optional icon and an optional text side by side in a coloured container, the text
 * either fixed or read from a data id. The constructor makes the container, InitSelf fills it
 * through BuildContent and binds the text id, and UpdateViewSelf refreshes the text. Spacing,
 * margins, colours and fonts live in members that showEvent applies, so values set after building
 * still count once the label is shown.
 */
#include <widgetry/kyt_label.h>

#include "value_text.h"

#include "button_palette.h"
#include "icon_font.h"

#include <QApplication>
#include <QHBoxLayout>

namespace Kyt {

namespace {

// The label paints with the window roles wherever it sits: inside an item
// view it would otherwise inherit the view's base roles and ignore its colours.
void useWindowRoles(QWidget* widget)
{
    widget->setBackgroundRole(QPalette::Window);
    widget->setForegroundRole(QPalette::WindowText);
}

} // namespace

KytLabel::KytLabel()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Made here rather than in BuildContent, because setWidgetContentsMargins and showEvent use it
    // without a null check.
    m_container = new QLabel(this);
    m_container->setObjectName(QStringLiteral("Label"));
    m_container->setAutoFillBackground(true);
    useWindowRoles(m_container);
    layout->addWidget(m_container);
}

KytLabel::KytLabel(const KytLabel&) : KytLabel() {}

KytLabel::~KytLabel() = default;

void KytLabel::InitSelf(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);
    BuildContent();
    if (!m_role.text_id.isEmpty()) {
        m_textDataId = CreateChildDataId(m_role.text_id);
        if (m_textDataId)
            UpdateViewSelf(m_textDataId->GetFullId());
    }
    // BuildContent has already made its layout from the earlier values; showEvent brings these
    // into it. A number of 0 or less leaves the member as it is.
    if (m_role.spacing > 0)
        m_spacing = m_role.spacing;
    if (m_role.padding_left > 0)
        m_marginLeft = m_role.padding_left;
    if (m_role.padding_top > 0)
        m_marginTop = m_role.padding_top;
    if (m_role.padding_right > 0)
        m_marginRight = m_role.padding_right;
    if (m_role.padding_bottom > 0)
        m_marginBottom = m_role.padding_bottom;
}

void KytLabel::BuildContent()
{
    auto* layout = new QHBoxLayout(m_container);
    layout->setContentsMargins(m_marginLeft, m_marginTop, m_marginRight, m_marginBottom);
    layout->setSpacing(m_spacing);

    if (!m_role.icon.isEmpty()) {
        m_icon = new QLabel(m_container);
        m_icon->setObjectName(QStringLiteral("Icon"));
        m_icon->setFont(IconFont());
        m_icon->setText(IconGlyph(m_role.icon));
        m_icon->setAutoFillBackground(true);
        useWindowRoles(m_icon);
        layout->addWidget(m_icon);
    }

    const QString caption = GetTranslation(m_role.text);
    // With neither a caption nor a text_id there is no text label, and setText then does nothing.
    // A bound id gets its label even with an empty caption, so that there is something to write
    // into.
    if (m_role.text_id.isEmpty() && caption.isEmpty())
        return;
    m_text = new QLabel(caption, m_container);
    m_text->setObjectName(QStringLiteral("Text"));
    m_text->setAutoFillBackground(true);
    useWindowRoles(m_text);
    layout->addWidget(m_text);
    // Takes up the spare width and so keeps icon and text at the left; showEvent shrinks it for
    // right-aligned text.
    m_spacer = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addItem(m_spacer);
}

bool KytLabel::UpdateViewSelf(const QString& id)
{
    if (!m_role.text_id.isEmpty() && Matches(m_textDataId, id) && m_textDataId) {
        QVariant value;
        if (ReadData(m_textDataId->GetFullId(), value))
            setText(shownText(value));
    }
    return true;
}

void KytLabel::setIcon(const QChar& icon)
{
    // Takes the glyph itself, not a role's icon string, which has to go through IconGlyph first.
    if (m_icon)
        m_icon->setText(QString(icon));
}

void KytLabel::setText(const QString& text)
{
    if (m_text)
        m_text->setText(text);
}

void KytLabel::setWidgetContentsMargins(int left, int top, int right, int bottom)
{
    // Stored as well as applied: showEvent sets the margins from the members and would undo a
    // change made on the layout alone.
    m_marginLeft = left;
    m_marginTop = top;
    m_marginRight = right;
    m_marginBottom = bottom;
    if (m_container->layout())
        m_container->layout()->setContentsMargins(left, top, right, bottom);
}

QString KytLabel::GetTranslation(const QString& text) const
{
    // Only this exact spelling turns translation off; an empty value or "False" still translates.
    if (m_role.translate == QLatin1String("false"))
        return text;
    return Translate(text);
}

void KytLabel::showEvent(QShowEvent* event)
{
    SetPaletteColor(m_container, QPalette::Window, m_backgroundColor);
    if (auto* layout = qobject_cast<QHBoxLayout*>(m_container->layout())) {
        layout->setSpacing(m_spacing);
        layout->setContentsMargins(m_marginLeft, m_marginTop, m_marginRight, m_marginBottom);
    }
    if (m_icon) {
        // The icon and text labels fill their own background, so they are made transparent to let
        // the container's colour through.
        SetPaletteBrush(m_icon, QPalette::Window, QBrush(Qt::transparent));
        SetPaletteColor(m_icon, QPalette::WindowText, m_iconColor);
        QFont font = IconFont();
        font.setPixelSize(m_iconFontSize);
        m_icon->setFont(font);
        m_icon->setAlignment(m_iconAlignment);
    }
    if (m_text) {
        SetPaletteBrush(m_text, QPalette::Window, QBrush(Qt::transparent));
        SetPaletteColor(m_text, QPalette::WindowText, m_textColor);
        QFont font = QApplication::font();
        font.setPixelSize(m_fontSize);
        // Keeps the weight on a scale of 0 to 99: 700 becomes 99, -5 becomes 0.
        font.setWeight(qBound(0, m_fontWeight, 99));
        m_text->setFont(font);
        // Once the spacer is fixed at 0 the spare width goes to the text label, where its
        // alignment can move the text to the right edge. The layout caches its items' sizes, so it
        // needs the invalidate to notice the change.
        if (m_spacer && (m_textAlignment & Qt::AlignRight)) {
            m_spacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
            m_container->layout()->invalidate();
        }
        m_text->setAlignment(m_textAlignment);
    }
    KytViewImpl::showEvent(event);
}

} // namespace Kyt
