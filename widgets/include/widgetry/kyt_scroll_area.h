// KytScrollArea: a vertically scrolling column of children. Its data value
// names the child view (by object name) to scroll to the top.
#pragma once

#include <widgetry/kyt_view.h>

#include <QScrollArea>
#include <QVBoxLayout>

namespace Kyt {

class WIDGETRY_EXPORT KytScrollArea : public KytViewImpl {
    Q_OBJECT

public:
    KytScrollArea();
    KytScrollArea(const KytScrollArea& other);
    ~KytScrollArea() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool AddWidget(QWidget* widget, const QJsonObject& descriptor) override;
    void AfterChildInit(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    // The scroll bars' values (0 without a scroll area).
    virtual int GetHorizontalScrollBarPosition();
    virtual void SetHorizontalScrollBarPosition(int value);
    virtual int GetVerticalScrollBarPosition();
    virtual void SetVerticalScrollBarPosition(int value);

    QScrollArea* ScrollArea() const { return m_scrollArea; }

signals:
    void HorizontalScrollBarValueChanged(int value);
    void VerticalScrollBarValueChanged(int value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_contents = nullptr; // "ScrollAreaWidgetContents"
    QVBoxLayout* m_contentsLayout = nullptr;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytScrollArea)
