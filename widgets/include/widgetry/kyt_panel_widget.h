// KytPanelWidget: a framed panel with a title view and a content view named
// in its descriptor; the content can be collapsed and expanded. A view made
// from either key becomes the title when its object name is "titlewidget" and
// the content when it is "contentwidget".
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QFrame>
#include <QPointer>

namespace Kyt {

class KytPanelWidgetRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(title_widget, QString);   // key of the title view's descriptor in the library
    QS_FIELD(content_widget, QString); // key of the content view's descriptor
};

class WIDGETRY_EXPORT KytPanelWidget : public KytViewImpl {
    Q_OBJECT

public:
    KytPanelWidget();
    KytPanelWidget(const KytPanelWidget& other);
    ~KytPanelWidget() override;

    bool Init(const std::shared_ptr<IDataId>& dataId, const QJsonObject& descriptor,
              const std::shared_ptr<IViewController>& controller, const QJsonObject& library) override;
    void InitSelf(const QJsonObject& descriptor) override;
    bool AddWidget(QWidget* widget, const QJsonObject& descriptor) override;
    void AfterChildInit(const QJsonObject& descriptor) override;

    // Hides the content; a panel of fixed height shrinks to what is left
    // (its title) until it is expanded again.
    void collapsePanel();
    void expandPanel();
    // Builds the view of one library key into the frame.
    void createChildWidget(const QString& key);

    KytView* TitleView() const { return m_title; }
    KytView* ContentView() const { return m_content; }

private:
    QJsonObject m_library;
    KytPanelWidgetRole m_role;
    QFrame* m_frame = nullptr; // "Frame"
    // Views of the child list, which Qt may delete all the same.
    QPointer<KytView> m_title;
    QPointer<KytView> m_content;
    // The height limits of an expanded panel of fixed height, while it is collapsed.
    bool m_collapsedFromFixedHeight = false;
    int m_expandedHeight = 0;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytPanelWidget)
