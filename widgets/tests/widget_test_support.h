// What the widget tests share: the application object, a controller that
// evaluates conditions against a real data store, building a view tree from
// a JSON description, and saving screenshots under the build folder.
#pragma once

#include <widgetry/kyt_view.h>
#include <widgetry/ui_helper.h>
#include <widgetry/view_controller.h>
#include <widgetry/widgetry.h>

#include <nodehive/data_id.h>
#include <nodehive/kyt_data.h>

#include "../../datanodes/tests/log_capture.h"
#include "../../datanodes/tests/qt_print.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QSignalBlocker>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Colours print as their name (or as invalid) in test failures.
inline void PrintTo(const QColor& color, std::ostream* out)
{
    *out << (color.isValid() ? color.name(QColor::HexArgb).toStdString() : std::string("(invalid colour)"));
}

namespace widget_tests {

using namespace Kyt;

// One QApplication for the whole test program, made before the first test.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (QApplication::instance())
            return;
        static int argc = 1;
        static char name[] = "widgets_tests";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_app = std::make_unique<QApplication>(argc, argv);
        Widgetry::Init();
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

// Answers "Eval" by comparing the value of the data id on the left, as text,
// with the literal on the right; IsEven(id) holds when the value is even.
// Records every write and every other custom event.
class TestController : public ViewController {
public:
    explicit TestController(const std::shared_ptr<KytDataImpl>& store) : ViewController(store), m_store(store) {}

    QString GetTranaltion(const QString& textId) override { return translations.value(textId, textId); }

    void OnCustomEvent(const QString& eventId, const std::shared_ptr<QVariant>& in,
                       std::shared_ptr<QVariant>& out) override
    {
        if (eventId != QLatin1String("Eval")) {
            events.emplace_back(eventId, in ? *in : QVariant());
            return;
        }
        ++evaluations;
        bool result = false;
        EvalParamHelper::EvalResult(
            [this](const QString& left, const QString& right) { return compare(left, right); },
            in->value<EvalParam>(), result);
        *out = result;
    }

    void OnDataChanged(DataChangeType type, const QString& id, const QVariant& value, void* extra) override
    {
        writes.emplace_back(id, value);
        ViewController::OnDataChanged(type, id, value, extra);
    }

    QMap<QString, QString> translations;
    std::vector<std::pair<QString, QVariant>> writes;
    std::vector<std::pair<QString, QVariant>> events;
    int evaluations = 0;

private:
    bool compare(const QString& left, const QString& right) const
    {
        QVariant value;
        if (right == QString(QChar(0x0001))) {
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("IsEven\\((.*)\\)")).match(left.trimmed());
            return match.hasMatch() && m_store->GetData(match.captured(1), value) && value.toInt() % 2 == 0;
        }
        return m_store->GetData(left, value) && value.toString() == right;
    }

    std::shared_ptr<KytDataImpl> m_store;
};

inline QJsonObject ParseJson(const char* text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text << "\n" << error.errorString().toStdString();
    return document.object();
}

// A data store, a test controller watching it, and the root id "root".
class Form {
public:
    Form()
        : store(std::make_shared<KytDataImpl>(false)), controller(std::make_shared<TestController>(store)),
          root(std::make_shared<DataIdImpl>(QStringLiteral("root"), QString()))
    {
        controller->WatchData(store, controller);
    }

    // Sets a value, adding the id when it is new; notifies the views.
    void Set(const QString& id, const QVariant& value)
    {
        if (!store->ChangeData(DataChangeAdd, id, value, nullptr))
            store->ChangeData(DataChangeModify, id, value, nullptr);
    }
    // Sets a value without telling the views.
    void SetQuietly(const QString& id, const QVariant& value)
    {
        const QSignalBlocker blocker(controller.get());
        Set(id, value);
    }
    QVariant Get(const QString& id) const
    {
        QVariant value;
        store->GetData(id, value);
        return value;
    }

    // Builds the view of the descriptor rootKey of the library and connects
    // the controller's invalidations to it. Empty when its Init refused.
    std::shared_ptr<KytView> Build(const QJsonObject& library, const QString& rootKey = QStringLiteral("root"))
    {
        QJsonObject descriptor;
        if (!UIHelper::GetUiInfoByKey(library, rootKey, descriptor))
            return nullptr;
        UIBaseInfo info;
        info.fromJson(descriptor);
        std::shared_ptr<KytView> view = UIHelper::CreateKytViewByName(info.type);
        if (!view || !view->Init(root->CreateDataId(info.data), descriptor, controller, library))
            return nullptr;
        QObject::connect(controller.get(), &ViewController::invalidateView, view.get(), &KytView::OnViewInvalidated);
        return view;
    }
    std::shared_ptr<KytView> Build(const char* json, const QString& rootKey = QStringLiteral("root"))
    {
        return Build(ParseJson(json), rootKey);
    }

    template<class T>
    std::shared_ptr<T> BuildAs(const char* json, const QString& rootKey = QStringLiteral("root"))
    {
        return std::dynamic_pointer_cast<T>(Build(json, rootKey));
    }

    std::shared_ptr<KytDataImpl> store;
    std::shared_ptr<TestController> controller;
    std::shared_ptr<IDataId> root;
};

// Shows widget at its size, lets Qt lay it out and paint, and saves it as
// <build>/screenshots/<name>.png. Answers the image that was saved.
inline QImage SaveScreenshot(QWidget* widget, const QString& name)
{
    widget->show();
    QApplication::processEvents();
    const QImage image = widget->grab().toImage();
    QDir().mkpath(QStringLiteral(WIDGETS_SCREENSHOT_DIR));
    const QString path = QStringLiteral(WIDGETS_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return image;
}

// Runs the event loop until done() holds or two seconds have passed.
template<class Predicate>
bool WaitUntil(Predicate done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 2000)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The number of distinct colours in image: a blank or one-colour picture
// shows that nothing was drawn.
inline int DistinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

} // namespace widget_tests
