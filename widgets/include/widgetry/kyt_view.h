// The view family: the abstract KytView, the common implementation
// KytViewImpl from which every control and container derives, and the lazy
// view KytLazyWidget.
//
// A view knows its data id, its controller and its descriptor. Init builds it:
// its own widgets (InitSelf), its descriptor keys, its create condition, fixed
// sizes, its children from the descriptor library (InitChildren, each handed
// to AddWidget), its visible and enable conditions, then AfterChildInit.
// OnViewInvalidated(id) re-evaluates the conditions that mention id, lets the
// view refresh itself (UpdateViewSelf) and passes id on to the children; the
// id "match_all" refreshes everything.
//
// Views are created without a parent; a view gets one when its container adds
// it to a layout. The container's child list owns the child views.
#pragma once

#include <widgetry/export.h>
#include <widgetry/ui_base_info.h>

#include <nodehive/data_node_interfaces.h>

#include <QJsonObject>
#include <QMetaType>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

namespace Kyt {

class IViewController;
struct EvalParam;

// Any non-zero value searches by position id, so the type holds every int.
enum EnumFindCondition : int {
    FindByObjectName = 0, // compare with the Qt object name
    FindByPosId = 1,      // compare with the descriptor's "pos_id" (so does any other non-zero value)
};

class WIDGETRY_EXPORT KytView : public QWidget {
    Q_OBJECT

public:
    KytView();
    ~KytView() override;

    // Builds the view; false means that the view is not to be created.
    virtual bool Init(const std::shared_ptr<IDataId>& dataId, const QJsonObject& descriptor,
                      const std::shared_ptr<IViewController>& controller, const QJsonObject& library) = 0;

public slots:
    // The data with this full id changed ("match_all": everything did).
    virtual void OnViewInvalidated(const QString& id) = 0;

public:
    // The view (or, with depth > 0, a view below it) whose object name or
    // position id is name; null when there is none.
    virtual QWidget* FindWidget(const QString& name, int depth, EnumFindCondition condition) = 0;

signals:
    // For the application; the library never emits it.
    void VisiableStatusChanged(bool visible);

protected:
    // Views are meta-types and so copy-constructible; a copy is a new widget.
    KytView(const KytView& other);
};

class WIDGETRY_EXPORT KytViewImpl : public KytView {
    Q_OBJECT

public:
    using ChildList = std::vector<std::pair<QString, std::shared_ptr<KytView>>>;

    KytViewImpl();
    // Takes the source's controller, child list (sharing the child views) and
    // data id; otherwise starts like a new view. The library never copies views.
    KytViewImpl(const KytViewImpl& other);
    ~KytViewImpl() override;

    bool Init(const std::shared_ptr<IDataId>& dataId, const QJsonObject& descriptor,
              const std::shared_ptr<IViewController>& controller, const QJsonObject& library) override;
    void OnViewInvalidated(const QString& id) override;
    QWidget* FindWidget(const QString& name, int depth, EnumFindCondition condition) override;

    // The view's own widgets; the base gives a vertical box without margins or spacing.
    virtual void InitSelf(const QJsonObject& descriptor);
    // Creates the views named by info's "children" from library.
    virtual void InitChildren(const UIBaseInfo& info, const QJsonObject& library);
    // Places a child; widget is null for a child that could not be created
    // (containers may keep its place). The base appends to the layout.
    virtual bool AddWidget(QWidget* widget, const QJsonObject& descriptor);
    // Takes a child out of the layout without deleting it.
    virtual bool RemoveWidget(QWidget* widget);
    // Runs once at the end of a successful Init.
    virtual void AfterChildInit(const QJsonObject& descriptor);
    // Refreshes the view for a changed id; false keeps the children from being invalidated.
    virtual bool UpdateViewSelf(const QString& id);

    // Shown only when both this and the visible condition say so.
    void SetVisible(bool visible);
    // Replaces the data id and refreshes the view for it; children keep theirs.
    void setDataId(const std::shared_ptr<IDataId>& dataId);

    const ChildList& ChildViews() const { return m_children; }
    const UIBaseInfo& Info() const { return m_info; }

protected:
    // The controller's answers, safe when the view has no controller.
    bool ReadData(const QString& fullId, QVariant& out) const;
    void WriteData(const QVariant& value) const; // DataChangeModify of the view's own full id
    QString Translate(const QString& textId) const;
    // Parses condition and has the controller evaluate it; false when it does not parse.
    bool EvaluateCondition(const QString& condition, bool& result) const;
    // The event "Eval" for a parsed condition: the controller's answer as bool.
    bool AskController(const EvalParam& param) const;
    // True when dataId exists and meets id, or id is "match_all".
    static bool Matches(const std::shared_ptr<IDataId>& dataId, const QString& id);
    // A child data id formed by the view's own data id; empty without one.
    std::shared_ptr<IDataId> CreateChildDataId(const QString& relativeId) const;
    // Creates the view of a descriptor by its "type" and runs its Init with a
    // child data id, whatever Init answers; the view joins the child list under
    // key. Empty when the type is empty or not registered.
    std::shared_ptr<KytView> CreateChildView(const QString& key, const QJsonObject& descriptor,
                                             const QJsonObject& library);
    // Appends a view to the child list. A child view that something else
    // deletes (Qt deletes the item views of a list or tree control that the
    // application clears) leaves the list as it goes.
    void AdoptChild(const QString& key, const std::shared_ptr<KytView>& view);
    // Empties the child list, destroying the child views that nobody else holds.
    void ReleaseChildren();
    // Takes one view off the child list, destroying it when nobody else holds it.
    void ReleaseChild(const QWidget* view);
    // The widget that holds the child views once they are placed (the view
    // itself unless a container names an inner widget). A child view is
    // given it before it builds its own children: a view that joined its
    // parent only when finished would move and restyle its whole subtree at
    // every level of the tree, and a deep form would take time in proportion
    // to its views times its depth.
    QWidget* ChildHost();
    void SetChildHost(QWidget* host) { m_childHost = host; }

    std::shared_ptr<IViewController> m_controller;
    ChildList m_children;
    std::shared_ptr<IDataId> m_dataId;
    QString m_fullId;
    bool m_visibleByCondition = true;
    bool m_enabledByCondition = true;
    bool m_visibleWanted = true;
    UIBaseInfo m_info;

private:
    QPointer<QWidget> m_childHost;
};

// A view that builds itself on the first invalidation of exactly its full id;
// until then it costs nothing. Not registered for creation by name: the
// application creates it directly.
class WIDGETRY_EXPORT KytLazyWidget : public KytViewImpl {
    Q_OBJECT

public:
    KytLazyWidget();
    KytLazyWidget(const KytLazyWidget& other);
    KytLazyWidget(KytLazyWidget&& other);
    ~KytLazyWidget() override;

    // Keeps everything for later; builds nothing.
    bool Init(const std::shared_ptr<IDataId>& dataId, const QJsonObject& descriptor,
              const std::shared_ptr<IViewController>& controller, const QJsonObject& library) override;
    void OnViewInvalidated(const QString& id) override;

    bool IsBuilt() const { return m_built; }

private:
    QJsonObject m_descriptor;
    QJsonObject m_library;
    bool m_built = false;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytViewImpl)
