#include <widgetry/kyt_view.h>
#include <widgetry/ui_helper.h>
#include <widgetry/view_controller.h>

#include "view_build_guard.h"
#include "view_call_out.h"

#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace Kyt {

namespace {

const QString kMatchAll = QStringLiteral("match_all");

thread_local int t_callOuts = 0;

} // namespace

// ---- ViewCallOut ----

ViewCallOut::ViewCallOut()
{
    ++t_callOuts;
}

ViewCallOut::~ViewCallOut()
{
    --t_callOuts;
}

bool ViewCallOut::Active()
{
    return t_callOuts > 0;
}

// ---- KytView ----

KytView::KytView() : QWidget(nullptr) {}

KytView::KytView(const KytView&) : QWidget(nullptr) {}

KytView::~KytView() = default;

// ---- KytViewImpl ----

KytViewImpl::KytViewImpl() = default;

KytViewImpl::KytViewImpl(const KytViewImpl& other)
    : KytView(other), m_controller(other.m_controller), m_children(other.m_children), m_dataId(other.m_dataId)
{}

KytViewImpl::~KytViewImpl()
{
    for (auto& child : m_children) {
        if (!child.second)
            continue;
        // This view no longer follows its children's ends.
        disconnect(child.second.get(), &QObject::destroyed, this, nullptr);
        // A child view that someone else still holds must survive this widget:
        // take it out of the Qt parenthood that would delete it with us.
        if (child.second.use_count() > 1 && isAncestorOf(child.second.get()))
            child.second->setParent(nullptr);
    }
    ReleaseChildren();
}

bool KytViewImpl::Init(const std::shared_ptr<IDataId>& dataId, const QJsonObject& descriptor,
                       const std::shared_ptr<IViewController>& controller, const QJsonObject& library)
{
    const ViewBuildGuard guard("Kyt::KytViewImpl::Init", descriptor, library);
    if (!guard.allowed())
        return false;

    m_dataId = dataId;
    m_fullId = dataId ? dataId->GetFullId() : QString();
    m_controller = controller;

    InitSelf(descriptor);
    m_info.fromJson(descriptor);

    if (!m_info.object_name.isEmpty())
        setObjectName(m_info.object_name);

    bool result = true;
    if (!m_info.create_condition.isEmpty() && EvaluateCondition(m_info.create_condition, result) && !result)
        return false;

    if (!m_info.fixed_height.isEmpty())
        setFixedHeight(m_info.fixed_height.toInt());
    if (!m_info.fixed_width.isEmpty())
        setFixedWidth(m_info.fixed_width.toInt());

    if (!m_info.ui_info_file.isEmpty()) {
        QJsonObject loaded;
        if (UIHelper::LoadUiInfoFromFile(m_info.ui_info_file, loaded))
            InitChildren(m_info, loaded);
    } else {
        InitChildren(m_info, library);
    }
    // A view that contains itself is not made, and the rest of it is not built.
    if (guard.refused())
        return false;

    if (!m_info.visible_condition.isEmpty() && EvaluateCondition(m_info.visible_condition, result)) {
        m_visibleByCondition = result;
        if (!result)
            QWidget::setVisible(false);
    }
    if (!m_info.enable_condition.isEmpty() && EvaluateCondition(m_info.enable_condition, result)) {
        m_enabledByCondition = result;
        setEnabled(result);
    }

    AfterChildInit(descriptor);
    return !guard.refused();
}

void KytViewImpl::InitSelf(const QJsonObject&)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void KytViewImpl::InitChildren(const UIBaseInfo& info, const QJsonObject& library)
{
    for (const QString& key : info.children) {
        if (ViewBuildGuard::Exhausted())
            return;
        QJsonObject descriptor;
        if (!UIHelper::GetUiInfoByKey(library, key, descriptor))
            continue;
        UIBaseInfo childInfo;
        childInfo.fromJson(descriptor);
        if (childInfo.type.isEmpty()) {
            AddWidget(nullptr, descriptor);
            continue;
        }
        const std::shared_ptr<KytView> view = UIHelper::CreateKytViewByName(childInfo.type);
        if (!view) {
            AddWidget(nullptr, descriptor);
            continue;
        }
        view->setParent(ChildHost());
        if (!view->Init(CreateChildDataId(childInfo.data), descriptor, m_controller, library))
            continue;
        AdoptChild(key, view);
        if (!AddWidget(view.get(), descriptor))
            view->setParent(nullptr); // not placed: not a stray widget on this one either
    }
}

bool KytViewImpl::AddWidget(QWidget* widget, const QJsonObject&)
{
    if (!widget || !layout())
        return false;
    layout()->addWidget(widget);
    return true;
}

bool KytViewImpl::RemoveWidget(QWidget* widget)
{
    if (!widget || !layout())
        return false;
    layout()->removeWidget(widget);
    return true;
}

void KytViewImpl::AfterChildInit(const QJsonObject&) {}

bool KytViewImpl::UpdateViewSelf(const QString&)
{
    return true;
}

void KytViewImpl::OnViewInvalidated(const QString& id)
{
    const bool all = id == kMatchAll;
    bool result = false;
    if ((all || m_info.visible_condition.contains(id)) && EvaluateCondition(m_info.visible_condition, result)) {
        m_visibleByCondition = result;
        QWidget::setVisible(result && m_visibleWanted);
    }
    if ((all || m_info.enable_condition.contains(id)) && EvaluateCondition(m_info.enable_condition, result)) {
        m_enabledByCondition = result;
        setEnabled(result);
    }
    // A view may emit a signal while it refreshes, from which the
    // application may drop it.
    const QPointer<KytViewImpl> self(this);
    if (!UpdateViewSelf(id) || !self)
        return;
    // A child may be replaced while the list is walked (a container that
    // rebuilds) or deleted by Qt meanwhile: walk a copy that keeps the
    // children held, and skip any that has gone all the same.
    std::vector<std::pair<std::shared_ptr<KytView>, QPointer<KytView>>> children;
    children.reserve(m_children.size());
    for (const auto& child : m_children) {
        if (child.second)
            children.emplace_back(child.second, child.second.get());
    }
    for (const auto& child : children) {
        if (child.second)
            child.second->OnViewInvalidated(id);
    }
}

QWidget* KytViewImpl::FindWidget(const QString& name, int depth, EnumFindCondition condition)
{
    const QString own = condition != FindByObjectName ? m_info.pos_id : objectName();
    if (name == own)
        return this;
    if (depth > 0) {
        for (const auto& child : m_children) {
            if (!child.second)
                continue;
            if (QWidget* found = child.second->FindWidget(name, depth - 1, condition))
                return found;
        }
    }
    return nullptr;
}

void KytViewImpl::SetVisible(bool visible)
{
    m_visibleWanted = visible;
    QWidget::setVisible(visible && m_visibleByCondition);
}

void KytViewImpl::setDataId(const std::shared_ptr<IDataId>& dataId)
{
    m_dataId = dataId;
    m_fullId = dataId ? dataId->GetFullId() : QString();
    UpdateViewSelf(m_fullId);
}

bool KytViewImpl::ReadData(const QString& fullId, QVariant& out) const
{
    return m_controller && m_controller->GetData(fullId, out);
}

void KytViewImpl::WriteData(const QVariant& value) const
{
    // The write notifies, and the application may rebuild or drop this view
    // from that notification: nothing of the view may be needed once the
    // call has begun, so the id and the controller go down as copies.
    // A view dropped meanwhile is deleted only once the event loop has the
    // control again: the Qt control that reported the user's edit is still
    // running.
    const std::shared_ptr<IViewController> controller = m_controller;
    const QString id = m_fullId;
    if (!controller)
        return;
    const auto write = [controller, id, value] {
        const ViewCallOut callOut;
        controller->OnDataChanged(DataChangeModify, id, value, nullptr);
    };
    // Written during a build (of this view or of any view on this thread):
    // the write goes once the build is over.
    if (ViewBuildGuard::Building())
        ViewBuildGuard::PutOff(id, write);
    else
        write();
}

QString KytViewImpl::Translate(const QString& textId) const
{
    return m_controller ? m_controller->GetTranaltion(textId) : textId;
}

bool KytViewImpl::EvaluateCondition(const QString& condition, bool& result) const
{
    EvalParam param;
    if (!EvalParamHelper::ParseCondition(condition, param))
        return false;
    result = AskController(param);
    return true;
}

bool KytViewImpl::AskController(const EvalParam& param) const
{
    if (!m_controller)
        return false;
    const auto in = std::make_shared<QVariant>(QVariant::fromValue(param));
    auto out = std::make_shared<QVariant>(false);
    m_controller->OnCustomEvent(QStringLiteral("Eval"), in, out);
    return out && out->toBool();
}

bool KytViewImpl::Matches(const std::shared_ptr<IDataId>& dataId, const QString& id)
{
    return id == kMatchAll || (dataId && dataId->Meet(id));
}

std::shared_ptr<IDataId> KytViewImpl::CreateChildDataId(const QString& relativeId) const
{
    return m_dataId ? m_dataId->CreateDataId(relativeId) : nullptr;
}

std::shared_ptr<KytView> KytViewImpl::CreateChildView(const QString& key, const QJsonObject& descriptor,
                                                      const QJsonObject& library)
{
    if (ViewBuildGuard::Exhausted())
        return nullptr;
    UIBaseInfo info;
    info.fromJson(descriptor);
    if (info.type.isEmpty())
        return nullptr;
    std::shared_ptr<KytView> view = UIHelper::CreateKytViewByName(info.type);
    if (!view)
        return nullptr;
    view->setParent(ChildHost());
    ViewBuildGuard::ForgetLastRefusal();
    view->Init(CreateChildDataId(info.data), descriptor, m_controller, library);
    // Kept whatever Init answers, except a view that contains itself.
    if (ViewBuildGuard::LastRefused())
        return nullptr;
    AdoptChild(key, view);
    return view;
}

QWidget* KytViewImpl::ChildHost()
{
    return m_childHost ? m_childHost.data() : this;
}

void KytViewImpl::AdoptChild(const QString& key, const std::shared_ptr<KytView>& view)
{
    if (!view)
        return;
    m_children.emplace_back(key, view);
    connect(view.get(), &QObject::destroyed, this, [this](QObject* gone) {
        const auto it = std::find_if(m_children.begin(), m_children.end(), [gone](const ChildList::value_type& child) {
            return static_cast<QObject*>(child.second.get()) == gone;
        });
        if (it == m_children.end())
            return;
        // The view is half destroyed already; its owners' deleter knows not
        // to delete it again (UIHelper::CreateKytViewByName).
        const std::shared_ptr<KytView> last = std::move(it->second);
        m_children.erase(it);
    });
}

void KytViewImpl::ReleaseChild(const QWidget* view)
{
    const auto it = std::find_if(m_children.begin(), m_children.end(),
                                 [view](const ChildList::value_type& child) { return child.second.get() == view; });
    if (it == m_children.end())
        return;
    // Off the list first: destroying the view reaches the handler above.
    const std::shared_ptr<KytView> last = std::move(it->second);
    m_children.erase(it);
}

void KytViewImpl::ReleaseChildren()
{
    // Destroying a child reaches the handler above; it must find the list
    // already empty rather than change it while it is being cleared.
    ChildList children;
    children.swap(m_children);
    children.clear();
}

// ---- KytLazyWidget ----

KytLazyWidget::KytLazyWidget() = default;

KytLazyWidget::KytLazyWidget(const KytLazyWidget& other)
    : KytViewImpl(other), m_descriptor(other.m_descriptor), m_library(other.m_library), m_built(other.m_built)
{}

KytLazyWidget::KytLazyWidget(KytLazyWidget&& other)
    : KytViewImpl(other), m_descriptor(std::move(other.m_descriptor)), m_library(std::move(other.m_library)),
      m_built(other.m_built)
{}

KytLazyWidget::~KytLazyWidget() = default;

bool KytLazyWidget::Init(const std::shared_ptr<IDataId>& dataId, const QJsonObject& descriptor,
                         const std::shared_ptr<IViewController>& controller, const QJsonObject& library)
{
    m_dataId = dataId;
    m_fullId = dataId ? dataId->GetFullId() : QString();
    m_controller = controller;
    m_descriptor = descriptor;
    m_library = library;
    return true;
}

void KytLazyWidget::OnViewInvalidated(const QString& id)
{
    if (id == m_fullId && !m_fullId.isEmpty() && !m_built) {
        m_built = true;
        // The writes the build put off go at its end, and their
        // notifications may drop this view.
        const QPointer<KytLazyWidget> self(this);
        KytViewImpl::Init(m_dataId, m_descriptor, m_controller, m_library);
        if (!self)
            return;
    }
    KytViewImpl::OnViewInvalidated(id);
}

} // namespace Kyt
