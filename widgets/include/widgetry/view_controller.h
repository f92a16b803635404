// The view controller and the condition language of view descriptors.
//
// Views never touch data themselves: reads, writes, translations and custom
// requests go to their controller. The standard ViewController forwards reads
// and writes to a data root (IAgentable), observes data nodes and tells the
// views of a change by its signal invalidateView, which the application
// connects to the root view's OnViewInvalidated.
//
// Conditions ("visible_condition", "enable_condition", "create_condition")
// are comparisons joined either all by "&&" or all by "||", never mixed:
//     mode==2 && extruders!=1        every item must hold
//     mode==1 || mode==3             one item suffices
//     IsEven(count)                  the controller decides what it means
// A text that contains "&&" anywhere is split at "&&" only. Views parse a
// condition and send it to the controller as the custom event "Eval"; the
// controller's answer is the condition's result.
#pragma once

#include <widgetry/export.h>

#include <nodehive/data_node_interfaces.h>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace Kyt {

// What a view asks of its controller. Crosses the library boundary: the slot
// order is fixed and there is no virtual destructor (the owner holds the
// concrete object through a std::shared_ptr made from the concrete type).
class IViewController {
public:
    // Reads the value of a full data id; false when there is none.
    virtual bool GetData(const QString& id, QVariant& out) = 0;
    // The display text for a text id.
    virtual QString GetTranaltion(const QString& textId) = 0;
    // A request of a view, answered through out (the event "Eval" above all).
    virtual void OnCustomEvent(const QString& eventId, const std::shared_ptr<QVariant>& in,
                               std::shared_ptr<QVariant>& out) = 0;
    // A view asks for a data change (views send DataChangeModify).
    virtual void OnDataChanged(DataChangeType type, const QString& id, const QVariant& value, void* extra) = 0;

protected:
    ~IViewController() = default;
};

// One comparison of a condition.
struct WIDGETRY_EXPORT EvalParamItem {
    QString left;
    QString right;
    bool expected = true; // true for "==", false for "!="
};

// A parsed condition, carried in a QVariant by the event "Eval".
struct WIDGETRY_EXPORT EvalParam {
    bool all = false; // true: every item must hold ("&&"); false: one suffices ("||")
    QVector<EvalParamItem> items;
};

class WIDGETRY_EXPORT EvalParamHelper {
public:
    EvalParamHelper();
    EvalParamHelper(const EvalParamHelper&);
    EvalParamHelper& operator=(const EvalParamHelper&);

    // Appends the comparisons of text to out.items and sets out.all; true when
    // at least one comparison was appended. Pieces that are no comparison are
    // skipped.
    static bool ParseCondition(const QString& text, EvalParam& out);

    // out = whether the condition holds, given how the controller compares a
    // left and a right text. Every item is compared (no early exit); no items
    // hold. An empty compare throws std::bad_function_call.
    static void EvalResult(const std::function<bool(const QString& left, const QString& right)>& compare,
                           const EvalParam& param, bool& out);

private:
    // "a==b", "a!=b" (trimmed), or any piece naming "IsEven" (left untrimmed,
    // right the character U+0001); false for anything else.
    static bool ParseConditionItem(const QString& text, EvalParamItem& out);
};

// The standard controller; the application derives its own, which answers
// "Eval" and translates. Lives on the GUI thread; NotifyChange may come from
// any thread and only emits invalidateView.
class WIDGETRY_EXPORT ViewController : public QObject, public IViewController, public IObserver {
    Q_OBJECT

public:
    explicit ViewController(const std::shared_ptr<IAgentable>& agent);
    // Unregisters the watching observers from every watched observable still alive.
    ~ViewController() override;

    bool GetData(const QString& id, QVariant& out) override;
    // The text id itself; derived controllers translate.
    QString GetTranaltion(const QString& textId) override;
    // Logs the event and answers false; derived controllers handle their events.
    void OnCustomEvent(const QString& eventId, const std::shared_ptr<QVariant>& in,
                       std::shared_ptr<QVariant>& out) override;
    // Passes the change to the data root; a refused change is not reported back.
    void OnDataChanged(DataChangeType type, const QString& id, const QVariant& value, void* extra) override;

    // Registers observer (normally this controller) with observable, replacing
    // an earlier watch of the same observable.
    void WatchData(const std::shared_ptr<IObservable>& observable, const std::shared_ptr<IObserver>& observer);

signals:
    void invalidateView(QString id);

private:
    void NotifyChange(const QString& id, ExtraChange* extra) override;

    std::shared_ptr<IAgentable> m_agent;
    std::map<IObservable*, std::pair<std::weak_ptr<IObserver>, std::weak_ptr<IObservable>>> m_watches;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::EvalParam)
