/*
 * Offers the entries of a JSON object in a combo box, each key as the text and its value as the
 * item data. The object comes from the data or from the descriptor; the entry equal to the view's
 * own value is selected, and the user's choice writes its item data. Refilling always precedes
 * selecting, since the selection is found among the entries.
 */
#include <widgetry/kyt_combo.h>

#include <QJsonDocument>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace Kyt {

namespace {

// The candidates value as a JSON object: taken as it is, converted when it
// holds something that converts, empty otherwise.
QJsonObject candidatesObject(const QVariant& value)
{
    if (value.userType() == QMetaType::QJsonObject)
        return value.toJsonObject();
    // A JSON value that is no object gives an empty object, and so no entries.
    if (value.userType() == QMetaType::QJsonValue)
        return value.toJsonValue().toObject();
    if (value.userType() == QMetaType::QJsonDocument)
        return value.toJsonDocument().object();
    if (value.canConvert<QVariantMap>())
        return QJsonObject::fromVariantMap(value.toMap());
    return QJsonObject();
}

} // namespace

KytCombo::KytCombo() = default;

KytCombo::KytCombo(const KytCombo&) : KytCombo() {}

KytCombo::~KytCombo() = default;

void KytCombo::InitSelf(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);
    // The base creates the layout that the combo box is added to below.
    KytViewImpl::InitSelf(descriptor);
    m_combo = new QComboBox(this);
    m_combo->setEditable(false);
    layout()->addWidget(m_combo);
    UpdateComboInfo();
    // activated is emitted for the user's choice only, never for clear(),
    // addItem() or setCurrentIndex().
    connect(m_combo, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { WriteData(m_combo->itemData(index)); });
}

void KytCombo::UpdateComboInfo()
{
    const QSignalBlocker blocker(m_combo);
    m_combo->clear();
    QJsonObject candidates;
    if (!m_role.candidates_data_id.isEmpty()) {
        QVariant value;
        // The list is already cleared here, so candidates that cannot be read leave it empty.
        if (!ReadData(m_role.candidates_data_id, value))
            return;
        candidates = candidatesObject(value);
    } else {
        candidates = m_role.candidates;
    }
    for (auto it = candidates.constBegin(); it != candidates.constEnd(); ++it)
        m_combo->addItem(it.key(), QVariant::fromValue(it.value()));
    // Adding to an empty combo box selects the first entry, so the selection is set from the data
    // afterwards.
    SelectFromData();
}

void KytCombo::SelectFromData()
{
    QVariant value;
    if (!ReadData(m_fullId, value))
        return;
    // With {"Fast":2,"Slow":1}, a value equal to 1 selects index 1, "Slow". A value that matches
    // no entry leaves -1, which shows no selection.
    int found = -1;
    for (int i = 0; i < m_combo->count(); ++i) {
        if (m_combo->itemData(i) == value) {
            found = i;
            break;
        }
    }
    if (found >= 0 && found == m_combo->currentIndex())
        return;
    const QSignalBlocker blocker(m_combo);
    m_combo->setCurrentIndex(found);
}

bool KytCombo::UpdateViewSelf(const QString& id)
{
    if (!m_combo)
        return true;
    // UpdateComboInfo ends by selecting, so "match_all" needs just one of the two calls.
    const bool all = id == QLatin1String("match_all");
    if (!m_role.candidates_data_id.isEmpty() && (id == m_role.candidates_data_id || all))
        UpdateComboInfo();
    else if (id == m_fullId || all)
        SelectFromData();
    return true;
}

} // namespace Kyt
