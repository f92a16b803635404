/*
 * Lets the user choose how toolpaths are coloured and which line types are drawn, and reports both
 * choices as signals without drawing any path itself. A click on a row's eye changes that row,
 * then the panel brings the group's heading and members into line and emits the whole visibility
 * vector. The combo box picks the legend page and emits a scheme id, which for speed also depends
 * on the Travel and Wipe rows. Value ranges are stored first and reach the legends through
 * UpdateLegendRanges() or a speed switch. Several tables and index constants rely on one fixed row
 * order and must change together.
 */
#include "visible_control_widget.h"

#include "plain_text.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QListView>
#include <QStyle>
#include <QVBoxLayout>

namespace Kyt {

namespace {

// The codes are drawn as icons only in the font set on the eye and expand buttons; in another font
// the same character would look different or be missing.
QString Glyph(ushort code)
{
    return QString(QChar(code));
}

// Row index (0-based, panel order) of each position 1..15 of the visibility vector.
constexpr int kRowOfVectorPosition[16] = {-1, 1, 2, 3, 4, 7, 8, 9, 10, 5, 11, 13, 14, 15, 16, 17};
// Rows of the group headings. The five rows after each heading are its members, so group g covers
// g + 1 to g + 5; the handlers count on this spacing.
constexpr int kGroupRows[3] = {0, 6, 12};
// These two rows also decide which speed range applies, so their clicks get a handler of their
// own.
constexpr int kTravelRow = 13;
constexpr int kWipeRow = 14;

} // namespace

// ---------------------------------------------------------------- one row

VisibleColorButton::VisibleColorButton(const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color), text_(text)
{
    // A row is an eye button, a colour swatch and a text. An invalid colour means no swatch, as
    // for group headings and extruder rows.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // Keeps the row at the size its contents ask for, so it shrinks and grows as the swatch is
    // hidden and shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    visible_button_ = new QPushButton(this);
    visible_button_->setObjectName("VisibleButton");
    visible_button_->setFixedSize(16, 16);
    visible_button_->setFocusPolicy(Qt::NoFocus);
    visible_button_->setFont(QFont("Velm"));
    color_button_ = new QPushButton(this);
    color_button_->setObjectName("ColorButton");
    color_button_->setFixedSize(16, 16);
    color_button_->setFocusPolicy(Qt::NoFocus);
    // The swatch only displays a colour, so it takes no clicks.
    color_button_->setEnabled(false);
    color_button_->setVisible(color_.isValid());
    text_label_ = new QLabel(text_, this);
    text_label_->setObjectName("TextLabel");
    text_label_->setTextFormat(Qt::PlainText); // extruder rows show the header's material names
    text_label_->setFixedHeight(20);
    text_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(visible_button_);
    layout->addWidget(color_button_);
    layout->addWidget(text_label_);
    layout->addStretch();
    connect(visible_button_, &QPushButton::clicked, this, &VisibleColorButton::OnEyeClicked);
    // Comes last because it sets the eye's text and rebuilds the style sheet, which needs the
    // buttons to exist.
    SetCheckState(Qt::Checked);
}

// Emits nothing; only OnEyeClicked() does. This lets headings and members set each other's state
// without calling each other's handlers in a loop.
void VisibleColorButton::SetCheckState(Qt::CheckState state)
{
    state_ = state;
    visible_button_->setText(Glyph(state == Qt::Checked            ? glyph::kShow
                                   : state == Qt::PartiallyChecked ? glyph::kShowMix
                                                                   : glyph::kHidden));
    UpdateStyle();
}

// Does not look at whether the row has a valid colour, so the caller must leave out rows without
// one or they would get an empty swatch.
void VisibleColorButton::SetColorButtonVisible(bool visible)
{
    color_button_->setVisible(visible);
    adjustSize();
}

// The eye's colour depends on the state, so the whole sheet is built again after each change.
// Colours with eight digits are in Qt's order with alpha first: "#59F3F4F4" is F3F4F4 at 0x59 of
// 0xFF, about 35 % opaque. The double dash in the selector is how a Qt style sheet writes the
// namespace separator.
void VisibleColorButton::UpdateStyle()
{
    style()->unpolish(this);
    color_button_->setStyleSheet(QString());
    const char* eye = state_ == Qt::Checked ? "#3295FB" : state_ == Qt::PartiallyChecked ? "#74A1CA" : "#59F3F4F4";
    setStyleSheet(QString("Kyt--VisibleColorButton{background-color: transparent;}QPushButton#ColorButton "
                          "{background-color: rgba(%1,%2,%3,1.0);border:none;border-radius:2px;}QPushButton#"
                          "VisibleButton {background-color: transparent;color: %4;font-size: 16px;font-weight: "
                          "400;line-height: 16px;}QLabel#TextLabel{background-color: transparent;color: "
                          "#99F3F4F4;font-size: 14px;font-weight: 400;line-height: 20px;}")
                      .arg(color_.red())
                      .arg(color_.green())
                      .arg(color_.blue())
                      .arg(eye));
    style()->polish(this);
}

// A partial row becomes checked, so a click on a mixed group first shows everything and the next
// click hides it. The state is stored before the signal goes out, since the panel's handlers read
// it back from the row.
void VisibleColorButton::OnEyeClicked()
{
    SetCheckState(state_ == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    emit CheckStateChanged(state_);
}

// Cuts the text here and not in the constructor, because the parent's width is known only once it
// has been laid out. It measures the full text_, not the label's current text, so showing the row
// again never cuts an already cut text.
void VisibleColorButton::showEvent(QShowEvent* event)
{
    QWidget* parent = parentWidget();
    if (!text_.isEmpty() && parent) {
        const int room = parent->width() - 20;
        const QFontMetrics metrics(text_label_->font());
        if (metrics.horizontalAdvance(text_) > room) {
            // A parent narrower than 20 pixels would give a negative width, so it is held at 0.
            text_label_->setFixedWidth(std::max(0, room));
            const QString elided = metrics.elidedText(text_, Qt::ElideRight, text_label_->width());
            text_label_->setText(elided);
            // A label can be told to show plain text but a tool tip cannot: Qt guesses its format
            // from the text. The helper keeps markup in a material name visible as written.
            text_label_->setToolTip(elided != text_ ? PlainToolTip(text_) : QString());
        }
    }
    QWidget::showEvent(event);
}

// ---------------------------------------------------------------- extruders

ExtruderColorWidget::ExtruderColorWidget(QWidget* parent) : QWidget(parent)
{
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(0);
    setStyleSheet("Kyt--ExtruderColorWidget{background-color:transparent;}QWidget{background-color:transparent;}");
}

// Replaces all columns. Grid row 0 holds the names with their eyes and grid row 1 the colour
// strips, one column for each entry. Every new row starts as shown, whatever its predecessor's
// state was.
void ExtruderColorWidget::SetExtruders(const QList<ExtruderEntry>& extruders)
{
    color_names_.clear();
    while (QLayoutItem* item = grid_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden and detached at once so that the old column is gone from the widget, but
            // deleted later, as the call may come from a handler of one of these very buttons.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting the item does not delete the
        // widget in it.
        delete item;
    }
    for (int i = 0; i < extruders.size(); ++i) {
        const ExtruderEntry& entry = extruders[i];
        auto* row = new QWidget(this);
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        row_layout->setSpacing(4);
        auto* button = new VisibleColorButton(entry.name, QColor(), row);
        button->SetCheckState(Qt::Checked);
        row_layout->addWidget(button);
        // Copied because the lambda outlives the list that `entry` refers to. It is the extruder's
        // number, not the column: if only the second extruder is used, column 0 reports 1.
        const int index = entry.index;
        connect(button, &VisibleColorButton::CheckStateChanged, this,
                [this, index](Qt::CheckState state) { emit materialVisibleChanged(index, state == Qt::Checked); });
        auto* strip = new QPushButton(this);
        strip->setFocusPolicy(Qt::NoFocus);
        strip->setFixedHeight(10);
        strip->setEnabled(false);
        color_names_ << entry.color.name();
        grid_->addWidget(row, 0, i, Qt::AlignCenter);
        grid_->addWidget(strip, 1, i);
    }
    // Styled in a second pass because the corners depend on the number of strips. Strips() goes by
    // column, the order in which color_names_ was filled, so the same i fits both.
    const QList<QPushButton*> strips = Strips();
    for (int i = 0; i < strips.size(); ++i) {
        QString kind, sheet;
        // A lone strip is rounded at both ends; with two or more, only the outer ends are, so that
        // together they look like one bar.
        if (strips.size() == 1) {
            kind = "UniqueButton";
            sheet = " background-color: %1; border-radius: 5px;";
        } else if (i == 0) {
            kind = "FirstButton";
            sheet = " background-color: %1; border-top-left-radius: 5px; border-bottom-left-radius: 5px;";
        } else if (i == strips.size() - 1) {
            kind = "LastButton";
            sheet = " background-color: %1; border-top-right-radius: 5px; border-bottom-right-radius: 5px;";
        } else {
            kind = "NormalButton";
            sheet = " background-color: %1;";
        }
        strips[i]->setProperty("ButtonStyle", kind);
        strips[i]->setStyleSheet(sheet.arg(color_names_[i]));
    }
}

// The cell holds a container widget, so the button is looked up as its child. Columns left empty
// by an earlier, longer list give no item and are skipped.
QList<VisibleColorButton*> ExtruderColorWidget::Rows() const
{
    QList<VisibleColorButton*> rows;
    for (int column = 0; column < grid_->columnCount(); ++column) {
        if (QLayoutItem* item = grid_->itemAtPosition(0, column)) {
            if (item->widget()) rows << item->widget()->findChild<VisibleColorButton*>();
        }
    }
    return rows;
}

// Goes by column, left to right, and skips empty cells, so the result has the order of the
// entries.
QList<QPushButton*> ExtruderColorWidget::Strips() const
{
    QList<QPushButton*> strips;
    for (int column = 0; column < grid_->columnCount(); ++column) {
        if (QLayoutItem* item = grid_->itemAtPosition(1, column)) {
            if (auto* strip = qobject_cast<QPushButton*>(item->widget())) strips << strip;
        }
    }
    return strips;
}

// ---------------------------------------------------------------- panel

VisibleControlWidget::VisibleControlWidget(QWidget* parent) : QWidget(parent)
{
    // Registers the vector by name so that it can be stored in a QVariant, as queued connections
    // and signal spies do.
    qRegisterMetaType<std::vector<bool>>("std::vector<bool>");
    setFixedWidth(242);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    title_ = new QWidget(this);
    title_->setObjectName("TitleWidget");
    title_->setFixedSize(242, 32);
    title_->setAttribute(Qt::WA_StyledBackground);
    auto* title_layout = new QHBoxLayout(title_);
    title_layout->setContentsMargins(6, 6, 6, 6);
    title_layout->setSpacing(6);
    title_label_ = new QLabel(tr("Visibility Control"), title_);
    title_label_->setObjectName("TitleLabel");
    title_label_->setFixedHeight(20);
    expand_button_ = new QPushButton(title_);
    expand_button_->setObjectName("ExpandButton");
    expand_button_->setFixedSize(20, 20);
    expand_button_->setFocusPolicy(Qt::NoFocus);
    expand_button_->setFont(QFont("Velm"));
    expand_button_->setCheckable(true);
    expand_button_->setChecked(true);
    title_layout->addWidget(title_label_);
    title_layout->addStretch();
    title_layout->addWidget(expand_button_);

    content_ = new QWidget(this);
    content_->setObjectName("ContentWidget");
    content_->setFixedWidth(242);
    content_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* content_layout = new QVBoxLayout(content_);
    content_layout->setContentsMargins(4, 4, 4, 4);
    content_layout->setSpacing(4);

    combo_ = new QComboBox(content_);
    combo_->setObjectName("CommonComboBox");
    combo_->setFocusPolicy(Qt::NoFocus);
    combo_->setFixedHeight(32);
    combo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    combo_->setEditable(false);
    combo_->setView(new QListView(combo_));
    // The item's data is the scheme id that is emitted, and it does not follow the row: Fan Speed
    // is row 4 with id 6, Extruder Color row 8 with id 5. The row itself picks the legend, row r
    // showing page r - 1 of the stack, so items and pages must keep the same order.
    combo_->addItem(QObject::tr("Line Type"), 0);
    combo_->addItem(QObject::tr("Line Width") + " (mm)", 1);
    combo_->addItem(QObject::tr("Layer Height") + " (mm)", 2);
    combo_->addItem(QObject::tr("Speed") + " (mm/s)", 3);
    combo_->addItem(QObject::tr("Fan Speed") + " (%)", 6);
    combo_->addItem(QObject::tr("Temperature") + QString(" (%1C)").arg(QChar(0x00B0)), 4);
    combo_->addItem(QObject::tr("Layer Time") + " (s)", 8);
    combo_->addItem(QObject::tr("Flow Rate") + QString(" (mm%1/s)").arg(QChar(0x00B3)), 7);
    combo_->addItem(QObject::tr("Extruder Color"), 5);
    // Nothing is connected yet, so this does not run OnSchemeChosen(); the hide() calls below set
    // up by hand what it would do for row 0.
    combo_->setCurrentIndex(0);

    stack_ = new QStackedWidget(content_);
    stack_->setFixedHeight(68);
    stack_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // In page order: line width and layer height get two decimals, the other five legends whole
    // numbers.
    const int decimals[7] = {2, 2, 0, 0, 0, 0, 0};
    for (int i = 0; i < 7; ++i) {
        auto* legend = new NephogramWidget(true, 0, false, stack_);
        legend->SetDecimals(decimals[i]);
        stack_->addWidget(legend);
        legends_ << legend;
    }
    // The last page, index 7, reached from combo row 8. It shows materials in place of a value
    // range and so is not among legends_.
    extruders_ = new ExtruderColorWidget(stack_);
    extruders_->setFixedHeight(46);
    stack_->addWidget(extruders_);
    stack_->hide();

    banded_ = new QCheckBox(tr("Banded"), content_);
    banded_->setObjectName("CommonCheckBox");
    banded_->setFocusPolicy(Qt::NoFocus);
    banded_->setChecked(true);
    banded_->hide();

    const auto separator = [this]() {
        auto* line = new QLabel(content_);
        line->setObjectName("LineLabel");
        line->setFixedHeight(1);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return line;
    };
    struct RowSpec
    {
        const char* text;
        const char* colour;
        Qt::CheckState state;
    };
    // The order is relied on by kRowOfVectorPosition, kGroupRows, kTravelRow, kWipeRow and the `i
    // % 6` test in OnSchemeChosen(). An empty colour marks a group heading. Option starts partial
    // because of its five members only Starts is on.
    const RowSpec specs[18] = {
        {QT_TR_NOOP("Model"), "", Qt::Checked},
        {QT_TR_NOOP("Outer Wall"), "#aa0000", Qt::Checked},
        {QT_TR_NOOP("Inner Wall"), "#00ff00", Qt::Checked},
        {QT_TR_NOOP("Infill"), "#ffff00", Qt::Checked},
        {QT_TR_NOOP("Skin"), "#ffaa00", Qt::Checked},
        {QT_TR_NOOP("Bridge"), "#665cc7", Qt::Checked},
        {QT_TR_NOOP("Substructure"), "", Qt::Checked},
        {QT_TR_NOOP("Support Interface"), "#96DCFF", Qt::Checked},
        {QT_TR_NOOP("Support"), "#55aaff", Qt::Checked},
        {QT_TR_NOOP("Skirt/Brim"), "#987A32", Qt::Checked},
        {QT_TR_NOOP("Raft"), "#987A32", Qt::Checked},
        {QT_TR_NOOP("Prime Tower"), "#96DCFF", Qt::Checked},
        {QT_TR_NOOP("Option"), "", Qt::PartiallyChecked},
        {QT_TR_NOOP("Travel"), "#5500ff", Qt::Unchecked},
        {QT_TR_NOOP("Wipe"), "#9E7EFF", Qt::Unchecked},
        {QT_TR_NOOP("Starts"), "#ffffff", Qt::Checked},
        {QT_TR_NOOP("Retraction"), "#5500ff", Qt::Unchecked},
        {QT_TR_NOOP("Un-Retraction"), "#FF0054", Qt::Unchecked},
    };
    content_layout->addWidget(combo_);
    content_layout->addWidget(stack_);
    content_layout->addWidget(banded_);
    content_layout->addWidget(separator());
    for (int i = 0; i < 18; ++i) {
        const QString colour = QString::fromLatin1(specs[i].colour);
        auto* row = new VisibleColorButton(tr(specs[i].text), colour.isEmpty() ? QColor() : QColor(colour), content_);
        row->SetCheckState(specs[i].state);
        rows_ << row;
        content_layout->addWidget(row);
        // Rows 5 and 11 end the first two groups, so a line separates them from the next heading.
        if (i == 5 || i == 11) content_layout->addWidget(separator());
    }
    // Connected after the initial states are set. A heading passes its state down to its members,
    // while a member only recounts its heading.
    for (int g = 0; g < 3; ++g) {
        const int group = kGroupRows[g];
        connect(rows_[group], &VisibleColorButton::CheckStateChanged, this,
                [this, group](Qt::CheckState state) { OnGroupClicked(group, state); });
        for (int m = group + 1; m <= group + 5; ++m) {
            if (m == kTravelRow || m == kWipeRow) {
                connect(rows_[m], &VisibleColorButton::CheckStateChanged, this, [this] { OnTravelOrWipeClicked(); });
            } else {
                connect(rows_[m], &VisibleColorButton::CheckStateChanged, this, [this, group] {
                    OnMemberClicked(group);
                    EmitShowTypes();
                });
            }
        }
    }

    layout->addWidget(title_);
    layout->addWidget(content_);

    setStyleSheet(
        "Kyt--VisibleControlWidget{background-color:#E6394551;border:1px solid #14F3F4F4;}"
        "QWidget#TitleWidget{background-color:#394551;border-right:1px solid #14F3F4F4;}"
        "QLabel#TitleLabel{color:rgba(243,244,244,1);font-size:16px;font-weight:700;}"
        "QPushButton#ExpandButton{background:transparent;border:none;color:rgba(243,244,244,1);font-size:14px;}"
        "QPushButton#ExpandButton:hover{background-color:rgba(222,229,233,0.09);}"
        "QPushButton#ExpandButton:pressed{background-color:rgba(222,229,233,0.5);}"
        "QLabel#LineLabel{border:1px solid #14F3F4F4;}"
        "QComboBox#CommonComboBox{font-size:14px;color:#F3F4F4;background-color:rgba(222,229,233,0.05);"
        "border:1px solid transparent;border-radius:4px;padding-left:8px;}"
        "QComboBox#CommonComboBox:focus{background-color:rgba(25,32,40,1);border:1px solid rgba(50,149,251,1);}"
        "QComboBox#CommonComboBox::drop-down{border:none;width:24px;}"
        "QComboBox#CommonComboBox::down-arrow{image:url(:/image/ComboBox_Arrow_Down.png);}"
        "QComboBox#CommonComboBox::down-arrow:on{image:url(:/image/ComboBox_Arrow_Up.png);}"
        "QComboBox#CommonComboBox QAbstractItemView{background-color:rgba(57,71,85,1);color:#F3F4F4;border:none;"
        "outline:none;}"
        "QComboBox#CommonComboBox QAbstractItemView::item{height:28px;background-color:rgba(57,71,85,1);}"
        "QComboBox#CommonComboBox QAbstractItemView::item:selected{background-color:rgba(50,149,251,1);}"
        "QCheckBox#CommonCheckBox{font-size:14px;color:#F3F4F4;}"
        "QCheckBox#CommonCheckBox::indicator{width:16px;height:16px;border-radius:4px;}"
        "QCheckBox#CommonCheckBox::indicator:unchecked{border:1px solid rgba(243,244,244,0.5);"
        "background-color:rgba(25,32,40,1);}"
        "QCheckBox#CommonCheckBox::indicator:checked{background-color:rgba(50,149,251,1);"
        "image:url(:/image/check_flag.png);}"
        "QCheckBox#CommonCheckBox::indicator:indeterminate{background-color:rgba(50,149,251,1);"
        "image:url(:/image/minus_flag.png);}");

    // Used both for the first state and as the slot: clicked() passes the button's new checked
    // state, which is `on`.
    const auto apply_expand = [this](bool on) {
        expand_button_->setText(Glyph(on ? glyph::kDoubleArrowUp : glyph::kDoubleArrowDown));
        content_->setVisible(on);
    };
    apply_expand(true);
    connect(expand_button_, &QPushButton::clicked, this, apply_expand);
    connect(combo_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &VisibleControlWidget::OnSchemeChosen);
    // Switches all legends, not just the visible one, so the choice still holds when another
    // scheme is picked.
    connect(banded_, &QCheckBox::stateChanged, this, [this](int state) {
        for (NephogramWidget* legend : legends_) legend->SetBanded(state == Qt::Checked);
    });
    connect(extruders_, &ExtruderColorWidget::materialVisibleChanged, this,
            &VisibleControlWidget::extruderVisibleChanged);
}

// The id of the chosen item, which stays 3 for speed even when 9 was emitted because travel or
// wipe moves are shown.
int VisibleControlWidget::CurrentNephogramType() const
{
    return combo_->currentData().toInt();
}

bool VisibleControlWidget::TravelOrWipeShown() const
{
    return rows_[kTravelRow]->CheckState() == Qt::Checked || rows_[kWipeRow]->CheckState() == Qt::Checked;
}

// `entry` indexes both range lists without a check, so callers must first make sure that each is
// long enough.
void VisibleControlWidget::SetSpeedLegend(int entry)
{
    legends_[2]->SetValueRange(minima_[static_cast<size_t>(entry)], maxima_[static_cast<size_t>(entry)]);
}

// Runs when the combo box changes. The legend is brought up to date before the signal, so a
// receiver that looks at the panel finds it matching the new scheme.
void VisibleControlWidget::OnSchemeChosen(int row)
{
    int id = combo_->itemData(row).toInt();
    stack_->setVisible(row > 0);
    stack_->setCurrentIndex(row > 0 ? row - 1 : 0);
    // Line Type (0) and Extruder Color (5) have no value scale that could be split into bands.
    banded_->setVisible(id != 0 && id != 5);
    for (int i = 0; i < rows_.size(); ++i) {
        // Skips rows 0, 6 and 12, the headings, which have no colour. The swatches are shown for
        // Line Type alone, since under other schemes they would not match the picture.
        if (i % 6 != 0) rows_[i]->SetColorButtonVisible(id == 0);
    }
    adjustSize();
    if (id == 3) {
        // Speed becomes 9 when travel or wipe moves are in the picture, with the range from entry
        // 9. Before any ranges are set the id is emitted all the same and the legend keeps its
        // labels.
        if (TravelOrWipeShown()) {
            id = 9;
            if (minima_.size() >= 10 && maxima_.size() >= 10) SetSpeedLegend(9);
        } else if (minima_.size() > 3 && maxima_.size() > 3) {
            SetSpeedLegend(3);
        }
    }
    emit NephogramComboBoxChangeEvent(id);
}

// Members are set silently, so one click on a heading gives one vector and not six. The state is
// never partial here, because a click only leads to checked or unchecked.
void VisibleControlWidget::OnGroupClicked(int group, Qt::CheckState state)
{
    for (int m = group + 1; m <= group + 5; ++m) rows_[m]->SetCheckState(state);
    EmitShowTypes();
}

// Derives the heading from its members: none shown gives unchecked, all five checked, and anything
// between partial. With only Starts on, 1 of 5 makes Option partial.
void VisibleControlWidget::OnMemberClicked(int group)
{
    int shown = 0;
    for (int m = group + 1; m <= group + 5; ++m) {
        if (rows_[m]->CheckState() == Qt::Checked) ++shown;
    }
    const Qt::CheckState state = shown == 0 ? Qt::Unchecked : shown == 5 ? Qt::Checked : Qt::PartiallyChecked;
    const QSignalBlocker block(rows_[group]);
    rows_[group]->SetCheckState(state);
}

// The heading is recounted first, then the scheme is emitted and the vector last, so a receiver
// knows the new colouring before the visible lines change. With fewer than ten range entries only
// the vector goes out.
void VisibleControlWidget::OnTravelOrWipeClicked()
{
    OnMemberClicked(kGroupRows[2]);
    if (minima_.size() >= 10 && maxima_.size() >= 10) {
        const int entry = TravelOrWipeShown() ? 9 : 3;
        SetSpeedLegend(entry);
        // The legend is set even while another scheme is chosen, but the id is emitted only for
        // speed; otherwise a click on Travel would switch the colouring away from the user's
        // choice.
        if (CurrentNephogramType() == 3) emit NephogramComboBoxChangeEvent(entry);
    }
    EmitShowTypes();
}

// Sends the complete vector each time, so receivers need not keep track of single changes.
// Position 0 belongs to no row and is always true. The others go through the table: position 9
// reads row 5 (Bridge), and position 5 reads row 7 (Support Interface).
void VisibleControlWidget::EmitShowTypes()
{
    std::vector<bool> flags(16, false);
    flags[0] = true;
    for (int position = 1; position < 16; ++position) {
        flags[static_cast<size_t>(position)] = rows_[kRowOfVectorPosition[position]]->CheckState() == Qt::Checked;
    }
    emit ShowTypeChanged(flags);
}

// Only stores the ranges; the legends keep their old labels until UpdateLegendRanges() is called
// or a speed switch reads them.
void VisibleControlWidget::SetValueRanges(const std::vector<float>& minima, const std::vector<float>& maxima)
{
    minima_ = minima;
    maxima_ = maxima;
}

// Legends are in combo box order while the ranges are indexed by scheme id, so the fourth legend,
// fan speed, reads entry 6. With fewer than ten entries in either list nothing changes.
void VisibleControlWidget::UpdateLegendRanges()
{
    if (minima_.size() < 10 || maxima_.size() < 10) return;
    legends_[0]->SetValueRange(minima_[1], maxima_[1]);
    legends_[1]->SetValueRange(minima_[2], maxima_[2]);
    legends_[2]->SetValueRange(minima_[3], maxima_[3]);
    // Turns a fan speed of 0 to 255 into per cent: 51 / 255 * 100 gives 20.
    legends_[3]->SetValueRange(static_cast<float>(minima_[6] / 255.0 * 100.0),
                               static_cast<float>(maxima_[6] / 255.0 * 100.0));
    legends_[4]->SetValueRange(minima_[4], maxima_[4]);
    legends_[5]->SetValueRange(minima_[8], maxima_[8]);
    legends_[6]->SetValueRange(minima_[7], maxima_[7]);
}

// An empty name means an unused extruder and gets no column. The number and colour stay with the
// extruder, so a second one used alone is still number 1 in its own colour. Two empty names clear
// the page.
void VisibleControlWidget::SetMaterialNames(const QString& first, const QString& second)
{
    QList<ExtruderEntry> entries;
    if (!first.isEmpty()) entries << ExtruderEntry{QColor("#3764ff"), first, 0};
    if (!second.isEmpty()) entries << ExtruderEntry{QColor("#e9967a"), second, 1};
    extruders_->SetExtruders(entries);
}

} // namespace Kyt
