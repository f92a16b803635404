/*
 * Stacks a title view above a content view in a frame and can collapse to the title alone. Init
 * keeps the library, InitSelf builds the frame and its layout, and AfterChildInit creates the two
 * views named by the role and adds them through AddWidget. collapsePanel and expandPanel hide and
 * show the content, sharing a saved height when the panel's height was fixed.
 */
#include <widgetry/kyt_panel_widget.h>
#include <widgetry/ui_helper.h>

#include <QVBoxLayout>

namespace Kyt {

KytPanelWidget::KytPanelWidget() = default;

KytPanelWidget::KytPanelWidget(const KytPanelWidget&) : KytPanelWidget() {}

KytPanelWidget::~KytPanelWidget() = default;

bool KytPanelWidget::Init(const std::shared_ptr<IDataId>& dataId, const QJsonObject& descriptor,
                          const std::shared_ptr<IViewController>& controller, const QJsonObject& library)
{
    // Kept ahead of the base Init because AfterChildInit is handed no library, and
    // createChildWidget looks its keys up in this copy.
    m_library = library;
    return KytViewImpl::Init(dataId, descriptor, controller, library);
}

void KytPanelWidget::InitSelf(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("Frame"));
    layout->addWidget(m_frame);
    auto* inner = new QVBoxLayout(m_frame);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    SetChildHost(m_frame);
}

bool KytPanelWidget::AddWidget(QWidget* widget, const QJsonObject&)
{
    if (!widget || !m_frame)
        return false;
    m_frame->layout()->addWidget(widget);
    return true;
}

void KytPanelWidget::AfterChildInit(const QJsonObject&)
{
    // The layout appends, so the title must be created first to stand above the content.
    createChildWidget(m_role.title_widget);
    createChildWidget(m_role.content_widget);
}

void KytPanelWidget::createChildWidget(const QString& key)
{
    const auto it = m_library.constFind(key);
    // A missing key, or one whose value is not an object, leaves that part out and the panel goes
    // on with the other.
    if (it == m_library.constEnd() || !it.value().isObject())
        return;
    const QJsonObject descriptor = it.value().toObject();
    UIBaseInfo info;
    info.fromJson(descriptor);
    // Created whatever its Init answers, unlike the children of "children".
    const std::shared_ptr<KytView> view = CreateChildView(key, descriptor, m_library);
    if (view && !info.object_name.isEmpty()) {
        view->setObjectName(info.object_name);
        // The object name, not the role key, decides which view becomes the title or the content.
        // A view with another name is still added, but collapsing does not hide it.
        if (info.object_name == QLatin1String("titlewidget")) {
            m_title = view.get();
            m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        } else if (info.object_name == QLatin1String("contentwidget")) {
            m_content = view.get();
        }
    }
    AddWidget(view.get(), descriptor);
    // Given more height than it needs (a collapsed panel), the title keeps to
    // the top instead of floating in the middle.
    if (view && view.get() == m_title && m_frame)
        m_frame->layout()->setAlignment(m_title, Qt::AlignTop);
}

void KytPanelWidget::collapsePanel()
{
    if (m_content) {
        m_content->hide();
        // A fixed height would stay with nothing left to fill it.
        if (!m_collapsedFromFixedHeight && minimumHeight() == maximumHeight()) {
            // The flag keeps a second collapse from saving the collapsed height as the one to
            // return to.
            m_collapsedFromFixedHeight = true;
            // With a panel fixed at 300 and a layout hint of 40 once the content is hidden, 300 is
            // saved here, the panel shrinks to 40, and expandPanel sets 300 again.
            m_expandedHeight = minimumHeight();
            // The size hints the layouts keep still count the content.
            m_frame->layout()->invalidate();
            m_frame->updateGeometry();
            layout()->invalidate();
            setFixedHeight(layout()->sizeHint().height());
        }
    }
    adjustSize();
}

void KytPanelWidget::expandPanel()
{
    if (m_content) {
        if (m_collapsedFromFixedHeight) {
            m_collapsedFromFixedHeight = false;
            // Restored before the content is shown, so that it is laid out in the full height.
            setFixedHeight(m_expandedHeight);
        }
        m_content->show();
    }
    adjustSize();
}

} // namespace Kyt
