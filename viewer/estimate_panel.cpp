/*
 * Shows what a print will cost in time, filament length and mass, and supplies a separate progress
 * dialog with a cancel button. The panel's constructor builds its widgets once, and LoadFromFile
 * then refills them from a G-code header. Each amount travels as a Quantity, a value with a known
 * flag and an optional reason, so that a figure the file lacks reaches the labels as unknown and
 * not as 0. Per-extruder quantities are worked out first, shown in their boxes and then added up
 * for the job. The dialog shares no state with the panel; its owner pushes percentages in and
 * listens for canceled.
 */
#include "estimate_panel.h"

#include "filament.h"
#include "gcode_reader.h"
#include "plain_text.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace Kyt {

namespace {


// Makes a one-character string from a single UTF-16 unit. The codes passed in this code lie in
// Unicode's private use area, so they mean something only in a font that defines them; the widgets
// that show them therefore set the "Velm" font.
QString Glyph(ushort code)
{
    return QString(QChar(code));
}

// Header numbers come from the file: a time, length or mass that is not a
// number, below 0 or beyond any real print is shown as unknown.
constexpr double kLargestAmount = 1e9;

// NaN makes both comparisons false and so is rejected, which a test written as !(value < 0) would
// not do. 0 is accepted, 1e9 itself is not.
bool InRange(double value)
{
    return value >= 0 && value < kLargestAmount;
}

// An amount the header gives, known when it is one a print can have.
EstimatePanel::Quantity Given(bool given, double value)
{
    // The value is stored even when it is refused, so readers must look at known before they use
    // it. The reason stays empty here.
    return {given && InRange(value), value, QString()};
}

} // namespace


// The largest unit that is not 0 picks the format, and the smaller ones are then shown even when
// they are 0: 93784 gives "1d 2h 3m 4s" and 3600 gives "1h 0m 0s".
QString FormatDuration(int seconds)
{
    const int d = seconds / 86400;
    const int h = (seconds % 86400) / 3600;
    const int m = (seconds % 3600) / 60;
    const int s = seconds % 60;
    if (d > 0) return QString("%1d %2h %3m %4s").arg(d).arg(h).arg(m).arg(s);
    if (h > 0) return QString("%1h %2m %3s").arg(h).arg(m).arg(s);
    if (m > 0) return QString("%1m %2s").arg(m).arg(s);
    // Zero gets the long form instead of a bare "0s". A negative input also ends here, since
    // division and remainder then give no part above 0.
    if (s <= 0) return QStringLiteral("0h 0m 0s");
    return QString("%1s").arg(s);
}

// Builds title bar, job box and two extruder boxes from top to bottom. The widgets are reused for
// each file; later calls change only their text, tool tips and visibility.
EstimatePanel::EstimatePanel(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(232);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // A QWidget subclass does not paint a style sheet background by itself; without this the
    // panel's own colour and borders would be missing.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Ties the panel's size to the layout's size hint, so it shrinks to the title bar when the
    // content is hidden and grows again when it is shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QWidget(this);
    title->setObjectName("TitleWidget");
    title->setFixedSize(232, 32);
    title->setAttribute(Qt::WA_StyledBackground);
    auto* title_layout = new QHBoxLayout(title);
    title_layout->setContentsMargins(6, 6, 6, 6);
    title_layout->setSpacing(6);
    auto* title_label = new QLabel(tr("Estimate"), title);
    title_label->setObjectName("TitleLabel");
    title_label->setFixedHeight(20);
    expand_button_ = new QPushButton(Glyph(0xE61A), title);
    expand_button_->setObjectName("ExpandButton");
    expand_button_->setFixedSize(20, 20);
    expand_button_->setFont(QFont("Velm"));
    expand_button_->setCheckable(true);
    // Checked means expanded, which matches the glyph given above. The toggled handler is
    // connected further down, so this call does not run it.
    expand_button_->setChecked(true);
    expand_button_->setFocusPolicy(Qt::NoFocus);
    title_layout->addWidget(title_label);
    title_layout->addStretch();
    title_layout->addWidget(expand_button_);

    content_ = new QWidget(this);
    content_->setObjectName("ContentWidget");
    content_->setFixedWidth(232);
    content_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* content_layout = new QVBoxLayout(content_);
    content_layout->setContentsMargins(10, 10, 10, 10);
    content_layout->setSpacing(4);

    // Creates the length and mass labels, stores them in the box and returns a row that has no
    // owner yet. The caller must attach it at once, by setLayout for the job and by addLayout for
    // an extruder.
    const auto amounts = [](QWidget* parent, Box& box, int line_height) {
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        box.length = new QLabel(parent);
        box.length->setObjectName("LengthLabel");
        box.mass = new QLabel(parent);
        box.mass->setObjectName("MassLabel");
        auto* line = new QLabel(parent);
        line->setObjectName("LineLabel");
        line->setFixedSize(1, line_height);
        for (QLabel* label : {box.length, box.mass}) {
            label->setFixedSize(96, 20);
            label->setAlignment(Qt::AlignCenter);
        }
        row->addWidget(box.length);
        row->addWidget(line);
        row->addWidget(box.mass);
        return row;
    };

    // The job's box gets a widget, a length and a mass but no icon, name or material label, so it
    // may go to FillAmounts but not to FillExtruder.
    job_.widget = new QWidget(content_);
    job_.widget->setObjectName("SubWidget");
    job_.widget->setFixedWidth(212);
    job_.widget->setAttribute(Qt::WA_StyledBackground);
    auto* job_layout = new QVBoxLayout(job_.widget);
    job_layout->setContentsMargins(6, 6, 6, 6);
    job_layout->setSpacing(6);
    time_label_ = new QLabel("0h 0m 0s", job_.widget);
    time_label_->setObjectName("TimeLabel");
    time_label_->setFixedSize(200, 28);
    time_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* amounts_widget = new QWidget(job_.widget);
    amounts_widget->setObjectName("LenghtMassWidget");
    amounts_widget->setFixedSize(200, 20);
    amounts_widget->setLayout(amounts(amounts_widget, job_, 20));
    job_layout->addWidget(time_label_);
    job_layout->addWidget(amounts_widget);
    content_layout->addWidget(job_.widget);

    for (int i = 0; i < 2; ++i) {
        Box& box = extruders_[i];
        box.widget = new QWidget(content_);
        box.widget->setObjectName("SubWidget");
        // The height is the sum of the contents: margin 6, name row 28, spacing 6, amounts 20 and
        // margin 6 make 66. Changing one of these means changing this number too.
        box.widget->setFixedSize(212, 66);
        box.widget->setAttribute(Qt::WA_StyledBackground);
        auto* box_layout = new QVBoxLayout(box.widget);
        box_layout->setContentsMargins(6, 6, 6, 6);
        box_layout->setSpacing(6);
        auto* name_widget = new QWidget(box.widget);
        name_widget->setObjectName("ExtruderNameWidget");
        name_widget->setFixedSize(200, 28);
        name_widget->setAttribute(Qt::WA_StyledBackground);
        auto* name_layout = new QHBoxLayout(name_widget);
        name_layout->setContentsMargins(4, 4, 4, 4);
        name_layout->setSpacing(4);
        box.icon = new QLabel(Glyph(0xE6B4), name_widget);
        box.icon->setObjectName("ExtruderIcon");
        box.icon->setFont(QFont("Velm"));
        // The header counts extruders from 0, the label from 1.
        box.name = new QLabel(tr("Extruder") + QString::number(i + 1), name_widget);
        box.name->setObjectName("ExtruderName");
        box.material = new QLabel(name_widget);
        box.material->setObjectName("MaterialName");
        // With automatic format detection a name that contains markup would be drawn as rich text;
        // plain text shows it letter for letter.
        box.material->setTextFormat(Qt::PlainText); // the header's material name
        for (QLabel* label : {box.icon, box.name, box.material}) {
            label->setFixedHeight(20);
            label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            name_layout->addWidget(label);
        }
        name_layout->addStretch();
        box_layout->addWidget(name_widget);
        box_layout->addLayout(amounts(box.widget, box, 16));
        content_layout->addWidget(box.widget);
    }

    layout->addWidget(title);
    layout->addWidget(content_);

    // Qt style sheets write the :: of a namespaced class as --, hence Kyt--EstimatePanel.
    // Eight-digit colours put alpha first: #E6394551 is the title's #394551 at about 90 per cent
    // opacity. The # selectors match the object names set above, so renaming a widget silently
    // drops its style.
    setStyleSheet(
        "Kyt--EstimatePanel{background-color:#E6394551;border-right:1px solid #14F3F4F4;"
        "border-bottom:1px solid #14F3F4F4;}"
        "QWidget#TitleWidget{background-color:#394551;border-right:1px solid #14F3F4F4;}"
        "QWidget#ContentWidget{background:transparent;}"
        "QLabel#TitleLabel{padding-left:4px;color:rgba(243,244,244,1);font-size:16px;font-weight:700;}"
        "QPushButton#ExpandButton{background:transparent;border:none;border-radius:2px;color:rgba(243,244,244,1);"
        "font-size:14px;}"
        "QPushButton#ExpandButton:hover{background-color:rgba(222,229,233,0.09);}"
        "QPushButton#ExpandButton:pressed{background-color:rgba(222,229,233,0.5);}"
        "QPushButton#ExpandButton:disabled{background:transparent;}"
        "QWidget#SubWidget{background-color:#0DDEE5E9;border-radius:2px;border-bottom:1px solid #14F3F4F4;}"
        "QWidget#ExtruderNameWidget{background-color:#0DDEE5E9;border-radius:2px;}"
        "QLabel#TimeLabel{padding-left:6px;background-color:#0DDEE5E9;border-radius:2px;"
        "color:rgba(243,244,244,1);font-weight:600;font-size:16px;}"
        "QLabel#LengthLabel,QLabel#MassLabel{background:transparent;color:rgba(243,244,244,1);font-size:14px;}"
        "QLabel#ExtruderIcon,QLabel#ExtruderName{color:rgba(243,244,244,0.6);font-weight:700;font-size:12px;}"
        "QLabel#MaterialName{color:rgba(243,244,244,1);font-size:14px;}"
        "QLabel#LineLabel{background-color:#14F3F4F4;}");

    // Passing this as the context ends the connection together with the panel. Hiding the content
    // is enough to fold the panel, because the layout's size constraint follows.
    connect(expand_button_, &QPushButton::toggled, this, [this](bool on) {
        content_->setVisible(on);
        expand_button_->setText(Glyph(on ? 0xE61A : 0xE61D));
    });
    // The empty path selects the initial state. It writes to the labels and hides the extruder
    // boxes, so it has to come after they are built.
    LoadFromFile(QString());
}

// Writes one extruder's row, fitting the material name into whatever width the icon and the
// extruder's name leave.
void EstimatePanel::FillExtruder(Box& box, const QString& name, const Quantity& length_mm, const Quantity& mass_g)
{
    const QString bracketed = QString("(%1)").arg(name);
    // The widths are read just below, possibly before the layout has run for a box that was
    // hidden, so both labels are first sized to their text.
    box.icon->adjustSize();
    box.name->adjustSize();
    // 184 is the 200 wide name row less two margins of 4 and two gaps of 4. An icon of 14 and a
    // name of 60 leave 110 for the material; the lower bound of 0 covers a long translated name
    // that would make the rest negative.
    const int room = std::max(0, 184 - box.icon->width() - box.name->width());
    box.material->setFixedWidth(room);
    const QString elided = QFontMetrics(box.material->font()).elidedText(bracketed, Qt::ElideRight, room);
    box.material->setText(elided);
    // The full name is offered only when it was cut. Otherwise the tip is set to empty, which also
    // removes one left from the file before.
    box.material->setToolTip(elided != bracketed ? PlainToolTip(bracketed) : QString());
    FillAmounts(box, length_mm, mass_g);
}

// Lengths arrive in millimetres and are shown in metres: 2500 becomes "2.50m". Both tool tips are
// written each time, so a reason from an earlier file does not linger beside a known amount.
void EstimatePanel::FillAmounts(Box& box, const Quantity& length_mm, const Quantity& mass_g)
{
    box.length->setText(length_mm.known ? Amount(length_mm.value / 1000.0, "m") : tr("Unknown"));
    box.length->setToolTip(length_mm.why);
    box.mass->setText(mass_g.known ? Amount(mass_g.value, "g") : tr("Unknown"));
    box.mass->setToolTip(mass_g.why);
}

QString EstimatePanel::Amount(double value, const char* unit)
{
    // The range is tested again because a sum can leave it although both parts were inside: 6e8 g
    // and 6e8 g are each known, but their 1.2e9 is shown as unknown.
    return InRange(value) ? QString::number(value, 'f', 2) + QLatin1String(unit) : tr("Unknown");
}

QString EstimatePanel::Duration(double seconds)
{
    // Below 0 or beyond the whole seconds an int holds (68 years), the time
    // is unknown.
    if (!(seconds >= 0 && seconds < static_cast<double>(INT_MAX) + 1.0)) return tr("Unknown");
    // The cast drops the fraction, so 59.9 becomes "59s". It relies on the test above, as
    // converting a double that does not fit an int is undefined; 2147483647.9 still passes and
    // truncates to INT_MAX.
    return FormatDuration(static_cast<int>(seconds));
}

EstimatePanel::Quantity EstimatePanel::Sum(const Quantity& a, const Quantity& b)
{
    // An unknown part makes the whole unknown, since showing the other part alone would pass for
    // the total. Returning the operand itself carries its reason to the job's tool tip; when both
    // are unknown, the reason of a wins.
    if (!a.known) return a;
    if (!b.known) return b;
    return {true, a.value + b.value, QString()};
}

// Refills the panel for a new path. An empty path gives known zeros, while a file without a usable
// header gives unknowns, so the two cases look different on screen.
void EstimatePanel::LoadFromFile(const QString& path)
{
    GcodeHeader header;
    if (path.isEmpty()) {
        // No file: the panel as it first shows.
        time_label_->setText(FormatDuration(0));
        // Zeros marked as known, shown as "0.00m" and "0.00g".
        FillAmounts(job_, {true, 0, QString()}, {true, 0, QString()});
        extruders_[0].widget->hide();
        extruders_[1].widget->hide();
        adjustSize();
        return;
    }
    // A file whose header cannot be read, or that has none (another
    // slicer's), tells nothing: every amount it does not give is unknown,
    // never 0.
    GcodeReader::ReadHeader(path, header);
    const QString mode = header.PRINT_MODE;
    // In these modes the second extruder repeats the first one's work, so its figures are taken
    // from the first and the header's own entries for it are not read.
    const bool copied = mode.compare("mirror", Qt::CaseInsensitive) == 0 ||
                        mode.compare("duplicate", Qt::CaseInsensitive) == 0 ||
                        mode.compare("Duplication", Qt::CaseInsensitive) == 0;

    struct Extruder
    {
        bool used = false;
        QString name;
        EstimatePanel::Quantity length, mass;
    };
    const QString no_diameter = tr("The file does not give its filament diameter");
    // Collects one extruder's header fields. Index 0 reads the first set and any other index the
    // second, so pass only 0 or 1.
    const auto extruder = [&](int i) {
        const QByteArray prefix = "EXTRUDER_TRAIN_" + QByteArray::number(i) + "_MATERIAL_";
        // Asks whether the header holds the key, for example EXTRUDER_TRAIN_1_MATERIAL_DIAMETER,
        // so that a 0 written in the file can be told from a field that was never filled. The
        // joined key is a temporary that lives until the call returns.
        const auto given = [&](const char* key) { return header.Given((prefix + key).constData()); };
        const float volume = i == 0 ? header.EXTRUDER_TRAIN_0_MATERIAL_VOLUME_USED : header.EXTRUDER_TRAIN_1_MATERIAL_VOLUME_USED;
        const float weight = i == 0 ? header.EXTRUDER_TRAIN_0_MATERIAL_WEIGHT_USED : header.EXTRUDER_TRAIN_1_MATERIAL_WEIGHT_USED;
        const float diameter = i == 0 ? header.EXTRUDER_TRAIN_0_MATERIAL_DIAMETER : header.EXTRUDER_TRAIN_1_MATERIAL_DIAMETER;
        Extruder e;
        e.name = i == 0 ? header.EXTRUDER_TRAIN_0_MATERIAL_NAME : header.EXTRUDER_TRAIN_1_MATERIAL_NAME;
        const QString key = i == 0 ? header.EXTRUDER_TRAIN_0_MATERIAL_KEY : header.EXTRUDER_TRAIN_1_MATERIAL_KEY;
        // One sign of use is enough: a material key, a name, or a volume or weight above 0. A
        // diameter alone does not count, so such an extruder's box stays hidden.
        e.used = !key.isEmpty() || !e.name.isEmpty() || volume > 0 || weight > 0;
        e.mass = Given(given("WEIGHT_USED"), weight);
        // The length is the volume over the filament's cross-section: both
        // from the file, never an assumed diameter.
        if (!Given(given("VOLUME_USED"), volume).known) {
            // Without a volume the diameter is not what stands in the way, so no reason is given.
            e.length = {false, 0, QString()};
        } else if (!given("DIAMETER") || !IsFilamentDiameter(diameter)) {
            e.length = {false, 0, no_diameter};
        } else {
            // Cubic over square millimetres gives millimetres: a round 1.75 mm filament has a
            // section of about 2.405, so a volume of 2405 is about 1000 mm, shown as "1.00m". The
            // result goes through Given once more, so a quotient out of range turns unknown.
            e.length = Given(true, volume / FilamentArea(diameter));
        }
        return e;
    };
    const Extruder first = extruder(0);
    // A copied extruder counts as used even if the first shows no sign of use. Its amounts are
    // added again below: 1000 mm on the first makes 2.00m for the job.
    const Extruder second = copied ? Extruder{true, first.name, first.length, first.mass} : extruder(1);
    extruders_[0].widget->setVisible(first.used);
    // The box of an unused extruder keeps its old text but is hidden; it is refilled whenever it
    // is shown again.
    if (first.used) FillExtruder(extruders_[0], first.name, first.length, first.mass);
    extruders_[1].widget->setVisible(second.used);
    if (second.used) FillExtruder(extruders_[1], second.name, second.length, second.mass);

    time_label_->setText(header.Given("PRINT_TIME") ? Duration(header.PRINT_TIME) : tr("Unknown"));
    // The job's amounts add those of the extruders it uses; a job that
    // names none has amounts nobody knows.
    EstimatePanel::Quantity length{false, 0, QString()}, mass{false, 0, QString()};
    if (first.used || second.used) {
        // An unused extruder stands in as a known 0. Its own quantities may be unknown, and Sum
        // would then make the whole job unknown although only the other extruder prints.
        const EstimatePanel::Quantity none{true, 0, QString()};
        length = Sum(first.used ? first.length : none, second.used ? second.length : none);
        mass = Sum(first.used ? first.mass : none, second.used ? second.mass : none);
    }
    FillAmounts(job_, length, mass);
    // The number of visible extruder boxes may have changed, so the panel is resized last.
    adjustSize();
}

ProgressDialog::ProgressDialog(const QString& message, QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Together with the frameless flag this leaves only the inner frame visible, so its rounded
    // corners are not set in an opaque rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName("ProgressDialog");
    setFixedWidth(400);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName("ProgressDialogFrame");
    frame->setFixedWidth(400);
    frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    layout->addWidget(frame);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setSpacing(0);
    message_ = new QLabel(message, frame);
    message_->setObjectName("ProgressDialogMsg");
    percent_ = new QLabel("0%", frame);
    percent_->setObjectName("ProgressDialogPercent");
    bar_ = new QProgressBar(frame);
    bar_->setObjectName("ProgressBar");
    bar_->setTextVisible(false);
    bar_->setFixedHeight(16);
    bar_->setRange(0, 100);
    cancel_ = new QPushButton(tr("Cancel"), frame);
    cancel_->setObjectName("ProgressDialogCancelButton");
    cancel_->setFocusPolicy(Qt::NoFocus);
    cancel_->setFixedSize(110, 32);
    grid->addWidget(message_, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(percent_, 0, 1, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(bar_, 1, 0, 1, 2, Qt::AlignTop);
    grid->addWidget(cancel_, 2, 1, Qt::AlignRight | Qt::AlignTop);
    grid->setRowMinimumHeight(0, 32);
    grid->setRowMinimumHeight(1, 26);
    // No minimum height for the button's row, so it can collapse when SetCancelEnabled hides the
    // button.
    grid->setRowMinimumHeight(2, 0);
    setStyleSheet("QFrame#ProgressDialogFrame{background-color:#293440;border-radius:10px;}"
                  "QLabel#ProgressDialogMsg{color:#F3F4F4;font-weight:700;font-size:16px;}"
                  "QLabel#ProgressDialogPercent{color:#65B2FC;font-weight:700;font-size:16px;}"
                  "QProgressBar#ProgressBar{border:none;background-color:#192028;border-radius:7px;}"
                  "QProgressBar#ProgressBar::chunk{background-color:#3295FB;border-radius:6px;margin:2px;}"
                  "QPushButton#ProgressDialogCancelButton{border-radius:2px;background-color:#0DDEE5E9;"
                  "color:#FC725A;font-size:14px;min-width:110px;max-width:110px;min-height:32px;max-height:32px;}");
    // The percentage gets room for "100%" from the start: the layout would
    // widen it only after the repaint that shows the new text.
    percent_->ensurePolished();
    // Measured only after the style sheet is set and the label polished, because the bold 16px
    // font decides the width.
    percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 2);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The dialog hides and returns to 0 per cent before it emits, so receivers find it ready for
    // another run. It stops no work itself; that is up to whoever receives canceled.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        hide();
        bar_->reset();
        bar_->setValue(0);
        percent_->setText("0%");
        emit canceled();
    });
}

// Expects 0 to 100, the bar's range: QProgressBar ignores a value outside it, while the label
// prints the number as given.
void ProgressDialog::SetValue(int value)
{
    bar_->setValue(value);
    percent_->setText(QString::number(value) + "%");
    // Paints at once instead of waiting for the event loop, so progress shows while the caller is
    // busy on the GUI thread. It does not handle clicks; Cancel takes effect only when the caller
    // lets events run.
    repaint();
}

// A disabled button is also hidden, not greyed out.
void ProgressDialog::SetCancelEnabled(bool enabled)
{
    cancel_->setEnabled(enabled);
    cancel_->setVisible(enabled);
    // Two layouts are involved: the dialog's own holds the frame, and the frame's grid holds the
    // button. Both are told to lay out again after the button comes or goes.
    if (layout()) layout()->update();
    if (QLayout* inner = cancel_->parentWidget()->layout()) inner->update();
}

} // namespace Kyt
