// ContentWidget: the stack of the four pages (checking, downloading,
// uninstalling, installing), switched by UIController::SetupStatusChanged.
#pragma once

#include <QWidget>

class QStackedWidget;

namespace Kyt
{

class ContentWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ContentWidget(QWidget* parent = nullptr);
    int currentIndex() const;
    QWidget* page(int index) const;

private:
    QStackedWidget* stack = nullptr;
};

} // namespace Kyt
