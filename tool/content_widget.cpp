/*
 * Holds the update's pages in one stack and shows the one that the controller's status names.
 */
#include "content_widget.h"

#include "checking_widget.h"
#include "downloading_widget.h"
#include "step_pages.h"
#include "ui_controller.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace Kyt
{

ContentWidget::ContentWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    stack = new QStackedWidget(this);
    // The status value is used directly as the stack index below, so the pages have to be added in
    // the order of EnumDisplayStatus; a page inserted between them would shift the later ones.
    stack->addWidget(new CheckingWidget(stack));
    stack->addWidget(new DownloadingWidget(stack));
    stack->addWidget(new UninstallingWidget(stack));
    stack->addWidget(new InstallingWidget(stack));
    layout->addWidget(stack);
    connect(UIController::instance(), &UIController::SetupStatusChanged, stack,
            [this](UIController::EnumDisplayStatus status) { stack->setCurrentIndex(status); });
}

int ContentWidget::currentIndex() const
{
    return stack->currentIndex();
}

QWidget* ContentWidget::page(int index) const
{
    return stack->widget(index);
}

} // namespace Kyt
