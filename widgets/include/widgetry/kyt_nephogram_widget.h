// KytNephogramWidget: the legend of a colour scale, a gradient bar with six
// value ticks spread evenly over a range. Its data value is the range, a
// QPair<float, float> (minimum, maximum).
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QLabel>
#include <QList>
#include <QPair>
#include <QPoint>

namespace Kyt {

class KytNephogramWidgetRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(object_name, QString); // read, not applied
    QS_FIELD(precision, int) = 0;   // digits after the point of the ticks; 0 shows one
};

class WIDGETRY_EXPORT KytNephogramWidget : public KytViewImpl {
    Q_OBJECT

public:
    KytNephogramWidget();
    KytNephogramWidget(const KytNephogramWidget& other);
    ~KytNephogramWidget() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    // Stores the range and lays the ticks out under the bar.
    void updateRangeValue(const QPair<float, float>& range);

    QPair<float, float> Range() const { return m_range; }
    const QList<QLabel*>& ValueLabels() const { return m_valueLabels; }
    QLabel* Bar() const { return m_bar; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void SetupUi();
    void updateData();
    QList<float> getValueList(const QPair<float, float>& range) const;
    QString tickText(float value) const;
    QList<QPoint> getPosList() const;

    KytNephogramWidgetRole m_role;
    int m_precision = 1;
    QPair<float, float> m_range{0.0f, 0.0f};
    QList<QLabel*> m_valueLabels; // "NephogramValue", children of the view
    QLabel* m_bar = nullptr;      // "NephogramBar"
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytNephogramWidget)
