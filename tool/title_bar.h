// TitleBar: the frameless window's title row with the logo, the title, and the
// minimise and close buttons; dragging it moves the window.
#pragma once

#include <QPoint>
#include <QWidget>

class QLabel;

namespace Kyt
{

class TitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit TitleBar(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const;

signals:
    void minimizeApp();
    void closeApp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* titleLabel = nullptr;
    bool dragging = false;
    QPoint dragOffset;
};

} // namespace Kyt
