#include <widgetry/kyt_nephogram_widget.h>

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Kyt {

namespace {

constexpr int kTickCount = 6;
// Digits after the point beyond which a float tick shows only noise; a
// descriptor asking for millions would make every tick text that long.
constexpr int kMaxPrecision = 9;
// Tick texts keep this far from the view's sides (inside the frame's rounded
// border) and at least kGap apart from each other.
constexpr int kInset = 3;
constexpr int kGap = 8;

const char* const kStyle =
    "QFrame#Frame {background-color: #2a323c;border: 1px solid #444D56;border-radius: 4px;}"
    "QWidget#UpWidget{background-color: #0DDEE5E9;}"
    "QLabel#NephogramBar{background-color:qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #014DFF,"
    "stop:0.1 #0196F9,stop:0.2 #01DAF3,stop:0.3 #01FFC8,stop:0.4 #50FF9C,stop:0.5 #83E125,"
    "stop:0.6 #FBFF48,stop:0.7 #FFD601,stop:0.8 #FFA513,stop:0.9 #FF7501,stop:1.0 #FF1101,);"
    "border-radius: 5px;}"
    "QLabel#NephogramValue{color: #F3F4F4;font-weight: 400;font-size: 12px;line-height: 16px;}";

} // namespace

KytNephogramWidget::KytNephogramWidget() = default;

KytNephogramWidget::KytNephogramWidget(const KytNephogramWidget&) : KytNephogramWidget() {}

KytNephogramWidget::~KytNephogramWidget() = default;

void KytNephogramWidget::InitSelf(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);
    m_precision = m_role.precision == 0 ? 1 : qBound(0, m_role.precision, kMaxPrecision);
    SetupUi();
    updateData();
}

void KytNephogramWidget::SetupUi()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Frame"));
    layout->addWidget(frame);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    auto* up = new QWidget(frame);
    up->setObjectName(QStringLiteral("UpWidget"));
    grid->addWidget(up, 0, 0);
    auto* down = new QWidget(frame);
    down->setObjectName(QStringLiteral("DownWidget"));
    grid->addWidget(down, 1, 0);
    auto* downLayout = new QHBoxLayout(down);
    downLayout->setContentsMargins(16, 8, 16, 8);

    for (int i = 0; i < kTickCount; ++i) {
        auto* label = new QLabel(QStringLiteral("0"), this);
        label->setObjectName(QStringLiteral("NephogramValue"));
        label->adjustSize();
        m_valueLabels.append(label);
    }

    m_bar = new QLabel(down);
    m_bar->setObjectName(QStringLiteral("NephogramBar"));
    m_bar->setFixedHeight(10);
    m_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    downLayout->addWidget(m_bar);

    setStyleSheet(QString::fromLatin1(kStyle));
}

void KytNephogramWidget::updateData()
{
    QVariant value;
    if (!ReadData(m_fullId, value))
        return;
    QPair<float, float> range(0.0f, 0.0f);
    if (value.userType() == qMetaTypeId<QPair<float, float>>())
        range = value.value<QPair<float, float>>();
    else if (value.convert(qMetaTypeId<QPair<float, float>>()))
        range = value.value<QPair<float, float>>();
    m_range = range;
    updateRangeValue(range);
}

QList<float> KytNephogramWidget::getValueList(const QPair<float, float>& range) const
{
    const int n = m_valueLabels.size();
    const float lo = range.first;
    float hi = range.second;
    // An empty range stretches to twice its value, unless that leaves float's range.
    if (hi == lo && std::isfinite(lo + lo))
        hi = lo + lo;
    QList<float> values;
    for (int i = 0; i + 1 < n; ++i) {
        float value = lo + static_cast<float>(i) * (hi - lo) / static_cast<float>(n - 1);
        // Near float's largest values the span itself is beyond float:
        // computed in double, the ticks lie between the ends as they should.
        if (!std::isfinite(value) && std::isfinite(lo) && std::isfinite(hi))
            value = static_cast<float>(double(lo) + double(i) * (double(hi) - double(lo)) / double(n - 1));
        values.append(value);
    }
    if (n > 0)
        values.append(hi);
    return values;
}

QList<QPoint> KytNephogramWidget::getPosList() const
{
    // The bar sits in nested layouts; its position in the view is where the
    // tick labels, children of the view, are placed.
    const int x0 = m_bar->mapTo(this, QPoint(0, 0)).x();
    const int w = m_bar->width();
    const int step = w / 5;
    QList<QPoint> points;
    for (int k = 0; k < 5; ++k)
        points.append(QPoint(x0 + k * step, 10));
    points.append(QPoint(x0 + w, 10));
    return points;
}

QString KytNephogramWidget::tickText(float value) const
{
    // Fixed notation, but for values so large that it would spell out dozens
    // of digits.
    if (std::fabs(value) >= 1e9f)
        return QString::number(static_cast<double>(value), 'g', qMax(m_precision, 3));
    return QString::number(static_cast<double>(value), 'f', m_precision);
}

void KytNephogramWidget::updateRangeValue(const QPair<float, float>& range)
{
    m_range = range;
    const QList<float> values = getValueList(range);
    const QList<QPoint> points = getPosList();
    const int count = std::min({m_valueLabels.size(), values.size(), points.size()});
    for (int i = 0; i < count; ++i) {
        QLabel* label = m_valueLabels.at(i);
        label->setText(tickText(values.at(i)));
        label->adjustSize();
        // Centred on its point, but kept inside the view: the first and last
        // ticks sit at the ends of the bar, and half of a wide text would
        // fall outside and be cut off.
        const int left = qMax(kInset, qMin(points.at(i).x() - label->width() / 2, width() - kInset - label->width()));
        label->move(left, points.at(i).y() - label->height() / 2);
    }
    // Ticks that would run into each other (long texts, a narrow view) are
    // left out, from the middle; the two ends stay.
    std::vector<int> shown;
    for (int i = 0; i < count; ++i) {
        const QRect rect = m_valueLabels.at(i)->geometry();
        if (i == count - 1) {
            while (shown.size() > 1 && rect.left() < m_valueLabels.at(shown.back())->geometry().right() + kGap)
                shown.pop_back();
            if (!shown.empty() && rect.left() < m_valueLabels.at(shown.back())->geometry().right() + kGap)
                continue;
        } else if (!shown.empty() && rect.left() < m_valueLabels.at(shown.back())->geometry().right() + kGap) {
            continue;
        }
        shown.push_back(i);
    }
    for (int i = 0; i < m_valueLabels.size(); ++i)
        m_valueLabels.at(i)->setVisible(std::find(shown.begin(), shown.end(), i) != shown.end());
}

bool KytNephogramWidget::UpdateViewSelf(const QString& id)
{
    if (Matches(m_dataId, id))
        updateData();
    return true;
}

void KytNephogramWidget::resizeEvent(QResizeEvent* event)
{
    KytViewImpl::resizeEvent(event);
    if (m_bar)
        updateRangeValue(m_range);
}

void KytNephogramWidget::showEvent(QShowEvent* event)
{
    KytViewImpl::showEvent(event);
    if (m_bar)
        updateRangeValue(m_range);
}

} // namespace Kyt
