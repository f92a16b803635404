/*
 * Turns condition texts into a bool and stands between views and their data. ParseCondition splits
 * a text into items, and EvalResult folds them through a comparison that the caller supplies. The
 * controller passes reads and writes on to its agent, while NotifyChange sends a changed id out as
 * the invalidateView signal. Watched observables are held weakly and unregistered from in the
 * destructor.
 */
#include <widgetry/view_controller.h>

#include <QDebug>
#include <QStringList>

namespace Kyt {

// ---- EvalParamHelper ----

EvalParamHelper::EvalParamHelper() = default;
EvalParamHelper::EvalParamHelper(const EvalParamHelper&) = default;
EvalParamHelper& EvalParamHelper::operator=(const EvalParamHelper&) = default;

// Items are appended to out without clearing it, so pass a fresh EvalParam. Pieces that don't
// parse are skipped; the answer is false only when none did.
bool EvalParamHelper::ParseCondition(const QString& text, EvalParam& out)
{
    QStringList pieces;
    if (text.contains(QLatin1String("&&"))) {
        out.all = true;
        pieces = text.split(QStringLiteral("&&"), Qt::KeepEmptyParts);
    } else {
        out.all = false;
        pieces = text.split(QStringLiteral("||"), Qt::KeepEmptyParts);
    }
    bool appended = false;
    for (const QString& piece : pieces) {
        EvalParamItem item;
        if (ParseConditionItem(piece, item)) {
            out.items.append(item);
            appended = true;
        }
    }
    return appended;
}

bool EvalParamHelper::ParseConditionItem(const QString& text, EvalParamItem& out)
{
    const QStringList equal = text.split(QStringLiteral("=="), Qt::KeepEmptyParts);
    if (equal.size() == 2) {
        out.expected = true;
        out.left = equal.at(0).trimmed();
        out.right = equal.at(1).trimmed();
        return true;
    }
    const QStringList unequal = text.split(QStringLiteral("!="), Qt::KeepEmptyParts);
    if (unequal.size() == 2) {
        out.expected = false;
        out.left = unequal.at(0).trimmed();
        out.right = unequal.at(1).trimmed();
        return true;
    }
    if (text.contains(QLatin1String("IsEven"))) {
        out.expected = true;
        // With no "!=" in the text the split yields one piece, the whole text. The character
        // 0x0001 on the right tells the comparison callback that left is an IsEven call, not a
        // data id.
        out.left = unequal.at(0);
        out.right = QString(QChar(0x0001));
        return true;
    }
    return false;
}

void EvalParamHelper::EvalResult(const std::function<bool(const QString&, const QString&)>& compare,
                                 const EvalParam& param, bool& out)
{
    if (param.items.isEmpty()) {
        out = true;
        return;
    }
    // Starts from the neutral value: true for "&&", false for "||". For "a==1&&b!=2" with a=1 and
    // b=2 the items give true, then false, so the result is false.
    bool result = param.all;
    for (const EvalParamItem& item : param.items) {
        const bool ok = compare(item.left, item.right) == item.expected;
        result = param.all ? (result && ok) : (result || ok);
    }
    out = result;
}

// ---- ViewController ----

ViewController::ViewController(const std::shared_ptr<IAgentable>& agent) : QObject(nullptr), m_agent(agent) {}

ViewController::~ViewController()
{
    for (auto& watch : m_watches) {
        // An observable that has already gone fails to lock and needs no removal.
        if (std::shared_ptr<IObservable> observable = watch.second.second.lock())
            observable->RemoveObserver(watch.second.first);
    }
    m_watches.clear();
    m_agent.reset();
}

bool ViewController::GetData(const QString& id, QVariant& out)
{
    return m_agent && m_agent->GetData(id, out);
}

QString ViewController::GetTranaltion(const QString& textId)
{
    return textId;
}

void ViewController::OnCustomEvent(const QString& eventId, const std::shared_ptr<QVariant>& in,
                                   std::shared_ptr<QVariant>& out)
{
    Q_UNUSED(in);
    qDebug().noquote() << "event id: " << eventId << " received!";
    // Points out at a new QVariant instead of writing through it, so a null out is fine here.
    out = std::make_shared<QVariant>(false);
}

void ViewController::OnDataChanged(DataChangeType type, const QString& id, const QVariant& value, void* extra)
{
    // The change notifies, and the application may let go of this controller
    // from that notification.
    const std::shared_ptr<IAgentable> agent = m_agent;
    if (agent)
        agent->ChangeData(type, id, value, extra);
}

void ViewController::WatchData(const std::shared_ptr<IObservable>& observable,
                               const std::shared_ptr<IObserver>& observer)
{
    if (!observable)
        return;
    // An observer may be this controller itself, and a shared pointer kept in m_watches would then
    // keep it alive forever.
    const std::weak_ptr<IObserver> weakObserver = observer;
    observable->AddObserver(weakObserver);
    m_watches[observable.get()] = std::make_pair(weakObserver, std::weak_ptr<IObservable>(observable));
}

void ViewController::NotifyChange(const QString& id, ExtraChange* extra)
{
    Q_UNUSED(extra);
    emit invalidateView(id);
}

} // namespace Kyt
