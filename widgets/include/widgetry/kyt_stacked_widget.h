// KytStackedWidget: shows one child at a time; the page shown is its data
// value. It writes its descriptor's "index" at initialisation, so the data
// value and the page agree from the start.
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QStackedLayout>

namespace Kyt {

class StackedWidgetRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(index, int) = 0; // the page written at initialisation
};

class WIDGETRY_EXPORT KytStackedWidget : public KytViewImpl {
    Q_OBJECT

public:
    KytStackedWidget();
    KytStackedWidget(const KytStackedWidget& other);
    ~KytStackedWidget() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool AddWidget(QWidget* widget, const QJsonObject& descriptor) override;
    void AfterChildInit(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    // The page shown, read or set directly (nothing is written).
    int currentIndex() const;
    void setCurrentIndex(int index);

private:
    QStackedLayout* m_stack = nullptr;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytStackedWidget)
