/*
 * Lays out a row of logo, title and two buttons, and lets the user drag the window by it. Clicks
 * on the buttons are only passed on as signals, so minimising and closing are up to whoever
 * connects to them. The widget filters its own events: a left press stores the pointer's offset
 * from the window's corner, moves keep that offset, and a release ends the drag.
 */
#include "title_bar.h"

#include "icon_glyphs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace Kyt
{

TitleBar::TitleBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TitleBar"));
    setMouseTracking(true);
    // A subclass of QWidget needs this to get its background from the style sheet.
    setAttribute(Qt::WA_StyledBackground, true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    auto* logo = new QLabel(IconGlyphs::logo(), this);
    logo->setObjectName(QStringLiteral("TorvexLogo"));
    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("CommonNormalText_Style1"));

    auto* minimise = new QPushButton(IconGlyphs::minimise(), this);
    minimise->setObjectName(QStringLiteral("TitleBarCommonButton"));
    minimise->setFixedSize(20, 20);
    auto* close = new QPushButton(IconGlyphs::close(), this);
    close->setObjectName(QStringLiteral("CloseBtn"));
    close->setFixedSize(20, 20);

    layout->addWidget(logo);
    layout->addWidget(titleLabel);
    layout->addStretch();
    layout->addWidget(minimise);
    layout->addWidget(close);

    connect(minimise, &QPushButton::clicked, this, &TitleBar::minimizeApp);
    connect(close, &QPushButton::clicked, this, &TitleBar::closeApp);
    installEventFilter(this);
}

void TitleBar::setTitle(const QString& title)
{
    titleLabel->setText(title);
}

QString TitleBar::title() const
{
    return titleLabel->text();
}

bool TitleBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this)
    {
        QWidget* top = window();
        switch (event->type())
        {
        case QEvent::MouseButtonPress:
        {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
            {
                dragging = true;
                // With the window at (200, 100), a press at (260, 115) stores (60, 15); moving to
                // (300, 150) then puts the window at (240, 135).
                dragOffset = mouse->globalPos() - top->geometry().topLeft();
            }
            break;
        }
        case QEvent::MouseMove:
            // Mouse tracking delivers moves without a pressed button too, so only the flag tells a
            // drag.
            if (dragging)
            {
                top->move(static_cast<QMouseEvent*>(event)->globalPos() - dragOffset);
            }
            break;
        case QEvent::MouseButtonRelease:
            dragging = false;
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Kyt
