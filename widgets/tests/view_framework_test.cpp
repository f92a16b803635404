// Building views from descriptors: creation by name, children, conditions,
// invalidation, finding, descriptor files and the lazy view.
#include "widget_test_support.h"

#include <widgetry/kyt_label.h>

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
    RecordingView(const RecordingView& other) : KytViewImpl(other) {}

    bool AddWidget(QWidget* widget, const QJsonObject& descriptor) override
    {
        added.emplace_back(widget, descriptor.value(QStringLiteral("object_name")).toString());
        return KytViewImpl::AddWidget(widget, descriptor);
    }
    bool UpdateViewSelf(const QString& id) override
    {
        updates.append(id);
        return !stopAtSelf;
    }

    std::vector<std::pair<QWidget*, QString>> added;
    QStringList updates;
    bool stopAtSelf = false;
};

} // namespace Kyt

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
    void SetUp() override { Widgetry::RegisterView<RecordingView>("RecordingView"); }
    Form form;
};

TEST_F(ViewFramework, CreatesViewsByPlainAndQualifiedClassName)
{
    for (const char* name : {"KytLabel", "Kyt::KytLabel"}) {
        const std::shared_ptr<KytView> view = UIHelper::CreateKytViewByName(QString::fromLatin1(name));
        ASSERT_TRUE(view) << name;
        EXPECT_STREQ(view->metaObject()->className(), "Kyt::KytLabel");
    }
    EXPECT_TRUE(UIHelper::CreateKytViewByName(QStringLiteral("RecordingView")));
    EXPECT_FALSE(UIHelper::CreateKytViewByName(QStringLiteral("KytNoSuchView")));
    EXPECT_FALSE(UIHelper::CreateKytViewByName(QString()));
    // Registered as a meta-type, but not a view: never created as one.
    qRegisterMetaType<NotAView>("NotAView");
    EXPECT_FALSE(UIHelper::CreateKytViewByName(QStringLiteral("NotAView")));
    EXPECT_FALSE(UIHelper::CreateKytViewByName(QStringLiteral("QString")));
}

TEST_F(ViewFramework, EveryLibraryViewIsRegisteredAndSurvivesUseBeforeInit)
{
    const char* const names[] = {"KytCommonControl", "KytGridView", "KytStackedWidget", "KytViewImpl", "KytInput",
                                 "KytLabel", "KytIntButton", "KytBoolButton", "KytCombo", "KytColorButton",
                                 "KytCheckBox", "KytSwitchButton", "KytTreeWidget", "KytListWidget",
                                 "KytNephogramWidget", "KytDataLabel", "KytPanelWidget", "KytScrollArea"};
    for (const char* name : names) {
        const std::shared_ptr<KytView> view = UIHelper::CreateKytViewByName(QString::fromLatin1(name));
        ASSERT_TRUE(view) << name;
        EXPECT_EQ(QString::fromLatin1(view->metaObject()->className()), QStringLiteral("Kyt::") + QLatin1String(name));
        // An application that shows or refreshes a view it has not initialised gets an empty view.
        view->resize(100, 40);
        view->show();
        view->OnViewInvalidated(QStringLiteral("match_all"));
        EXPECT_EQ(view->FindWidget(QStringLiteral("x"), 3, FindByObjectName), nullptr) << name;
        view->hide();
    }
    EXPECT_FALSE(UIHelper::CreateKytViewByName(QStringLiteral("KytLazyWidget"))) << "created directly, not by name";
}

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
    EXPECT_EQ(view->added[1], std::make_pair(static_cast<QWidget*>(nullptr), QStringLiteral("untyped")));
    EXPECT_EQ(view->added[2], std::make_pair(static_cast<QWidget*>(nullptr), QStringLiteral("unknown")));
    EXPECT_EQ(view->added[3].second, QStringLiteral("second"));

    ASSERT_EQ(view->ChildViews().size(), 2u);
    EXPECT_EQ(view->ChildViews()[0].first, QStringLiteral("first"));
    EXPECT_EQ(view->ChildViews()[0].second->parentWidget(), view.get());
    EXPECT_EQ(view->layout()->count(), 2);
}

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
    ASSERT_EQ(view->added.size(), 2u) << "the refused child is not laid out either";
    EXPECT_EQ(view->FindWidget(QStringLiteral("refused"), 1, FindByObjectName), nullptr);

    // The root itself refused: Init answers false.
    EXPECT_FALSE(form.Build(R"({"root": {"type": "KytLabel", "create_condition": "root#mode==2"}})"));
}

TEST_F(ViewFramework, VisibilityIsTheConditionAndTheWishTogether)
{
    form.Set(QStringLiteral("root#show"), 0);
    const auto root = form.BuildAs<RecordingView>(R"({
        "root": {"type": "RecordingView", "children": ["label"]},
        "label": {"type": "KytLabel", "object_name": "label", "visible_condition": "root#show==1"}
    })");
    ASSERT_TRUE(root);
    root->show();
    auto* label = qobject_cast<KytViewImpl*>(root->FindWidget(QStringLiteral("label"), 1, FindByObjectName));
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->isVisible()) << "hidden at creation";

    label->SetVisible(true);
    EXPECT_FALSE(label->isVisible()) << "the condition still says no";

    form.Set(QStringLiteral("root#show"), 1);
    EXPECT_TRUE(label->isVisible()) << "the invalidation turned the condition true";

    label->SetVisible(false);
    EXPECT_FALSE(label->isVisible()) << "the wish alone hides it";
    form.Set(QStringLiteral("root#show"), 0);
    form.Set(QStringLiteral("root#show"), 1);
    EXPECT_FALSE(label->isVisible()) << "the condition alone does not show it";
    label->SetVisible(true);
    EXPECT_TRUE(label->isVisible());
}

TEST_F(ViewFramework, EnableConditionsFollowTheData)
{
    form.Set(QStringLiteral("root#count"), 3);
    const auto root = form.Build(R"json({
        "root": {"type": "KytViewImpl", "children": ["label"]},
        "label": {"type": "KytLabel", "object_name": "label", "enable_condition": "IsEven(root#count)"}
    })json");
    ASSERT_TRUE(root);
    QWidget* label = root->FindWidget(QStringLiteral("label"), 1, FindByObjectName);
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->isEnabled());
    form.Set(QStringLiteral("root#count"), 4);
    EXPECT_TRUE(label->isEnabled());
}

TEST_F(ViewFramework, InvalidationReevaluatesEveryConditionThatContainsTheId)
{
    form.Set(QStringLiteral("a#b"), 0);
    form.Set(QStringLiteral("a#bc"), 1);
    const auto root = form.Build(R"({
        "root": {"type": "KytViewImpl", "children": ["label"]},
        "label": {"type": "KytLabel", "object_name": "label", "enable_condition": "a#bc==1"}
    })");
    ASSERT_TRUE(root);
    const int before = form.controller->evaluations;
    root->OnViewInvalidated(QStringLiteral("a#b")); // a substring of a#bc
    EXPECT_EQ(form.controller->evaluations, before + 1);
    root->OnViewInvalidated(QStringLiteral("x#y"));
    EXPECT_EQ(form.controller->evaluations, before + 1);
    root->OnViewInvalidated(QStringLiteral("match_all"));
    EXPECT_EQ(form.controller->evaluations, before + 2);
}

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
    EXPECT_EQ(child->updates, QStringList{QStringLiteral("x")});
    root->stopAtSelf = true;
    root->OnViewInvalidated(QStringLiteral("y"));
    EXPECT_EQ(child->updates, QStringList{QStringLiteral("x")});
}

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
    EXPECT_NE(root->FindWidget(QStringLiteral("p2"), 2, static_cast<EnumFindCondition>(7)), nullptr);
    EXPECT_EQ(root->FindWidget(QStringLiteral("child"), 1, FindByPosId), nullptr);
}

TEST_F(ViewFramework, FixedSizesAreReadAsDecimalTextOrNumbers)
{
    const auto view = form.Build(R"({"root": {"type": "KytLabel", "fixed_width": 300, "fixed_height": "40"}})");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->minimumWidth(), 300);
    EXPECT_EQ(view->maximumWidth(), 300);
    EXPECT_EQ(view->minimumHeight(), 40);
    const auto bad = form.Build(R"({"root": {"type": "KytLabel", "fixed_height": "tall"}})");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->maximumHeight(), 0);
}

TEST_F(ViewFramework, ChildrenComeFromTheDescriptorFileAFileInTheApplicationFolderWinning)
{
    const QString folderName = QStringLiteral("widgets-test-%1").arg(QCoreApplication::applicationPid());
    const QString appFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/') + folderName;
    ASSERT_TRUE(QDir().mkpath(appFolder));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const auto write = [](const QString& path, const char* text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(appFolder + QStringLiteral("/library.json"),
          R"({"from_file": {"type": "KytLabel", "object_name": "from_app_folder"}})");
    write(elsewhere.path() + QStringLiteral("/library.json"),
          R"({"from_file": {"type": "KytLabel", "object_name": "from_path"}})");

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

    const auto fromPath = build(elsewhere.path() + QStringLiteral("/library.json"));
    ASSERT_TRUE(fromPath);
    EXPECT_NE(fromPath->FindWidget(QStringLiteral("from_path"), 1, FindByObjectName), nullptr);

    // Neither readable, or not a regular file: no children, and no endless read.
    for (const QString& file : {QStringLiteral(":/nowhere/library.json"), QStringLiteral("/dev/zero")}) {
        const auto none = build(file);
        ASSERT_TRUE(none) << file.toStdString();
        EXPECT_TRUE(static_cast<KytViewImpl*>(none.get())->ChildViews().empty()) << file.toStdString();
    }
    QDir(appFolder).removeRecursively();
}

TEST_F(ViewFramework, LoadingADescriptorFileThatIsNoJsonObjectGivesAnEmptyLibrary)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/broken.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[1, 2");
    file.close();
    QJsonObject out{{QStringLiteral("old"), 1}};
    EXPECT_TRUE(UIHelper::LoadUiInfoFromFile(path, out));
    EXPECT_TRUE(out.isEmpty());
    out = QJsonObject{{QStringLiteral("old"), 1}};
    EXPECT_FALSE(UIHelper::LoadUiInfoFromFile(folder.path() + QStringLiteral("/absent.json"), out));
    EXPECT_TRUE(out.contains(QStringLiteral("old")));
}

TEST_F(ViewFramework, ALazyWidgetBuildsOnceOnTheInvalidationOfItsOwnId)
{
    const QJsonObject library = ParseJson(R"({
        "lazy": {"type": "KytViewImpl", "children": ["label"]},
        "label": {"type": "KytLabel", "object_name": "label"}
    })");
    KytLazyWidget lazy;
    ASSERT_TRUE(lazy.Init(form.root->CreateDataId(QStringLiteral("page")), library.value(QStringLiteral("lazy")).toObject(),
                          form.controller, library));
    EXPECT_EQ(lazy.layout(), nullptr);
    lazy.OnViewInvalidated(QStringLiteral("match_all"));
    lazy.OnViewInvalidated(QStringLiteral("root#other"));
    EXPECT_FALSE(lazy.IsBuilt());
    EXPECT_EQ(lazy.FindWidget(QStringLiteral("label"), 1, FindByObjectName), nullptr);

    lazy.OnViewInvalidated(QStringLiteral("root#page"));
    EXPECT_TRUE(lazy.IsBuilt());
    EXPECT_NE(lazy.FindWidget(QStringLiteral("label"), 1, FindByObjectName), nullptr);
    lazy.OnViewInvalidated(QStringLiteral("root#page"));
    EXPECT_EQ(lazy.ChildViews().size(), 1u) << "built once";
}

TEST_F(ViewFramework, ADescriptorThatListsItselfStopsWithAnError)
{
    LogCapture log;
    const auto view = form.Build(R"({"root": {"type": "KytViewImpl", "children": ["root"]}})");
    ASSERT_TRUE(view);
    EXPECT_TRUE(log.contains(QStringLiteral("nested deeper than")));

    // Two descriptors that each list the next one many times multiply; the
    // build stops at its bound instead of running for ever.
    log.clear();
    const auto wide = form.Build(R"({
        "root": {"type": "KytViewImpl", "children": ["a","a","a","a","a","a","a","a","a","a"]},
        "a": {"type": "KytViewImpl", "children": ["b","b","b","b","b","b","b","b","b","b"]},
        "b": {"type": "KytViewImpl", "children": ["c","c","c","c","c","c","c","c","c","c"]},
        "c": {"type": "KytViewImpl", "children": ["d","d","d","d","d","d","d","d","d","d"]},
        "d": {"type": "KytViewImpl", "children": ["e","e","e","e","e","e","e","e","e","e"]},
        "e": {"type": "KytViewImpl"}
    })");
    ASSERT_TRUE(wide);
    EXPECT_TRUE(log.contains(QStringLiteral("views in one build")));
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
        kept = static_cast<KytViewImpl*>(root.get())->ChildViews().at(0).second;
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->parentWidget(), nullptr);
    EXPECT_EQ(kept->objectName(), QStringLiteral("label"));
}

TEST_F(ViewFramework, SetDataIdRefreshesTheViewForItsNewId)
{
    const auto view = form.BuildAs<RecordingView>(R"({"root": {"type": "RecordingView", "data": "a"}})");
    ASSERT_TRUE(view);
    view->setDataId(form.root->CreateDataId(QStringLiteral("b")));
    EXPECT_EQ(view->updates.last(), QStringLiteral("root#b"));
}

} // namespace

#include "view_framework_test.moc"
