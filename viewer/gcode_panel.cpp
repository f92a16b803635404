/*
 * Shows a stretch of numbered G-code lines in a fixed set of row widgets, which are refilled
 * instead of scrolled when the centre moves. ShowLine works out which lines fit around the wanted
 * one and reads them through the shared GcodeReader; FillRows then hands each row a record with
 * its pause, current and error flags. A resize of the visible panel replaces the rows by as many
 * as the new height holds. Error jumps and pause clicks leave as signals only: the panel neither
 * moves to the error line nor stores the mark itself, and each refill draws the marks the reader
 * has.
 */
#include "gcode_panel.h"

#include "gcode_reader.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QStyle>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace Kyt {

// ---------------------------------------------------------------- one row

GcodePanelItem::GcodePanelItem(QWidget* parent) : QFrame(parent)
{
    // Makes the type findable by this name, which queued connections made by name need to copy the
    // line number into an event.
    qRegisterMetaType<uint32_t>("uint32_t");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pause_button_ = new QPushButton(this);
    pause_button_->setObjectName("PausePointButton");
    pause_button_->setCheckable(true);
    pause_button_->setFixedSize(12, 12);
    pause_button_->setFocusPolicy(Qt::NoFocus);
    frame_ = new QFrame(this);
    frame_->setObjectName("Frame");
    frame_->setProperty("Status", QStringLiteral("NotCurrent"));
    auto* frame_layout = new QHBoxLayout(frame_);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    line_number_ = new QLabel(frame_);
    line_number_->setObjectName("LineNum");
    text_ = new QLabel(frame_);
    text_->setTextFormat(Qt::RichText);
    text_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    frame_layout->addWidget(line_number_);
    frame_layout->addWidget(text_);
    frame_layout->addStretch();
    layout->addWidget(pause_button_);
    layout->addWidget(frame_);
    layout->addStretch();
    setStyleSheet("QFrame#Frame[Status = IsCurrent]{background-color: #0DDEE5E9;border-radius: 2px;border: 1px "
                  "solid #3295FB;}QFrame#Frame[Status = NotCurrent]{background-color: transparent;}QPushButton#"
                  "PausePointButton{background-color: transparent;}QPushButton#PausePointButton:checked{"
                  "background-image: url(:/image/GcodePanelPausePoint.png);outline: none;background-color: "
                  "transparent;background-position: center;background-repeat: no-repeat;}QLabel#LineNum{"
                  "font-size: 14px;color: #72B8FF;}");
    // A checkable button has already flipped itself when clicked arrives. The record is flipped
    // too and the button set from it, so the record decides. SetLine does not end up here, since
    // setChecked emits toggled but not clicked.
    connect(pause_button_, &QPushButton::clicked, this, [this] {
        record_.pausePoint = !record_.pausePoint;
        pause_button_->setChecked(record_.pausePoint);
        emit GcodeLinePauseChanged(record_.line, record_.pausePoint);
    });
}

// Replaces everything the row shows, so one widget serves any line in turn. A mark toggled by a
// click lasts only until the next call, which takes pausePoint from the new record.
void GcodePanelItem::SetLine(const GcodeLineRecord& record)
{
    record_ = record;
    // Line 0 without text is a row past the end of the file: it shows nothing
    // and offers no pause mark.
    const bool blank = record.line == 0 && record.text.isEmpty();
    pause_button_->setChecked(record.pausePoint);
    pause_button_->setEnabled(!blank);
    line_number_->setText(blank ? QString() : QString::number(record.line));
    text_->setText(FormatLine(record.text, record.errorLine));
    frame_->setProperty("Status", record.currentLine ? QStringLiteral("IsCurrent") : QStringLiteral("NotCurrent"));
    // A style sheet rule that selects on a property is not evaluated again when the property
    // changes; without this pair the row would keep its former look.
    frame_->style()->unpolish(frame_);
    frame_->style()->polish(frame_);
}

QString GcodePanelItem::Html() const
{
    return text_->text();
}

// The error test comes first, so an error line that is a comment is orange too. Otherwise the
// first space splits the line and stays with the rest: "G1 X10 ; up" gives "G1" in bold and " X10
// ; up" in light. A line that starts with a space has an empty command word, and one without a
// space is all command word.
QString GcodePanelItem::FormatLine(const QString& text, bool error)
{
    static const QString orange_bold = "<span style=\"color:#FFAE43; font-size:12px; font-weight:700;\">";
    static const QString orange = "<span style=\"color:#FFAE43; font-size:14px; font-weight:400;\">";
    static const QString light = "<span style=\"color:#CCF3F4F4; font-size:14px; font-weight:400;\">";
    static const QString close = "</span>";
    // The file's text is data, never markup.
    if (error) return orange + text.toHtmlEscaped() + close;
    if (text.startsWith(';')) return light + text.toHtmlEscaped() + close;
    const int blank = text.indexOf(' ');
    const QString word = blank < 0 ? text : text.left(blank);
    const QString rest = blank < 0 ? QString() : text.mid(blank);
    QString html = orange_bold + word.toHtmlEscaped() + close;
    if (!rest.isEmpty()) html += light + rest.toHtmlEscaped() + close;
    return html;
}

// ---------------------------------------------------------------- errors

GcodeErrorCheckWidget::GcodeErrorCheckWidget(QWidget* parent) : QWidget(parent)
{
    qRegisterMetaType<uint64_t>("uint64_t");
    setObjectName("GcodeErrorCheckWidget");
    setFixedHeight(28);
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 4, 4);
    auto* icon = new QLabel(QString(QChar(0xE740)), this);
    icon->setObjectName("GcodeErrorCheckIcon");
    icon->setFont(QFont("Velm"));
    text_ = new QLabel("0", this);
    text_->setObjectName("GcodeErrorCheckText");
    left_ = new QPushButton(QString(QChar(0xE6CC)), this);
    left_->setObjectName("GcodeErrorCheckLeftArrow");
    right_ = new QPushButton(QString(QChar(0xE6BA)), this);
    right_->setObjectName("GcodeErrorCheckRightArrow");
    for (QPushButton* arrow : {left_, right_}) {
        arrow->setFont(QFont("Velm"));
        arrow->setFocusPolicy(Qt::NoFocus);
        arrow->hide();
    }
    examine_ = new QPushButton(tr("Examine"), this);
    examine_->setObjectName("GcodeErrorCheckExamineButton");
    examine_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(icon);
    layout->addWidget(text_);
    layout->addStretch();
    layout->addWidget(left_);
    layout->addWidget(right_);
    layout->addWidget(examine_);
    connect(examine_, &QPushButton::clicked, this, &GcodeErrorCheckWidget::Examine);
    // Both arrows wrap round: with 3 errors, left from 1 goes to 3, and right goes 1 % 3 + 1 = 2,
    // 2 % 3 + 1 = 3, 3 % 3 + 1 = 1. The count test also keeps the remainder from dividing by zero.
    connect(left_, &QPushButton::clicked, this, [this] {
        if (count_ > 0) ShowError(position_ <= 1 ? count_ : position_ - 1);
    });
    connect(right_, &QPushButton::clicked, this, [this] {
        if (count_ > 0) ShowError(position_ % count_ + 1);
    });
    hide();
}

// Puts the navigator back to the bare count with its Examine button, so each call ends a walk
// through the errors; FillRows therefore skips it during a jump. Without errors the whole widget
// hides, and the rest is reset by the next count above zero.
void GcodeErrorCheckWidget::SetErrorCount(uint64_t count)
{
    count_ = count;
    if (count == 0) {
        hide();
        return;
    }
    show();
    examining_ = false;
    position_ = 1;
    left_->hide();
    right_->hide();
    examine_->show();
    text_->setText(QString::number(count));
}

void GcodeErrorCheckWidget::RefreshFromReader()
{
    SetErrorCount(static_cast<uint64_t>(GcodeReader::Instance()->GetErrorLines().size()));
}

// Swaps the button for the arrows and jumps to the first error at once: with 3 errors the label
// turns from "3" into "1/3".
void GcodeErrorCheckWidget::Examine()
{
    examining_ = true;
    position_ = 1;
    left_->show();
    right_->show();
    examine_->hide();
    ShowError(1);
}

// Positions count from 1, the signal's index from 0: with 5 errors, position 2 shows "2/5" and
// sends 1. Position 0 must not be passed, as the unsigned subtraction would wrap round.
void GcodeErrorCheckWidget::ShowError(uint64_t position)
{
    position_ = position;
    text_->setText(QString("%1/%2").arg(position).arg(count_));
    emit updateToErrorLineEvent(position - 1);
}

// ---------------------------------------------------------------- panel

GcodePanel::GcodePanel(QWidget* parent) : QFrame(parent)
{
    setObjectName("GcodePanel");
    setMouseTracking(true);
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* panel_frame = new QFrame(this);
    panel_frame->setObjectName("PanelFrame");
    layout->addWidget(panel_frame);
    auto* frame_layout = new QVBoxLayout(panel_frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->setSpacing(4);

    auto* title = new QWidget(panel_frame);
    title->setObjectName("TitleWidget");
    title->setFixedHeight(40);
    title->setAttribute(Qt::WA_StyledBackground);
    auto* title_layout = new QHBoxLayout(title);
    title_layout->setContentsMargins(10, 5, 10, 5);
    auto* title_label = new QLabel(tr("G-Code"), title);
    title_label->setObjectName("TitleLabel");
    navigator_ = new GcodeErrorCheckWidget(title);
    navigator_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    close_ = new QPushButton(QString(QChar(0xE6A9)), title);
    close_->setObjectName("CloseBtn");
    close_->setFixedSize(16, 16);
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setFont(QFont("Velm"));
    title_layout->addWidget(title_label);
    title_layout->addWidget(navigator_);
    title_layout->addWidget(close_);

    auto* scroll = new QScrollArea(panel_frame);
    scroll->setObjectName("GcodeScrollArea");
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The rows are a window the panel fills itself: a click on them leaves
    // the keys with the page, whose arrows move the bars, instead of
    // giving them to a scroll area that has nothing to scroll by them.
    scroll->setFocusPolicy(Qt::NoFocus);
    container_ = new QWidget(scroll);
    container_->setObjectName("GcodeContainer");
    rows_layout_ = new QVBoxLayout(container_);
    rows_layout_->setContentsMargins(4, 0, 0, 10);
    rows_layout_->setSpacing(0);
    scroll->setWidget(container_);
    // The strip behind the pause buttons is a child of the container but not in its layout, so
    // RebuildRows places it by hand and its clearing loop leaves it alone. It is as wide as a
    // pause button, and lower() keeps it beneath the rows.
    pause_background_ = new QLabel(container_);
    pause_background_->setObjectName("PausePointBackground");
    pause_background_->setFixedWidth(12);
    pause_background_->lower();
    frame_layout->addWidget(title);
    frame_layout->addWidget(scroll);

    setStyleSheet(
        " QFrame#GcodePanel { background-color: transparent; } QFrame#PanelFrame { background-color: rgba(57, 69, "
        "81, 0.9); } QWidget#TitleWidget { background-color:#0DDEE5E9; } QLabel#TitleLabel{ font-size: 14px; "
        "color: #F3F4F4; } QPushButton#CloseBtn{ color: #CCF3F4F4; background-color: transparent; font-size: "
        "16px; border-radius: 4px; } QPushButton#CloseBtn:hover{ background-color:#33FC725A; color:#CCF3F4F4; } "
        "QPushButton#CloseBtn:pressed{ background-color:#33FC725A; color:#FC725A; } QScrollArea#GcodeScrollArea{ "
        "background-color: transparent; border:0px solid transparent; } QScrollBar::horizontal{ height:10px; "
        "background: #17DEE5E9; padding: 2px 8px 2px 8px; } QScrollBar::handle:horizontal{ border-radius:3px; "
        "height:6px; padding: 0 2px; background: #5C6E7E; min-width:40; } QScrollBar::handle:horizontal:hover{ "
        "border-radius:3px; height:6px; background: #85A2BD; min-width:40; } "
        "QScrollBar::handle:horizontal:pressed{ border-radius:3px; height:6px; background: #85A2BD; min-width:40; "
        "} QScrollBar::sub-page:horizontal{ background: none; } QScrollBar::add-page:horizontal{ background: none; "
        "} QScrollBar::add-line:horizontal{ height:0px; width:0px; } QScrollBar::sub-line:horizontal{ height:0px; "
        "width:0px; } QWidget#GcodeContainer{ background-color: transparent; } QLabel#PausePointBackground{ "
        "background-color: #17DEE5E9; border-radius: 4px; }");

    connect(close_, &QPushButton::clicked, this, [this] {
        hide();
        emit GcodePanelCloseEvent();
    });
    GcodeReader* reader = GcodeReader::Instance();
    // Rows are marked and jumps resolved from this copy of the list. The rows are not refilled
    // here; they show the new file after the next ShowLine that does not return early.
    connect(reader, &GcodeReader::gcodeUpdateEvent, this, [this] {
        error_lines_ = GcodeReader::Instance()->GetErrorLines();
    });
    connect(reader, &GcodeReader::gcodeUpdateEvent, navigator_, &GcodeErrorCheckWidget::RefreshFromReader);
    // Directly connected listeners run inside the emit, and a ShowLine call from one of them
    // refills the rows. The flag keeps that refill from resetting the navigator, so "2/5" stays. A
    // queued listener would run after the flag is cleared. An index past the list sends nothing.
    connect(navigator_, &GcodeErrorCheckWidget::updateToErrorLineEvent, this, [this](uint64_t index) {
        jumping_ = true;
        if (index < static_cast<uint64_t>(error_lines_.size())) {
            emit updateCurrentGcodeLineEvent(static_cast<uint32_t>(error_lines_[static_cast<int>(index)]));
        }
        jumping_ = false;
    });
    // The reader may have had a file before this panel existed. The list has to be in place before
    // the first rows are filled, or their error lines would look like plain ones.
    error_lines_ = reader->GetErrorLines();
    RebuildRows();
}

void GcodePanel::RebuildRows()
{
    items_.clear();
    // takeAt hands over the layout item but not its widget, so each is disposed of separately.
    // Hiding and unparenting takes the row off the panel at once, while deleteLater lets it finish
    // an event it may be handling.
    while (QLayoutItem* item = rows_layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    pause_background_->setFixedHeight(std::max(0, height() - 60));
    pause_background_->move(4, 0);
    pause_background_->show();
    // One row for each 24 pixels below the title's fixed 40: a height of 640 gives 600 / 24 = 25
    // rows. Below 64 there are none, and the lower bound keeps the count from going negative.
    rows_ = std::max(0, (height() - 40) / 24);
    for (int i = 0; i < rows_; ++i) {
        auto* item = new GcodePanelItem(container_);
        GcodeLineRecord record;
        record.line = static_cast<uint32_t>(i);
        record.text = "G0 X0 Y0";
        item->SetLine(record);
        rows_layout_->addWidget(item);
        items_ << item;
        // Queued, so that listeners run after the row's click handler has returned and may
        // themselves cause a rebuild.
        connect(item, &GcodePanelItem::GcodeLinePauseChanged, this, &GcodePanel::GcodeLinePauseChanged,
                Qt::QueuedConnection);
    }
    // ShowLine ignores the line already centred, so a neighbour is shown first to get the new rows
    // filled. The old centre is copied because that call overwrites it. If clamping lands the
    // first call on the same centre, the second returns at once and the first one's rows stand.
    const uint64_t c = center_;
    ShowLine(c == 0 ? c + 1 : c - 1);
    ShowLine(c);
}

void GcodePanel::ShowLine(uint64_t line, bool force)
{
    if (!force && line == center_) return;
    // Signed 64-bit arithmetic throughout: small panels and short files must
    // not wrap around.
    const int64_t rows = rows_;
    const int64_t h = rows / 2;
    const int64_t n = GcodeReader::Instance()->LineCount();
    // Capped so that the cast stays positive and adding or subtracting half the rows cannot
    // overflow.
    const int64_t wanted = static_cast<int64_t>(std::min<uint64_t>(line, INT64_MAX / 2));
    int64_t centre = wanted;
    int64_t first = wanted - h;
    if (first <= 0) {
        centre = h + 1;
        first = 1;
    } else if (n < wanted + h) {
        centre = std::max<int64_t>(1, n - h);
        first = std::max<int64_t>(1, n - rows + 1);
    }
    center_ = static_cast<uint64_t>(centre);
    // The centre is stored even without rows, so a panel too low for any starts from it once it
    // grows.
    if (rows <= 0) return;
    const QStringList lines = GcodeReader::Instance()->ReadLines(static_cast<uint64_t>(first), static_cast<uint64_t>(rows));
    FillRows(first, lines);
}

// The highlight follows the reader's current line, not the centre, so a caller sets that line in
// the reader before calling ShowLine. Near either end of the file the highlighted row is off the
// middle.
void GcodePanel::FillRows(int64_t first, const QStringList& lines)
{
    if (!jumping_) navigator_->SetErrorCount(static_cast<uint64_t>(GcodeReader::Instance()->GetErrorLines().size()));
    GcodeReader* reader = GcodeReader::Instance();
    // Fewer lines than rows come back at the end of the file, and none when it cannot be opened,
    // which empties every row.
    const int count = std::min(lines.size(), items_.size());
    for (int k = 0; k < count; ++k) {
        GcodeLineRecord record;
        const int64_t number = first + k;
        // A number beyond 32 bits stays at the largest value; a plain cast would wrap to a small,
        // wrong line number.
        record.line = static_cast<uint32_t>(std::min<int64_t>(number, UINT32_MAX));
        record.text = lines[k];
        record.pausePoint = reader->IsPausePoint(number);
        record.currentLine = static_cast<uint64_t>(number) == reader->GetCurrentLine();
        // The list holds 32-bit numbers, so a larger line cannot be in it, and casting it could
        // match another line by accident.
        record.errorLine = number <= INT32_MAX && error_lines_.contains(static_cast<int32_t>(number));
        items_[k]->SetLine(record);
    }
    // Rows past the file's last line are emptied, so no row of an earlier
    // file (or of the rows' first filling) stays under a shorter one.
    for (int k = count; k < items_.size(); ++k) {
        items_[k]->SetLine(GcodeLineRecord{});
    }
}

// The number of rows depends on the height. A hidden panel keeps its rows, which spares reading
// the file for lines nobody sees.
void GcodePanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (isVisible()) RebuildRows();
}

} // namespace Kyt
