#include <widgetry/kyt_view.h>
#include <widgetry/ui_helper.h>
#include <widgetry/view_controller.h>

#include "view_build_guard.h"

#include <QVBoxLayout>

namespace Kyt {

namespace {

const QString kMatchAll = QStringLiteral("match_all");

} // namespace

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
    // A child view that someone else still holds must survive this widget:
    // take it out of the Qt parenthood that would delete it with us.
    for (auto& child : m_children) {
        if (child.second && child.second.use_count() > 1 && isAncestorOf(child.second.get()))
            child.second->setParent(nullptr);
    }
    m_children.clear();
}

bool KytViewImpl::Init(const std::shared_ptr<IDataId>& dataId, const QJsonObject& descriptor,
                       const std::shared_ptr<IViewController>& controller, const QJsonObject& library)
{
    const ViewBuildGuard guard("Kyt::KytViewImpl::Init", descriptor.value(QStringLiteral("type")).toString());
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
    return true;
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
        if (!view->Init(CreateChildDataId(childInfo.data), descriptor, m_controller, library))
            continue;
        m_children.emplace_back(key, view);
        AddWidget(view.get(), descriptor);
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
    if (!UpdateViewSelf(id))
        return;
    // A child may be replaced while the list is walked (a container that
    // rebuilds); walk a copy that keeps every child alive meanwhile.
    const ChildList children = m_children;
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
    if (m_controller)
        m_controller->OnDataChanged(DataChangeModify, m_fullId, value, nullptr);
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
    view->Init(CreateChildDataId(info.data), descriptor, m_controller, library);
    m_children.emplace_back(key, view);
    return view;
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
        KytViewImpl::Init(m_dataId, m_descriptor, m_controller, m_library);
        m_built = true;
    }
    KytViewImpl::OnViewInvalidated(id);
}

} // namespace Kyt
