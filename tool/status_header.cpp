/*
 * Builds the header as a child of the given parent, which then owns it; the labels belong to the
 * header, and the object names are there for style sheet rules to find.
 */
#include "status_header.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Kyt
{

QWidget* makeStatusHeader(const QString& title, const QString& subtitle, QWidget* parent)
{
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("StatusWidget"));
    // Asks Qt to paint the background a style sheet gives this widget.
    header->setAttribute(Qt::WA_StyledBackground, true);
    header->setFixedHeight(80);
    auto* layout = new QVBoxLayout(header);
    layout->setSpacing(4);
    auto* first = new QLabel(title, header);
    first->setObjectName(QStringLiteral("CommonNormalText_Style2"));
    first->setAlignment(Qt::AlignCenter);
    auto* second = new QLabel(subtitle, header);
    second->setObjectName(QStringLiteral("CommonNormalText_Style1"));
    second->setAlignment(Qt::AlignCenter);
    layout->addWidget(first);
    layout->addWidget(second);
    return header;
}

} // namespace Kyt
