// Building views from descriptors: creation by name, children, conditions,
// invalidation, finding, descriptor files and the lazy view.
#include "widget_test_support.h"

#include <widgetry/kyt_label.h>
#include <widgetry/kyt_tree_widget.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QLayout>
#include <QTemporaryDir>

using namespace widget_tests;

namespace Kyt {

// A view of the application's own: records what reaches AddWidget.
class RecordingView : public KytViewImpl {
    Q_OBJECT

public:
    RecordingView() = default;
    // Q_DECLARE_METATYPE needs a public copy constructor, and a QObject class gets none by itself.
    // Just the base part is passed on; added, updates and stopAtSelf start afresh in the copy.
    RecordingView(const RecordingView& other) : KytViewImpl(other) {}

    // Records first and then lets the base lay the widget out. The widget can be null, which is
    // how a child that could not be created arrives here.
    bool AddWidget(QWidget* widget, const QJsonObject& descriptor) override
    {
        added.emplace_back(widget, descriptor.value(QStringLiteral("object_name")).toString());
        return KytViewImpl::AddWidget(widget, descriptor);
    }
    // Notes the id and answers whether the invalidation may go on to the children. The base
    // version is not called, so this view does no refresh of its own here.
    bool UpdateViewSelf(const QString& id) override
    {
        updates.append(id);
        return !stopAtSelf;
    }

    // The name comes from the descriptor and not from the widget, so that a null widget can still
    // be told apart in the list.
    std::vector<std::pair<QWidget*, QString>> added;
    QStringList updates;
    // Set by a test to make UpdateViewSelf answer false.
    bool stopAtSelf = false;
};

} // namespace Kyt

// The macro specialises a Qt template, so it has to stand outside the namespaces and after the
// complete class. That is why the namespace is closed above and a new one opened below.
Q_DECLARE_METATYPE(Kyt::RecordingView)

namespace {

// A meta-type that is not a view.
struct NotAView {
    int value = 0;
};

} // namespace

Q_DECLARE_METATYPE(NotAView)

namespace {

class ViewFramework : public ::testing::Test {
protected:
    // Runs before each test, so that descriptors can name "RecordingView" as their type.
    // Registering the same name again must therefore be harmless.
    void SetUp() override { Widgetry::RegisterView<RecordingView>("RecordingView"); }
    // GoogleTest makes a new fixture object for each test, so data set through form does not leak
    // into the next one.
    Form form;
};

TEST_F(ViewFramework, CreatesViewsByPlainAndQualifiedClassName)
{
    for (const char* name : {"KytLabel", "Kyt::KytLabel"}) {
        // The plain and the qualified spelling must both lead to the same class.
        const std::shared_ptr<KytView> view = UIHelper::CreateKytViewByName(QString::fromLatin1(name));
        ASSERT_TRUE(view) << name;
        EXPECT_STREQ(view->metaObject()->className(), "Kyt::KytLabel");
    }
    EXPECT_TRUE(UIHelper::CreateKytViewByName(QStringLiteral("RecordingView")));
    EXPECT_FALSE(UIHelper::CreateKytViewByName(QStringLiteral("KytNoSuchView")));
    EXPECT_FALSE(UIHelper::CreateKytViewByName(QString()));
    // Registered as a meta-type, but not a view: never created as one.
    qRegisterMetaType<NotAView>("NotAView");
    // Being known to the meta-type system is not enough. The factory has to tell views from other
    // types, since a NotAView handled as a KytView would be memory of the wrong kind.
    EXPECT_FALSE(UIHelper::CreateKytViewByName(QStringLiteral("NotAView")));
    EXPECT_FALSE(UIHelper::CreateKytViewByName(QStringLiteral("QString")));
}

// Creates the library's views by name and uses them before Init, when they have neither
// descriptor, data id nor controller. A new view that takes one of these for granted in its show,
// refresh or search code fails here.
TEST_F(ViewFramework, EveryLibraryViewIsRegisteredAndSurvivesUseBeforeInit)
{
    const char* const names[] = {"KytCommonControl", "KytGridView", "KytStackedWidget", "KytViewImpl", "KytInput",
                                 "KytLabel", "KytIntButton", "KytBoolButton", "KytCombo", "KytColorButton",
                                 "KytCheckBox", "KytSwitchButton", "KytTreeWidget", "KytListWidget",
                                 "KytNephogramWidget", "KytDataLabel", "KytPanelWidget", "KytScrollArea"};
    for (const char* name : names) {
        const std::shared_ptr<KytView> view = UIHelper::CreateKytViewByName(QString::fromLatin1(name));
        ASSERT_TRUE(view) << name;
        // A class that lacks Q_OBJECT reports the name of its base, so this comparison catches
        // that as well as a name registered for the wrong class.
        EXPECT_EQ(QString::fromLatin1(view->metaObject()->className()), QStringLiteral("Kyt::") + QLatin1String(name));
        // An application that shows or refreshes a view it has not initialised gets an empty view.
        view->resize(100, 40);
        // Showing comes before the refresh, so the layout and show events also run on the
        // uninitialised view.
        view->show();
        view->OnViewInvalidated(QStringLiteral("match_all"));
        EXPECT_EQ(view->FindWidget(QStringLiteral("x"), 3, FindByObjectName), nullptr) << name;
        view->hide();
    }
    EXPECT_FALSE(UIHelper::CreateKytViewByName(QStringLiteral("KytLazyWidget"))) << "created directly, not by name";
}

// Of five keys, "missing" has no library entry and is dropped before AddWidget, while "untyped"
// and "unknown" have a descriptor but no usable type and arrive with a null widget. That leaves 5
// - 1 = 4 calls, in the order of the children list.
TEST_F(ViewFramework, BuildsChildrenInOrderAndReservesPlacesForTheOnesItCannotCreate)
{
    const auto view = form.BuildAs<RecordingView>(R"({
        "root": {"type": "RecordingView", "object_name": "root",
                 "children": ["first", "missing", "untyped", "unknown", "second"]},
        "first": {"type": "KytLabel", "object_name": "first", "data": "a"},
        "untyped": {"object_name": "untyped"},
        "unknown": {"type": "KytNoSuchView", "object_name": "unknown"},
        "second": {"type": "Kyt::KytLabel", "object_name": "second", "data": "#panel"}
    })");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->objectName(), QStringLiteral("root"));
    ASSERT_EQ(view->added.size(), 4u) << "the missing key is skipped";
    EXPECT_EQ(view->added[0].second, QStringLiteral("first"));
    EXPECT_NE(view->added[0].first, nullptr);
    // The null widget still comes with its descriptor, so a container can keep the place free.
    EXPECT_EQ(view->added[1], std::make_pair(static_cast<QWidget*>(nullptr), QStringLiteral("untyped")));
    EXPECT_EQ(view->added[2], std::make_pair(static_cast<QWidget*>(nullptr), QStringLiteral("unknown")));
    EXPECT_EQ(view->added[3].second, QStringLiteral("second"));

    // Child views are the ones really created, so two of the four calls count here.
    ASSERT_EQ(view->ChildViews().size(), 2u);
    EXPECT_EQ(view->ChildViews()[0].first, QStringLiteral("first"));
    EXPECT_EQ(view->ChildViews()[0].second->parentWidget(), view.get());
    // The base AddWidget puts nothing into the layout for a null widget.
    EXPECT_EQ(view->layout()->count(), 2);
}

// With mode at 1, "shown" holds and "refused" fails. "root#mode" alone has no comparison, does not
// parse, and so does not keep its child from being built.
TEST_F(ViewFramework, AFalseCreateConditionLeavesTheChildOut)
{
    form.Set(QStringLiteral("root#mode"), 1);
    const auto view = form.BuildAs<RecordingView>(R"({
        "root": {"type": "RecordingView", "children": ["shown", "refused", "unparsed"]},
        "shown": {"type": "KytLabel", "object_name": "shown", "create_condition": "root#mode==1"},
        "refused": {"type": "KytLabel", "object_name": "refused", "create_condition": "root#mode==2"},
        "unparsed": {"type": "KytLabel", "object_name": "unparsed", "create_condition": "root#mode"}
    })");
    ASSERT_TRUE(view);
    ASSERT_EQ(view->ChildViews().size(), 2u);
    EXPECT_EQ(view->ChildViews()[0].first, QStringLiteral("shown"));
    EXPECT_EQ(view->ChildViews()[1].first, QStringLiteral("unparsed")) << "a condition that does not parse creates";
    // Unlike a child of unknown type, a refused one does not reach AddWidget even as null, so no
    // place is kept for it.
    ASSERT_EQ(view->added.size(), 2u) << "the refused child is not laid out either";
    EXPECT_EQ(view->FindWidget(QStringLiteral("refused"), 1, FindByObjectName), nullptr);

    // The root itself refused: Init answers false.
    EXPECT_FALSE(form.Build(R"({"root": {"type": "KytLabel", "create_condition": "root#mode==2"}})"));
}

// Two switches decide: visible_condition and the last SetVisible call. The steps below change one
// at a time and check that the label shows just when both say yes.
TEST_F(ViewFramework, VisibilityIsTheConditionAndTheWishTogether)
{
    form.Set(QStringLiteral("root#show"), 0);
    const auto root = form.BuildAs<RecordingView>(R"({
        "root": {"type": "RecordingView", "children": ["label"]},
        "label": {"type": "KytLabel", "object_name": "label", "visible_condition": "root#show==1"}
    })");
    ASSERT_TRUE(root);
    // isVisible is false under a hidden parent, so the root has to be on screen for the checks on
    // the label to mean anything.
    root->show();
    auto* label = qobject_cast<KytViewImpl*>(root->FindWidget(QStringLiteral("label"), 1, FindByObjectName));
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->isVisible()) << "hidden at creation";

    // The wish is remembered although it has no effect yet; it takes effect when the data changes
    // below.
    label->SetVisible(true);
    EXPECT_FALSE(label->isVisible()) << "the condition still says no";

    form.Set(QStringLiteral("root#show"), 1);
    EXPECT_TRUE(label->isVisible()) << "the invalidation turned the condition true";

    label->SetVisible(false);
    EXPECT_FALSE(label->isVisible()) << "the wish alone hides it";
    // Takes the condition to false and back to true, so that it is evaluated anew while the wish
    // stays at hidden.
    form.Set(QStringLiteral("root#show"), 0);
    form.Set(QStringLiteral("root#show"), 1);
    EXPECT_FALSE(label->isVisible()) << "the condition alone does not show it";
    label->SetVisible(true);
    EXPECT_TRUE(label->isVisible());
}

TEST_F(ViewFramework, EnableConditionsFollowTheData)
{
    form.Set(QStringLiteral("root#count"), 3);
    // The condition contains a bracket followed by a quote, which would end a plain raw string
    // early; hence the json delimiter.
    const auto root = form.Build(R"json({
        "root": {"type": "KytViewImpl", "children": ["label"]},
        "label": {"type": "KytLabel", "object_name": "label", "enable_condition": "IsEven(root#count)"}
    })json");
    ASSERT_TRUE(root);
    QWidget* label = root->FindWidget(QStringLiteral("label"), 1, FindByObjectName);
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->isEnabled());
    // 3 is odd and disabled the label at creation. The change to 4 has to reach the label by
    // itself, as the test makes no further call on the view.
    form.Set(QStringLiteral("root#count"), 4);
    EXPECT_TRUE(label->isEnabled());
}

// An invalidation picks conditions by plain text containment. The match can be too wide, which
// costs an extra evaluation but does not miss a condition that names the id.
TEST_F(ViewFramework, InvalidationReevaluatesEveryConditionThatContainsTheId)
{
    form.Set(QStringLiteral("a#b"), 0);
    form.Set(QStringLiteral("a#bc"), 1);
    const auto root = form.Build(R"({
        "root": {"type": "KytViewImpl", "children": ["label"]},
        "label": {"type": "KytLabel", "object_name": "label", "enable_condition": "a#bc==1"}
    })");
    ASSERT_TRUE(root);
    // The build has already evaluated the condition, so the checks count from here and not from
    // zero.
    const int before = form.controller->evaluations;
    root->OnViewInvalidated(QStringLiteral("a#b")); // a substring of a#bc
    EXPECT_EQ(form.controller->evaluations, before + 1);
    root->OnViewInvalidated(QStringLiteral("x#y"));
    EXPECT_EQ(form.controller->evaluations, before + 1);
    // "match_all" does not occur in the condition's text, yet it has to trigger an evaluation.
    root->OnViewInvalidated(QStringLiteral("match_all"));
    EXPECT_EQ(form.controller->evaluations, before + 2);
}

// The first id passes through the root to the child. With stopAtSelf set the second one ends at
// the root, so the child's list stays as it was.
TEST_F(ViewFramework, AViewThatAnswersFalseFromUpdateViewSelfKeepsItsChildrenOutOfTheInvalidation)
{
    const auto root = form.BuildAs<RecordingView>(R"({
        "root": {"type": "RecordingView", "children": ["child"]},
        "child": {"type": "RecordingView", "object_name": "child"}
    })");
    ASSERT_TRUE(root);
    auto* child = qobject_cast<RecordingView*>(root->FindWidget(QStringLiteral("child"), 1, FindByObjectName));
    ASSERT_NE(child, nullptr);
    root->OnViewInvalidated(QStringLiteral("x"));
    // Comparing the whole list also shows that building the child recorded no update on it.
    EXPECT_EQ(child->updates, QStringList{QStringLiteral("x")});
    root->stopAtSelf = true;
    root->OnViewInvalidated(QStringLiteral("y"));
    EXPECT_EQ(child->updates, QStringList{QStringLiteral("x")});
}

// The second argument is the number of levels below the start: 0 looks at the view itself, 1 adds
// its children and 2 its grandchildren. The start view is part of the search.
TEST_F(ViewFramework, FindWidgetSearchesAsDeepAsItIsTold)
{
    const auto root = form.Build(R"({
        "root": {"type": "KytViewImpl", "object_name": "root", "pos_id": "p0", "children": ["child"]},
        "child": {"type": "KytViewImpl", "object_name": "child", "pos_id": "p1", "children": ["grandchild"]},
        "grandchild": {"type": "KytLabel", "object_name": "grandchild", "pos_id": "p2"}
    })");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->FindWidget(QStringLiteral("root"), 0, FindByObjectName), root.get());
    EXPECT_EQ(root->FindWidget(QStringLiteral("child"), 0, FindByObjectName), nullptr);
    EXPECT_NE(root->FindWidget(QStringLiteral("child"), 1, FindByObjectName), nullptr);
    EXPECT_EQ(root->FindWidget(QStringLiteral("grandchild"), 1, FindByObjectName), nullptr);
    EXPECT_NE(root->FindWidget(QStringLiteral("grandchild"), 2, FindByObjectName), nullptr);
    EXPECT_EQ(root->FindWidget(QStringLiteral("p1"), 1, FindByPosId)->objectName(), QStringLiteral("child"));
    // A condition value of 7 finds "p2" by its pos_id, just as FindByPosId would.
    EXPECT_NE(root->FindWidget(QStringLiteral("p2"), 2, static_cast<EnumFindCondition>(7)), nullptr);
    // "child" is an object name here; its pos_id is p1, so the two kinds of search do not mix.
    EXPECT_EQ(root->FindWidget(QStringLiteral("child"), 1, FindByPosId), nullptr);
}

TEST_F(ViewFramework, FixedSizesAreReadAsDecimalTextOrNumbers)
{
    const auto view = form.Build(R"({"root": {"type": "KytLabel", "fixed_width": 300, "fixed_height": "40"}})");
    ASSERT_TRUE(view);
    // A fixed width sets the minimum and the maximum, so both are checked.
    EXPECT_EQ(view->minimumWidth(), 300);
    EXPECT_EQ(view->maximumWidth(), 300);
    EXPECT_EQ(view->minimumHeight(), 40);
    const auto bad = form.Build(R"({"root": {"type": "KytLabel", "fixed_height": "tall"}})");
    ASSERT_TRUE(bad);
    // Text that is no number counts as 0. The view is still created, but with no height.
    EXPECT_EQ(bad->maximumHeight(), 0);
}

// Writes two files of the same name whose label differs in object_name, so the name found in the
// view tells which copy was read.
TEST_F(ViewFramework, ChildrenComeFromTheDescriptorFileAFileInTheApplicationFolderWinning)
{
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const QString folderName = QStringLiteral("widgets-test-%1").arg(QCoreApplication::applicationPid());
    const QString appFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/') + folderName;
    ASSERT_TRUE(QDir().mkpath(appFolder));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // The ASSERT inside returns from the lambda and not from the test. The file is closed, and so
    // written out, when it goes out of scope.
    const auto write = [](const QString& path, const char* text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(appFolder + QStringLiteral("/library.json"),
          R"({"from_file": {"type": "KytLabel", "object_name": "from_app_folder"}})");
    write(elsewhere.path() + QStringLiteral("/library.json"),
          R"({"from_file": {"type": "KytLabel", "object_name": "from_path"}})");

    // The library passed to Build holds nothing but the root, so "from_file" can come from nowhere
    // but the descriptor file.
    const auto build = [this](const QString& file) {
        QJsonObject root{{QStringLiteral("type"), QStringLiteral("KytViewImpl")},
                         {QStringLiteral("ui_info_file"), file},
                         {QStringLiteral("children"), QJsonArray{QStringLiteral("from_file")}}};
        return form.Build(QJsonObject{{QStringLiteral("root"), root}});
    };
    // ":/<folder>/library.json" is looked for in the application folder first.
    const auto fromApp = build(QStringLiteral(":/") + folderName + QStringLiteral("/library.json"));
    ASSERT_TRUE(fromApp);
    EXPECT_NE(fromApp->FindWidget(QStringLiteral("from_app_folder"), 1, FindByObjectName), nullptr);

    // A path outside the resource form is taken as it stands; the copy in the application folder
    // must not get in its way.
    const auto fromPath = build(elsewhere.path() + QStringLiteral("/library.json"));
    ASSERT_TRUE(fromPath);
    EXPECT_NE(fromPath->FindWidget(QStringLiteral("from_path"), 1, FindByObjectName), nullptr);

    // Neither readable, or not a regular file: no children, and no endless read.
    for (const QString& file : {QStringLiteral(":/nowhere/library.json"), QStringLiteral("/dev/zero")}) {
        const auto none = build(file);
        ASSERT_TRUE(none) << file.toStdString();
        EXPECT_TRUE(static_cast<KytViewImpl*>(none.get())->ChildViews().empty()) << file.toStdString();
    }
    // The QTemporaryDir removes itself, but this folder was made with mkpath and has to be cleared
    // by hand.
    QDir(appFolder).removeRecursively();
}

// The answer tells whether the file could be read, not whether it held usable JSON. A broken file
// gives true and an empty object; an absent one gives false and leaves the object alone.
TEST_F(ViewFramework, LoadingADescriptorFileThatIsNoJsonObjectGivesAnEmptyLibrary)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/broken.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[1, 2");
    // Closing writes the buffered text out; the loader opens the file by itself and could
    // otherwise find it empty.
    file.close();
    // The old entry makes the outcomes distinguishable: it disappears when the file was read and
    // stays when it was not.
    QJsonObject out{{QStringLiteral("old"), 1}};
    EXPECT_TRUE(UIHelper::LoadUiInfoFromFile(path, out));
    EXPECT_TRUE(out.isEmpty());
    out = QJsonObject{{QStringLiteral("old"), 1}};
    EXPECT_FALSE(UIHelper::LoadUiInfoFromFile(folder.path() + QStringLiteral("/absent.json"), out));
    EXPECT_TRUE(out.contains(QStringLiteral("old")));
}

// Init keeps the descriptor without building from it. The invalidation of the widget's own id,
// here root#page, starts the build, and later ones do not repeat it.
TEST_F(ViewFramework, ALazyWidgetBuildsOnceOnTheInvalidationOfItsOwnId)
{
    const QJsonObject library = ParseJson(R"({
        "lazy": {"type": "KytViewImpl", "children": ["label"]},
        "label": {"type": "KytLabel", "object_name": "label"}
    })");
    KytLazyWidget lazy;
    ASSERT_TRUE(lazy.Init(form.root->CreateDataId(QStringLiteral("page")), library.value(QStringLiteral("lazy")).toObject(),
                          form.controller, library));
    // No layout yet means that Init has built nothing.
    EXPECT_EQ(lazy.layout(), nullptr);
    // "match_all" refreshes ordinary views but must not set off the build, or one general refresh
    // would build the lazy pages at once.
    lazy.OnViewInvalidated(QStringLiteral("match_all"));
    lazy.OnViewInvalidated(QStringLiteral("root#other"));
    EXPECT_FALSE(lazy.IsBuilt());
    EXPECT_EQ(lazy.FindWidget(QStringLiteral("label"), 1, FindByObjectName), nullptr);

    // Built while it is on screen: what it builds shows.
    lazy.show();
    lazy.OnViewInvalidated(QStringLiteral("root#page"));
    EXPECT_TRUE(lazy.IsBuilt());
    QWidget* label = lazy.FindWidget(QStringLiteral("label"), 1, FindByObjectName);
    ASSERT_NE(label, nullptr);
    // Qt shows a widget that joins the layout of a visible parent from a queued call, so the queue
    // has to run before the check.
    QApplication::processEvents();
    EXPECT_TRUE(label->isVisible());
    lazy.OnViewInvalidated(QStringLiteral("root#page"));
    EXPECT_EQ(lazy.ChildViews().size(), 1u) << "built once";
}

// A view whose descriptor comes round again below it would contain itself
// without end. It is refused with an error, whatever container the loop runs
// through, and so is every view on the way round; a loop further down costs
// the views above it nothing. Built with the style sheet, as in the
// application: these took minutes when every level was built in full.
TEST_F(ViewFramework, AViewThatContainsItselfIsRefusedWithAnError)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.path() + QStringLiteral("/loop.json");
    // The same descriptor text serves twice, as the root passed to Build and as "inner" in the
    // file. It names the file as the source of its children, so inner leads back to inner.
    const QString inner = QStringLiteral(R"({"type": "KytViewImpl", "ui_info_file": "%1", "children": ["inner"]})")
                              .arg(file);
    QFile loop(file);
    ASSERT_TRUE(loop.open(QIODevice::WriteOnly));
    loop.write(QStringLiteral(R"({"inner": %1})").arg(inner).toUtf8());
    loop.close();
    const QByteArray throughFiles = QStringLiteral(R"({"root": %1})").arg(inner).toUtf8();

    struct Case {
        const char* what;
        QByteArray json;
        int rootChildren; // -1: the root itself is refused
    };
    // The last field follows from what the loop takes away. In "a loop below the root" the list
    // label, loop, label loses its middle entry and leaves 2. In the tree case the whole "loop"
    // item goes, its "kept" child included, which leaves 1.
    const Case cases[] = {
        {"a list that lists itself", R"({"root": {"type": "KytListWidget", "listitems": ["root", "root"]}})", -1},
        {"a scroll area holding a stacked widget that lists both", R"({
            "root": {"type": "KytScrollArea", "children": ["stack"]},
            "stack": {"type": "KytStackedWidget", "children": ["root", "stack"]}})", -1},
        {"a view and a label that list each other", R"({
            "root": {"type": "KytViewImpl", "children": ["other"]},
            "other": {"type": "KytLabel", "children": ["root"]}})", -1},
        {"a panel that is its own content", R"({"root": {"type": "KytPanelWidget", "content_widget": "root"}})", -1},
        {"a tree that is its own item view", R"({"root": {"type": "KytTreeWidget", "treeitems": ["root"]}})", -1},
        // The root names the file but is not in it: its child is the first to come round.
        {"descriptor files that name each other", throughFiles, 0},
        {"a loop below the root", R"({
            "root": {"type": "KytViewImpl", "children": ["label", "loop", "label"]},
            "label": {"type": "KytLabel", "text": "kept"},
            "loop": {"type": "KytGridView", "children": ["label", "loop"]}})", 2},
        {"a tree item that lists itself", R"({
            "root": {"type": "KytTreeWidget", "treeitems": ["loop", "kept"]},
            "loop": {"type": "KytTreeWidgetItem", "text": "loop", "treeitems": ["kept", "loop"]},
            "kept": {"type": "KytLabel", "text": "kept"}})", 1},
    };
    Widgetry::loadStyleSheet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so that a message logged by an earlier loop cannot satisfy the
        // check.
        LogCapture log;
        // Hides the fixture's form, which gives each case its own data and controller.
        Form form;
        const auto view = form.Build(ParseJson(c.json.constData()));
        // Checked before the cases part ways, because the error is due whether the root or a view
        // below it was refused.
        EXPECT_TRUE(log.contains(QStringLiteral("contains itself"))) << log.all().join('\n').toStdString();
        if (c.rootChildren < 0) {
            EXPECT_FALSE(view);
            continue;
        }
        ASSERT_TRUE(view);
        auto* root = static_cast<KytViewImpl*>(view.get());
        EXPECT_EQ(root->ChildViews().size(), std::size_t(c.rootChildren));
        if (auto* tree = qobject_cast<KytTreeWidget*>(view.get())) {
            QApplication::processEvents();
            // processEvents does not deliver deferred deletions when no event loop is running, so
            // they are sent by hand; otherwise an item waiting for deletion could still be
            // counted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(tree->getTreeWidget()->topLevelItemCount(), 1) << "the looping item is left out";
            EXPECT_EQ(tree->ChildViews().size(), 1u);
        }
    }
    // The style sheet belongs to the application and would stay on for the tests that follow.
    qApp->setStyleSheet(QString());
}

// The same descriptor in several places, or a chain of different ones, is no loop.
TEST_F(ViewFramework, ADescriptorUsedInSeveralPlacesIsNoLoop)
{
    LogCapture log;
    // "row" is used under three parents but does not lie below itself. A check that remembered
    // each key once seen, instead of the keys on the way down, would wrongly refuse it.
    const auto view = form.Build(R"({
        "root": {"type": "KytViewImpl", "children": ["row", "box", "row"]},
        "box": {"type": "KytViewImpl", "children": ["row", "inner"]},
        "inner": {"type": "KytListWidget", "listitems": ["row", "row"]},
        "row": {"type": "KytLabel", "text": "row"}
    })");
    ASSERT_TRUE(view);
    EXPECT_FALSE(log.contains(QStringLiteral("contains itself")));
    // The root holds two rows, the box one and the list inside the box two: 2 + 1 + 2 = 5.
    EXPECT_EQ(view->findChildren<KytLabel*>().size(), 5);
}

// Descriptors that each list the next one many times multiply without any
// loop; the build stops at its bound instead of running for ever.
TEST_F(ViewFramework, ADescriptorLibraryThatMultipliesStopsAtTheViewBound)
{
    LogCapture log;
    // Ten entries per level would make 1 + 10 + 100 + 1,000 + 10,000 + 100,000 = 111,111 views,
    // with no key below itself, so the loop check cannot help here.
    const auto wide = form.Build(R"({
        "root": {"type": "KytViewImpl", "children": ["a","a","a","a","a","a","a","a","a","a"]},
        "a": {"type": "KytViewImpl", "children": ["b","b","b","b","b","b","b","b","b","b"]},
        "b": {"type": "KytViewImpl", "children": ["c","c","c","c","c","c","c","c","c","c"]},
        "c": {"type": "KytViewImpl", "children": ["d","d","d","d","d","d","d","d","d","d"]},
        "d": {"type": "KytViewImpl", "children": ["e","e","e","e","e","e","e","e","e","e"]},
        "e": {"type": "KytViewImpl"}
    })");
    // Reaching the bound does not refuse the root; the caller gets the part built so far, and the
    // log tells why it is incomplete.
    ASSERT_TRUE(wide);
    EXPECT_TRUE(log.contains(QStringLiteral("views in one build")));
}

// A view joins its parent before it builds its own children, so each view is
// restyled a bounded number of times however deep the form: a view that
// joined its parent only when finished dragged its whole subtree through a
// restyle at every level above it.
TEST_F(ViewFramework, BuildingADeepFormRestylesEachWidgetABoundedNumberOfTimes)
{
    struct StyleChanges : QObject {
        int count = 0;
        // Installed on the application, it sees the events of all its objects. The comparison adds
        // 0 or 1, and answering false lets the event carry on to its receiver.
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::StyleChange;
            return false;
        }
    };
    // Twelve levels, each of two containers of the next level, through every kind of container.
    QJsonObject library;
    // The level modulo 7 picks the type, so with ten levels the first three types come round a
    // second time at levels 7 to 9.
    const char* const types[] = {"KytViewImpl", "KytListWidget", "KytScrollArea", "KytPanelWidget",
                                 "KytGridView", "KytTreeWidget", "KytStackedWidget"};
    const int depth = 10;
    for (int level = 0; level < depth; ++level) {
        const QString type = QLatin1String(types[level % 7]);
        // The last container level points to the label instead of a further level, which ends the
        // chain.
        const QString next = level + 1 < depth ? QStringLiteral("l%1").arg(level + 1) : QStringLiteral("leaf");
        QJsonObject descriptor{{QStringLiteral("type"), type}};
        const QJsonArray two{next, next};
        // Containers read their content from different keys: the list from "listitems", the tree
        // from "treeitems" and the rest here from "children". Under the wrong key a level would
        // stay empty and cut off those below it.
        if (type == QLatin1String("KytListWidget"))
            descriptor.insert(QStringLiteral("listitems"), two);
        else if (type == QLatin1String("KytTreeWidget"))
            descriptor.insert(QStringLiteral("treeitems"), two);
        else if (type == QLatin1String("KytPanelWidget"))
            descriptor.insert(QStringLiteral("children"), two);
        else
            descriptor.insert(QStringLiteral("children"), two);
        // Build starts at "root", so level 0 is stored under that name; the others use the same
        // l1, l2 names that the level above put in its array.
        library.insert(level == 0 ? QStringLiteral("root") : QStringLiteral("l%1").arg(level), descriptor);
    }
    library.insert(QStringLiteral("leaf"), QJsonObject{{QStringLiteral("type"), QStringLiteral("KytLabel")},
                                                       {QStringLiteral("text"), QStringLiteral("leaf")}});
    // Loaded before the filter is installed, so that applying the sheet itself is not counted.
    Widgetry::loadStyleSheet();
    StyleChanges changes;
    qApp->installEventFilter(&changes);
    const auto view = form.Build(library);
    // Removed before the sheet is taken off, since that restyles the widgets once more and would
    // spoil the count.
    qApp->removeEventFilter(&changes);
    qApp->setStyleSheet(QString());
    ASSERT_TRUE(view);
    // findChildren does not include the view it is called on, hence the 1 for the root.
    const int widgets = view->findChildren<QWidget*>().size() + 1;
    // Two entries per level double the number ten times, so 1,024 labels show that no level was
    // lost and that the count below is for a full form.
    EXPECT_EQ(view->findChildren<KytLabel*>().size(), 1 << depth);
    // The limit is on the sum, an average of three style changes per widget. If whole subtrees
    // were restyled at each level, the sum would grow with the depth and pass it.
    EXPECT_LE(changes.count, 3 * widgets) << widgets << " widgets";
}

TEST_F(ViewFramework, AChildViewHeldElsewhereOutlivesItsParent)
{
    std::shared_ptr<KytView> kept;
    {
        const auto root = form.Build(R"({
            "root": {"type": "KytViewImpl", "children": ["label"]},
            "label": {"type": "KytLabel", "object_name": "label"}
        })");
        ASSERT_TRUE(root);
        // Copies the shared pointer out of the parent's list, so the label has an owner when the
        // root goes at the end of the block.
        kept = static_cast<KytViewImpl*>(root.get())->ChildViews().at(0).second;
    }
    ASSERT_TRUE(kept);
    // A QObject deletes the children it still has, so the parent must have let go of the label
    // while being destroyed. Otherwise kept would point to a deleted widget.
    EXPECT_EQ(kept->parentWidget(), nullptr);
    EXPECT_EQ(kept->objectName(), QStringLiteral("label"));
}

// The view is built with "a" and then moved to "b". The new id is no entry in the data; the
// refresh comes from the change of id and not from a change of data.
TEST_F(ViewFramework, SetDataIdRefreshesTheViewForItsNewId)
{
    const auto view = form.BuildAs<RecordingView>(R"({"root": {"type": "RecordingView", "data": "a"}})");
    ASSERT_TRUE(view);
    view->setDataId(form.root->CreateDataId(QStringLiteral("b")));
    // Just the last update is compared, which leaves open how many came before it.
    EXPECT_EQ(view->updates.last(), QStringLiteral("root#b"));
}

} // namespace

#include "view_framework_test.moc"
