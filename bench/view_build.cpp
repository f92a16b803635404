// Building forms of views from descriptors: the time per view should not grow
// with the size or the depth of the form. Two shapes, with and without the
// library's style sheet:
//  - flat: one view holding N labels;
//  - deep: a tree of containers (every kind in turn, each holding two of the
//    next level) with a label at every leaf, as deep as its size asks;
//  - nested trees: tree views, each an item of the one before, a label item
//    in the last; every item's views are to be built once;
//  - sibling trees: one tree view whose items are N tree views of one label
//    item each.
// Printed per size: the views built, the build time and the time per view.
//
// Usage: bench_view_build (offscreen unless QT_QPA_PLATFORM says otherwise)
#include "bench_mode.h"

#include <widgetry/kyt_view.h>
#include <widgetry/ui_helper.h>
#include <widgetry/view_controller.h>
#include <widgetry/widgetry.h>

#include <nodehive/data_id.h>
#include <nodehive/kyt_data.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

QJsonObject label()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("KytLabel")},
                       {QStringLiteral("icon"), QStringLiteral("2699")},
                       {QStringLiteral("text"), QStringLiteral("leaf")}};
}

QJsonObject flatForm(int labels)
{
    QJsonArray children;
    for (int i = 0; i < labels; ++i)
        children.append(QStringLiteral("leaf"));
    return QJsonObject{{QStringLiteral("root"), QJsonObject{{QStringLiteral("type"), QStringLiteral("KytViewImpl")},
                                                            {QStringLiteral("children"), children}}},
                       {QStringLiteral("leaf"), label()}};
}

QJsonObject deepForm(int depth)
{
    const char* const types[] = {"KytViewImpl", "KytListWidget", "KytScrollArea", "KytPanelWidget",
                                 "KytGridView", "KytTreeWidget", "KytStackedWidget"};
    QJsonObject library;
    for (int level = 0; level < depth; ++level) {
        const QString type = QLatin1String(types[level % 7]);
        const QString next = level + 1 < depth ? QStringLiteral("l%1").arg(level + 1) : QStringLiteral("leaf");
        const QString key = type == QLatin1String("KytListWidget")   ? QStringLiteral("listitems")
                            : type == QLatin1String("KytTreeWidget") ? QStringLiteral("treeitems")
                                                                     : QStringLiteral("children");
        library.insert(level == 0 ? QStringLiteral("root") : QStringLiteral("l%1").arg(level),
                       QJsonObject{{QStringLiteral("type"), type}, {key, QJsonArray{next, next}}});
    }
    library.insert(QStringLiteral("leaf"), label());
    return library;
}

QJsonObject nestedTrees(int depth)
{
    QJsonObject library;
    for (int level = 0; level < depth; ++level) {
        const QString next = level + 1 < depth ? QStringLiteral("t%1").arg(level + 1) : QStringLiteral("leaf");
        library.insert(level == 0 ? QStringLiteral("root") : QStringLiteral("t%1").arg(level),
                       QJsonObject{{QStringLiteral("type"), QStringLiteral("KytTreeWidget")},
                                   {QStringLiteral("treeitems"), QJsonArray{next}}});
    }
    library.insert(QStringLiteral("leaf"), label());
    return library;
}

QJsonObject siblingTrees(int count)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(QStringLiteral("tree"));
    return QJsonObject{{QStringLiteral("root"), QJsonObject{{QStringLiteral("type"), QStringLiteral("KytTreeWidget")},
                                                            {QStringLiteral("treeitems"), items}}},
                       {QStringLiteral("tree"), QJsonObject{{QStringLiteral("type"), QStringLiteral("KytTreeWidget")},
                                                            {QStringLiteral("treeitems"), QJsonArray{QStringLiteral("leaf")}}}},
                       {QStringLiteral("leaf"), label()}};
}

// Builds the form's root view; answers the seconds taken and the views made.
double build(const QJsonObject& library, int& views)
{
    auto store = std::make_shared<Kyt::KytDataImpl>(true);
    auto controller = std::make_shared<Kyt::ViewController>(store);
    const auto root = std::make_shared<Kyt::DataIdImpl>(QStringLiteral("root"), QString());
    const QJsonObject descriptor = library.value(QStringLiteral("root")).toObject();
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<Kyt::KytView> view =
        Kyt::UIHelper::CreateKytViewByName(descriptor.value(QStringLiteral("type")).toString());
    view->Init(root->CreateDataId(QString()), descriptor, controller, library);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    views = view->findChildren<Kyt::KytView*>().size() + 1;
    // Delivered before the form goes, as an application's event loop would.
    QCoreApplication::sendPostedEvents();
    return seconds;
}

void report(const char* shape, bool styled, const QJsonObject& library)
{
    int views = 0;
    const double seconds = build(library, views);
    std::printf("%-14s %-9s %7d views %9.1f ms %8.1f us per view\n", shape, styled ? "styled" : "unstyled", views,
                seconds * 1e3, seconds * 1e6 / views);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Widgetry::Init();
    const bool quick = plyra::bench::benchShort();
    const std::vector<int> labels = quick ? std::vector<int>{500} : std::vector<int>{500, 2000, 8000};
    const std::vector<int> depths = quick ? std::vector<int>{6} : std::vector<int>{6, 8, 10, 12};
    const std::vector<int> nested = quick ? std::vector<int>{16} : std::vector<int>{16, 64};
    const std::vector<int> siblings = quick ? std::vector<int>{500} : std::vector<int>{500, 2000, 8000};
    for (const bool styled : {false, true}) {
        qApp->setStyleSheet(QString());
        if (styled)
            Widgetry::loadStyleSheet();
        for (const int count : labels)
            report("flat", styled, flatForm(count));
        for (const int depth : depths)
            report("deep", styled, deepForm(depth));
        for (const int depth : nested)
            report("nested trees", styled, nestedTrees(depth));
        for (const int count : siblings)
            report("sibling trees", styled, siblingTrees(count));
    }
    return 0;
}
