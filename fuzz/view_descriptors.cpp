// Fuzz harness: one descriptor file, read as the descriptor library of a view
// tree. The view of its member "root" (else its first member) is built against
// a controller that answers conditions from a small data store, refreshed,
// searched and drawn offscreen, with the library's style sheet loaded as in
// the application (styling is much of what building a view costs).
#include "harness_file.h"

#include <widgetry/kyt_view.h>
#include <widgetry/ui_base_info.h>
#include <widgetry/ui_helper.h>
#include <widgetry/view_controller.h>
#include <widgetry/widgetry.h>

#include <nodehive/data_id.h>
#include <nodehive/kyt_data.h>

#include <QApplication>

#include <cstdint>

namespace {

// Conditions compare the value of the data id on the left, as text, with the
// literal on the right.
class FuzzController : public Kyt::ViewController {
public:
    explicit FuzzController(const std::shared_ptr<Kyt::KytDataImpl>& store) : ViewController(store), m_store(store) {}

    void OnCustomEvent(const QString& eventId, const std::shared_ptr<QVariant>& in,
                       std::shared_ptr<QVariant>& out) override
    {
        if (eventId != QLatin1String("Eval") || !in || !out)
            return;
        bool result = false;
        Kyt::EvalParamHelper::EvalResult(
            [this](const QString& left, const QString& right) {
                QVariant value;
                return m_store->GetData(left, value) && value.toString() == right;
            },
            in->value<Kyt::EvalParam>(), result);
        *out = result;
    }

private:
    std::shared_ptr<Kyt::KytDataImpl> m_store;
};

QApplication& application()
{
    static int argc = 1;
    static char name[] = "fuzz_view_descriptors";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Refused descriptors log; the log is not what is tested.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        auto* made = new QApplication(argc, argv);
        Widgetry::Init();
        Widgetry::loadStyleSheet();
        return made;
    }();
    return *app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    application();
    const std::string path = plyra::fuzz::writeInput("library.json", data, size);
    QJsonObject library;
    if (!Kyt::UIHelper::LoadUiInfoFromFile(QString::fromStdString(path), library) || library.isEmpty())
        return 0;
    QString rootKey = QStringLiteral("root");
    if (!library.contains(rootKey))
        rootKey = library.begin().key();
    QJsonObject descriptor;
    Kyt::UIHelper::GetUiInfoByKey(library, rootKey, descriptor);
    Kyt::UIBaseInfo info;
    info.fromJson(descriptor);
    std::shared_ptr<Kyt::KytView> view = Kyt::UIHelper::CreateKytViewByName(info.type);
    if (!view)
        view = Kyt::UIHelper::CreateKytViewByName(QStringLiteral("KytViewImpl"));

    auto store = std::make_shared<Kyt::KytDataImpl>(false);
    store->ChangeData(Kyt::DataChangeAdd, QStringLiteral("root#a"), 1, nullptr);
    store->ChangeData(Kyt::DataChangeAdd, QStringLiteral("root#b"), QStringLiteral("x"), nullptr);
    auto controller = std::make_shared<FuzzController>(store);
    controller->WatchData(store, controller);
    const auto root = std::make_shared<Kyt::DataIdImpl>(QStringLiteral("root"), QString());

    if (!view->Init(root->CreateDataId(info.data), descriptor, controller, library))
        return 0;
    QObject::connect(controller.get(), &Kyt::ViewController::invalidateView, view.get(),
                     &Kyt::KytView::OnViewInvalidated);
    view->OnViewInvalidated(QStringLiteral("match_all"));
    store->ChangeData(Kyt::DataChangeModify, QStringLiteral("root#a"), 2, nullptr);
    view->FindWidget(QStringLiteral("x"), 16, Kyt::FindByObjectName);
    view->FindWidget(QStringLiteral("x"), 16, Kyt::FindByPosId);
    view->resize(320, 240);
    (void)view->grab();
    // Deleting a widget that still has events posted to it searches the whole
    // queue of them; an application's event loop would have delivered them by now.
    QCoreApplication::sendPostedEvents();
    return 0;
}
