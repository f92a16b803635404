/*
 * Drives the viewer's widgets, page and unpack cache the way a user or a running program would,
 * and compares the texts, rows, layers and files that result. Small G-code files are written to
 * temporary folders, and stub or gated views are put into the main window to make a load fail or
 * wait at a chosen point. Loads end in the one GcodeReader instance, which outlives each test, so
 * a test sets its own file before it reads from it. Loads and file dialogs block their caller
 * while events still run, so the answering timers must be queued before the blocking call.
 */
#include "estimate_panel.h"
#include "gcode_panel.h"
#include "gcode_reader.h"
#include "main_window.h"
#include "platform/path_viewer.h"
#include "simulation_widget.h"
#include "test_files.h"
#include "unpack_cache.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <random>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Kyt;
using Kyt::test::WriteFile;

// Leading units that are zero are dropped and those after the first shown one are kept: 90061 is
// 86400 + 3600 + 60 + 1, and 3600 keeps its "0m 0s". Zero does not shrink to "0s" but reads "0h 0m
// 0s", and a negative number reads the same.
TEST(FormatDuration, WritesDaysHoursMinutesAndSeconds)
{
    const std::pair<int, const char*> cases[] = {
        {90061, "1d 1h 1m 1s"}, {3600, "1h 0m 0s"}, {61, "1m 1s"}, {59, "59s"},
        {0, "0h 0m 0s"},        {-5, "0h 0m 0s"},   {86400, "1d 0h 0m 0s"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

namespace {

// Each entry must end in its own line break, or the end marker would be glued to the last entry.
// One move follows the header, so the result is a small G-code file and not just a header.
QByteArray Header(const QByteArray& entries)
{
    return ";START_OF_HEADER\n" + entries + ";END_OF_HEADER\nG1 X1\n";
}

} // namespace

TEST(EstimatePanel, ShowsTheEngineFilesTimeLengthAndMass)
{
    EstimatePanel panel;
    panel.LoadFromFile(test::CubeGcode());
    EXPECT_EQ(panel.timeLabel()->text(), "3m 3s");
    // Asks isHidden() and not isVisible(), because the panel itself is not shown here: isVisible()
    // would be false for both boxes, whichever of them the panel had hidden.
    EXPECT_FALSE(panel.extruderBox(0).widget->isHidden());
    EXPECT_TRUE(panel.extruderBox(1).widget->isHidden());
    EXPECT_EQ(panel.extruderBox(0).material->text(), "(PLA)");
    // A single-extruder job: totals equal the first extruder's. The file
    // is older than the filament diameter in the header: no length.
    EXPECT_EQ(panel.jobBox().mass->text(), "0.62g");
    EXPECT_EQ(panel.jobBox().mass->text(), panel.extruderBox(0).mass->text());
    EXPECT_EQ(panel.jobBox().length->text(), "Unknown");
    EXPECT_EQ(panel.extruderBox(0).length->text(), "Unknown");
}

// The header names extruder 0 alone, and the print mode makes the second box repeat it. A 1.75 mm
// filament has a cross section of about 2.40528 mm², so 2405.28 mm³ is 1000 mm, shown as 1.00m;
// the job totals are twice that length and twice the 3 g.
TEST(EstimatePanel, MirroredAndDuplicatedJobsCountTheFirstExtruderTwice)
{
    QTemporaryDir dir;
    // The third spelling repeats the first in capitals, so the mode must be matched without regard
    // to case.
    for (const char* mode : {"Mirror", "Duplication", "MIRROR"}) {
        const QString path = WriteFile(dir, "copied.gcode",
                                       Header(";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:1.75000\n"
                                              ";EXTRUDER_TRAIN.0.MATERIAL.VOLUME_USED:2405.28000\n"
                                              ";EXTRUDER_TRAIN.0.MATERIAL.WEIGHT_USED:3.00000000\n"
                                              ";EXTRUDER_TRAIN.0.MATERIAL.NAME:PEEK\n"
                                              ";PRINT.MODE:" + QByteArray(mode) + "\n"));
        // A fresh panel each round, so the second box starts hidden and cannot stay open from the
        // mode before.
        EstimatePanel panel;
        panel.LoadFromFile(path);
        EXPECT_EQ(panel.extruderBox(0).length->text(), "1.00m") << mode;
        EXPECT_FALSE(panel.extruderBox(1).widget->isHidden()) << mode;
        EXPECT_EQ(panel.extruderBox(1).material->text(), "(PEEK)");
        EXPECT_EQ(panel.extruderBox(1).mass->text(), "3.00g");
        EXPECT_EQ(panel.jobBox().length->text(), "2.00m");
        EXPECT_EQ(panel.jobBox().mass->text(), "6.00g");
    }
}

TEST(EstimatePanel, LongMaterialNamesAreCutAndAnUnreadableHeaderReadsUnknown)
{
    QTemporaryDir dir;
    const QString name = "Polyether ether ketone with thirty per cent carbon fibre";
    const QString path = WriteFile(dir, "long.gcode",
                                   Header(";EXTRUDER_TRAIN.0.MATERIAL.NAME:" + name.toUtf8() + "\n;PRINT.TIME:12\n"));
    EstimatePanel panel;
    panel.expandButton()->click(); // folded: a load fills the boxes without unfolding
    panel.LoadFromFile(path);
    EXPECT_TRUE(panel.content()->isHidden());
    // The label ends in the one-character ellipsis, not in three dots; the tool tip keeps the
    // whole name, with the brackets the label puts round it.
    EXPECT_TRUE(panel.extruderBox(0).material->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(panel.extruderBox(0).material->toolTip(), "(" + name + ")");
    EXPECT_EQ(panel.timeLabel()->text(), "12s");

    // A path that cannot be read and an empty path are different cases: the first reads "Unknown"
    // throughout, the second goes back to zeros.
    panel.LoadFromFile("/nonexistent/file.gcode");
    EXPECT_EQ(panel.timeLabel()->text(), "Unknown");
    EXPECT_EQ(panel.jobBox().length->text(), "Unknown");
    EXPECT_EQ(panel.jobBox().mass->text(), "Unknown");
    EXPECT_TRUE(panel.extruderBox(0).widget->isHidden());
    // No file at all (the page emptied after a failed load): the first look.
    panel.LoadFromFile(QString());
    EXPECT_EQ(panel.timeLabel()->text(), "0h 0m 0s");
    EXPECT_EQ(panel.jobBox().length->text(), "0.00m");
}

TEST(EstimatePanel, LengthsComeFromTheFilesDiameterAndWhatItDoesNotGiveIsUnknown)
{
    // 6379.40 mm³ of 2.85 mm filament is 1.00 m (2.65 m as if 1.75 mm).
    struct Case
    {
        // Printed when a check fails, since the loop below would otherwise not tell which case it
        // was in.
        const char* what;
        QByteArray text;
        const char *time, *length, *mass;
        // Whether the first extruder's box shows at all. It does as soon as the header says
        // something of that extruder, even if no amount in it can be used.
        bool first_shown;
    };
    // Ends in a line break, so the cases can append further entries to it or close the header
    // straight after it.
    const QByteArray amounts = ";EXTRUDER_TRAIN.0.MATERIAL.VOLUME_USED:6379.40000\n"
                               ";EXTRUDER_TRAIN.0.MATERIAL.WEIGHT_USED:7.80000000\n"
                               ";EXTRUDER_TRAIN.0.MATERIAL.NAME:PLA\n";
    // Each amount is judged alone: a bad diameter costs the length but not the mass, and a bad
    // time leaves both. A diameter of 0 would divide by zero, nan would spread into the result,
    // and 1e9 would give a length that rounds to 0.00m and looks real.
    const Case cases[] = {
        {"2.85 mm", Header(amounts + ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:2.85000\n;PRINT.TIME:956\n"), "15m 56s",
         "1.00m", "7.80g", true},
        {"1.75 mm", Header(amounts + ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:1.75000\n;PRINT.TIME:956\n"), "15m 56s",
         "2.65m", "7.80g", true},
        {"no diameter", Header(amounts + ";PRINT.TIME:956\n"), "15m 56s", "Unknown", "7.80g", true},
        {"diameter 0", Header(amounts + ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:0.00000\n"), "Unknown", "Unknown",
         "7.80g", true},
        {"diameter nan", Header(amounts + ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:nan\n"), "Unknown", "Unknown",
         "7.80g", true},
        {"diameter 1e9", Header(amounts + ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:1e9\n"), "Unknown", "Unknown",
         "7.80g", true},
        {"time not a number", Header(amounts + ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:2.85\n;PRINT.TIME:soon\n"),
         "Unknown", "1.00m", "7.80g", true},
        // No print takes less than no time or uses less than no filament.
        {"below 0", Header(";EXTRUDER_TRAIN.0.MATERIAL.VOLUME_USED:-6379.4\n;EXTRUDER_TRAIN.0.MATERIAL.WEIGHT_USED:-7.8\n"
                           ";EXTRUDER_TRAIN.0.MATERIAL.NAME:PLA\n;EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:2.85\n"
                           ";PRINT.TIME:-60\n"),
         "Unknown", "Unknown", "Unknown", true},
        // Another slicer's file: no header, so nothing of the estimate is known.
        {"no header", ";LAYER_CHANGE\n;Z:0.2\nG1 Z0.2\nG1 X10 Y10 E1\n; estimated printing time = 22h\n", "Unknown",
         "Unknown", "Unknown", false},
    };
    QTemporaryDir dir;
    // One panel takes the cases in turn, so a value that a load fails to replace is caught: "no
    // diameter" follows a case that reads 2.65m and must turn it into "Unknown".
    EstimatePanel panel;
    for (const Case& c : cases) {
        panel.LoadFromFile(WriteFile(dir, "estimate.gcode", c.text));
        EXPECT_EQ(panel.timeLabel()->text(), c.time) << c.what;
        EXPECT_EQ(panel.jobBox().length->text(), c.length) << c.what;
        EXPECT_EQ(panel.jobBox().mass->text(), c.mass) << c.what;
        EXPECT_EQ(!panel.extruderBox(0).widget->isHidden(), c.first_shown) << c.what;
        // The length of a hidden box is not compared, as nobody sees it.
        if (c.first_shown) {
            EXPECT_EQ(panel.extruderBox(0).length->text(), c.length) << c.what;
        }
        EXPECT_TRUE(panel.extruderBox(1).widget->isHidden()) << c.what;
    }
    // An unknown length says why.
    panel.LoadFromFile(WriteFile(dir, "estimate.gcode", Header(amounts)));
    EXPECT_EQ(panel.extruderBox(0).length->toolTip(), "The file does not give its filament diameter");
    // Two extruders, each with its own filament; totals add them.
    panel.LoadFromFile(WriteFile(dir, "two.gcode",
                                 Header(amounts + ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:2.85\n"
                                                  ";EXTRUDER_TRAIN.1.MATERIAL.VOLUME_USED:2405.28\n"
                                                  ";EXTRUDER_TRAIN.1.MATERIAL.WEIGHT_USED:3\n"
                                                  ";EXTRUDER_TRAIN.1.MATERIAL.DIAMETER:1.75\n")));
    // 2405.28 mm³ through 1.75 mm is 1.00 m, and 6379.40 mm³ through 2.85 mm is 1.00 m as well, so
    // the total is 2.00 m. With one diameter used for both, one of the lengths would be wrong. The
    // masses add to 7.80 + 3 = 10.80 g.
    EXPECT_EQ(panel.extruderBox(1).length->text(), "1.00m");
    EXPECT_EQ(panel.jobBox().length->text(), "2.00m");
    EXPECT_EQ(panel.jobBox().mass->text(), "10.80g");
    // One extruder's amount below 0 leaves the totals unknown, not a sum
    // that looks right.
    panel.LoadFromFile(WriteFile(dir, "two.gcode",
                                 Header(amounts + ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:2.85\n"
                                                  ";EXTRUDER_TRAIN.1.MATERIAL.VOLUME_USED:-2405.28\n"
                                                  ";EXTRUDER_TRAIN.1.MATERIAL.WEIGHT_USED:-3\n"
                                                  ";EXTRUDER_TRAIN.1.MATERIAL.NAME:PLA\n"
                                                  ";EXTRUDER_TRAIN.1.MATERIAL.DIAMETER:1.75\n")));
    // The good extruder keeps its own figure; the unknown amount spreads to the totals but not to
    // the other box.
    EXPECT_EQ(panel.extruderBox(0).length->text(), "1.00m");
    EXPECT_EQ(panel.extruderBox(1).length->text(), "Unknown");
    EXPECT_EQ(panel.jobBox().length->text(), "Unknown");
    EXPECT_EQ(panel.jobBox().mass->text(), "Unknown");
}

TEST(EstimatePanel, HeaderTextShowsAsWrittenAndOutOfRangeNumbersAsUnknown)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "odd.gcode",
                                   Header(";EXTRUDER_TRAIN.0.MATERIAL.NAME:<u>under</u>\n"
                                          ";EXTRUDER_TRAIN.0.MATERIAL.VOLUME_USED:nan\n"
                                          ";EXTRUDER_TRAIN.0.MATERIAL.WEIGHT_USED:inf\n"
                                          ";EXTRUDER_TRAIN.1.MATERIAL.NAME:<i>a long material name in markup</i>\n"
                                          ";EXTRUDER_TRAIN.1.MATERIAL.WEIGHT_USED:2.5\n"
                                          ";PRINT.TIME:1e10\n"));
    EstimatePanel panel;
    panel.LoadFromFile(path);
    const QLabel* material = panel.extruderBox(0).material;
    // A QLabel left on its automatic format would take the tags for rich text and show an
    // underlined word instead of what the header says.
    EXPECT_EQ(material->textFormat(), Qt::PlainText);
    EXPECT_TRUE(material->text().startsWith("(<u>")) << material->text().toStdString();
    EXPECT_EQ(panel.extruderBox(0).length->text(), "Unknown");
    EXPECT_EQ(panel.extruderBox(0).mass->text(), "Unknown");
    // Extruder 1 has a mass that can be used although extruder 0 has none, so the boxes are filled
    // independently of each other.
    EXPECT_EQ(panel.extruderBox(1).mass->text(), "2.50g");
    // The totals hold an unknown amount, so they are unknown too.
    EXPECT_EQ(panel.jobBox().length->text(), "Unknown");
    EXPECT_EQ(panel.jobBox().mass->text(), "Unknown");
    EXPECT_EQ(panel.timeLabel()->text(), "Unknown");
    // A cut name's tool tip shows the markup as text.
    QTextDocument tip;
    // Parsing the tool tip as HTML and reading back the plain text undoes the escaping. Had the
    // tags been left unescaped, the parser would have taken them as formatting and they would be
    // missing from the result.
    tip.setHtml(panel.extruderBox(1).material->toolTip());
    EXPECT_EQ(tip.toPlainText(), "(<i>a long material name in markup</i>)");

    // The time must fit an int of seconds. 3e9 is above 2147483647 and is unknown, while
    // 2147483520, the largest float below 2^31, still shows: 24855 days are 2147472000 s, and the
    // 11520 s left are 3 h 12 min. A fraction is dropped, so 90061.7 reads as 90061, and 0 is a
    // known time where -60 is not.
    const std::pair<const char*, const char*> times[] = {
        {"3e9", "Unknown"}, {"inf", "Unknown"}, {"-inf", "Unknown"}, {"nan", "Unknown"},
        {"2147483520", "24855d 3h 12m 0s"}, {"-3e9", "Unknown"}, {"-60", "Unknown"}, {"0", "0h 0m 0s"},
        {"90061.7", "1d 1h 1m 1s"},
    };
    for (const auto& [value, text] : times) {
        panel.LoadFromFile(WriteFile(dir, "time.gcode", Header(";PRINT.TIME:" + QByteArray(value) + "\n")));
        EXPECT_EQ(panel.timeLabel()->text(), text) << value;
    }
}

// Cancel does three things in one click: it sends its signal once, hides the dialog and puts the
// percentage back to 0, so the next load does not start by showing the 40% of the one before.
TEST(ProgressDialog, CancelHidesAndResets)
{
    ProgressDialog dialog("Loading");
    dialog.show();
    dialog.SetValue(40);
    EXPECT_EQ(dialog.PercentText(), "40%");
    QSignalSpy canceled(&dialog, &ProgressDialog::canceled);
    dialog.cancelButton()->click();
    EXPECT_EQ(canceled.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.PercentText(), "0%");
}

// A plain QDialog goes away on Escape and on close(), which would leave a load running with
// nothing on screen to cancel it by. This one must ignore both, and close() reports that by
// returning false.
TEST(ProgressDialog, StaysUpOnEscapeAndCloseAndShowsAWholeHundredPercent)
{
    ProgressDialog dialog("Loading");
    dialog.setModal(true);
    dialog.show();
    // Lets the show be carried out before the key is sent, so the key meets a dialog that is up.
    QApplication::processEvents();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());

    dialog.SetValue(100);
    QApplication::processEvents();
    EXPECT_EQ(dialog.PercentText(), "100%");
    const QLabel* percent = dialog.findChild<QLabel*>("ProgressDialogPercent");
    ASSERT_NE(percent, nullptr);
    // "100%" is the widest text the label has to hold. A label sized for two digits would be
    // narrower than the text's advance in its own font and cut it off.
    EXPECT_GE(percent->width(), percent->fontMetrics().horizontalAdvance("100%"));
    // The dialog goes by hide(), since close() was refused above.
    dialog.hide();
}

// Gives each test a file of 1000 numbered lines in the shared reader and a panel 400 pixels high,
// which has room for 15 rows. Line n of the file reads "G1 Xn", so a row's text and its line
// number can be checked against each other.
class TextPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QByteArray text;
        for (int i = 1; i <= 1000; ++i) text += "G1 X" + QByteArray::number(i) + "\n";
        GcodeReader::Instance()->SetFile(WriteFile(dir_, "thousand.gcode", text.left(text.size() - 1)));
        parent_.resize(800, 800);
        panel_ = new GcodePanel(&parent_);
        parent_.show();
        panel_->setGeometry(0, 0, 355, 400); // rows follow resizes while shown
    }
    // The line numbers of the rows from top to bottom, which lets two states of the panel be
    // compared as a whole.
    QStringList Shown() const
    {
        QStringList numbers;
        for (const GcodePanelItem* row : panel_->Rows()) numbers << QString::number(row->Record().line);
        return numbers;
    }
    QTemporaryDir dir_;
    QWidget parent_;
    // Owned by parent_ through Qt's parent link, so it is not deleted here. Members go in reverse
    // order, so the panel is gone before the folder with its file is removed.
    GcodePanel* panel_ = nullptr;
};

TEST_F(TextPanel, ShowsAWindowAroundTheLine)
{
    ASSERT_EQ(panel_->RowCount(), 15);
    // Which line is current is the reader's state, and which lines are on screen is the panel's.
    // Both are set here, and the frame of the row must follow the first.
    GcodeReader::Instance()->SetCurrentLine(100);
    panel_->ShowLine(100);
    EXPECT_EQ(panel_->Rows().first()->Record().line, 93u);
    EXPECT_EQ(panel_->Rows().last()->Record().line, 107u);
    EXPECT_TRUE(panel_->Rows()[7]->Record().currentLine);
    EXPECT_EQ(panel_->Rows()[7]->Record().text, "G1 X100");
    EXPECT_EQ(panel_->Rows()[7]->frame()->property("Status").toString(), "IsCurrent");
    EXPECT_EQ(panel_->Rows()[6]->frame()->property("Status").toString(), "NotCurrent");

    panel_->ShowLine(3);
    EXPECT_EQ(panel_->Rows().first()->Record().line, 1u);
    EXPECT_EQ(panel_->CenterLine(), 8u);
    const QStringList before = Shown();
    panel_->ShowLine(8);
    EXPECT_EQ(Shown(), before);

    panel_->ShowLine(995);
    EXPECT_EQ(panel_->Rows().first()->Record().line, 986u);
    EXPECT_EQ(panel_->Rows().last()->Record().line, 1000u);
}

TEST_F(TextPanel, ShortFilesAndTinyPanelsStayInBounds)
{
    QByteArray text;
    for (int i = 1; i <= 10; ++i) text += "M" + QByteArray::number(i) + "\n";
    // Fills the rows from the middle of the long file first, so that anything left of it after the
    // change to ten lines can be seen.
    panel_->ShowLine(500);
    GcodeReader::Instance()->SetFile(WriteFile(dir_, "ten.gcode", text));
    panel_->ShowLine(5, true);
    EXPECT_EQ(panel_->Rows().first()->Record().line, 1u);
    EXPECT_EQ(panel_->Rows()[9]->Record().text, "M10");
    // Rows past the file are emptied: nothing of the longer file before, and
    // only one row framed as current.
    for (int k = 11; k < 15; ++k) {
        EXPECT_EQ(panel_->Rows()[k]->Record().line, 0u) << k;
        EXPECT_TRUE(panel_->Rows()[k]->Record().text.isEmpty()) << k;
        EXPECT_EQ(panel_->Rows()[k]->lineNumberText(), "") << k;
        EXPECT_EQ(panel_->Rows()[k]->frame()->property("Status").toString(), "NotCurrent") << k;
    }
    panel_->ShowLine(9, true);
    // The centre stays a valid line number even when the file is shorter than the panel.
    EXPECT_GE(panel_->CenterLine(), 1u);

    panel_->resize(355, 30); // no room for a row
    panel_->ShowLine(2, true);
    EXPECT_EQ(panel_->RowCount(), 0);
    GcodeReader::Instance()->SetFile(QString());
    panel_->resize(355, 200);
    panel_->ShowLine(7, true);
    EXPECT_GE(panel_->CenterLine(), 1u);
}

// The first word gets the command style and the rest, with its leading space, the light one; a
// comment line is light throughout, and a command that stands alone gets no empty second span. The
// text becomes HTML, so "<", ">" and "&" in it must be escaped or a message such as M117's would
// be read as tags. The second argument raises the command's size from 12 to 14 pixels.
TEST(GcodePanelItem, FormatsCommandsCommentsAndEscapesTheText)
{
    const QString word = "<span style=\"color:#FFAE43; font-size:12px; font-weight:700;\">";
    const QString light = "<span style=\"color:#CCF3F4F4; font-size:14px; font-weight:400;\">";
    EXPECT_EQ(GcodePanelItem::FormatLine("G1 X10 Y20 E0.5"), word + "G1</span>" + light + " X10 Y20 E0.5</span>");
    EXPECT_EQ(GcodePanelItem::FormatLine(";LAYER:3"), light + ";LAYER:3</span>");
    EXPECT_EQ(GcodePanelItem::FormatLine("M104"), word + "M104</span>");
    EXPECT_EQ(GcodePanelItem::FormatLine("M117 <b>&x</b>"), word + "M117</span>" + light + " &lt;b&gt;&amp;x&lt;/b&gt;</span>");
    EXPECT_TRUE(GcodePanelItem::FormatLine("G1 X1", true).startsWith("<span style=\"color:#FFAE43; font-size:14px;"));
}

// The stepping is a ring: from 1/3 the left arrow goes to 3/3, and the right arrow from there back
// to 1/3. Opening the list counts as a jump too, so three clicks send three signals. A count of 0
// hides the navigator, so there is no "0/0" to step through.
TEST(GcodeErrorCheckWidget, StepsThroughTheErrorsBothWays)
{
    QWidget parent;
    auto* navigator = new GcodeErrorCheckWidget(&parent);
    parent.show();
    QSignalSpy jumps(navigator, &GcodeErrorCheckWidget::updateToErrorLineEvent);
    navigator->SetErrorCount(3);
    EXPECT_TRUE(navigator->isVisible());
    EXPECT_EQ(navigator->Text(), "3");
    navigator->examineButton()->click();
    EXPECT_EQ(navigator->Text(), "1/3");
    navigator->leftArrow()->click();
    EXPECT_EQ(navigator->Text(), "3/3");
    navigator->rightArrow()->click();
    EXPECT_EQ(navigator->Text(), "1/3");
    EXPECT_EQ(jumps.count(), 3);
    navigator->SetErrorCount(0);
    EXPECT_FALSE(navigator->isVisible());
}

namespace {

// A view whose load fails the way a broken file or library would.
class ThrowingViewer : public GraphicViewer
{
public:
    // The widget belongs to the parent it is given, so this class keeps only a plain pointer and
    // deletes nothing.
    explicit ThrowingViewer(QWidget* parent) : widget_(new QWidget(parent)) {}
    QWidget* GetWidget() override { return widget_; }
    void SwitchHomeView() override {}
    void SetViewMode(bool) override {}
    void ClearGcode() override {}
    bool LoadGcode(const QString&, const QString&, void*, std::function<void(int)> progress) override
    {
        // Reports progress before it throws, so the failure comes in the middle of a load whose
        // progress dialog already has something to show.
        progress(30);
        throw std::runtime_error("broken");
    }
    // The stub getters write their out parameters, so a caller that passes unset variables reads
    // zeros and not chance values.
    void GetStepRange(size_t& a, size_t& b) override { a = b = 0; }
    void GetLayerRange(size_t& a, size_t& b) override { a = b = 0; }
    void SetStepRange(const float&, const float&) override {}
    void SetCurrentStep(const int&) override {}
    void SetLayerRange(const size_t&, const size_t&) override {}
    unsigned PreviousStep(size_t, unsigned s) override { return s; }
    unsigned NextStep(size_t, unsigned s) override { return s; }
    double GetCurrentLayerHeight() override { return 0; }
    void GetCurrentPosition(float& x, float& y, float& z, float& e) override { x = y = z = e = 0; }
    void GetCurrentVertexAttribute(VertexAttribute& a) override { a = VertexAttribute(); }
    void SetLineTypeVisible(std::vector<bool>) override {}
    void SetNephogramType(int) override {}
    void SetExtruderVisible(int, bool) override {}
    void GetValueRanges(std::vector<float>& a, std::vector<float>& b) override { a.assign(10, 0); b.assign(10, 0); }
    size_t GetLayerCount() override { return 0; }
    size_t GetMoveCount(int) override { return 0; }
    QImage RenderImage(const QSize&) override { return QImage(); }
    // Returns false without touching the two arrays, so a caller may read them only after a true
    // result.
    bool GetBounds(float[3], float[3]) override { return false; }
    double GetLayerZ(size_t) override { return 0; }

private:
    QWidget* widget_;
};

} // namespace

namespace {

// The real view, whose loads wait until the test lets them go on.
class GatedViewer : public render::PathViewer
{
public:
    // Keeps a reference to the gate, so the semaphore must outlive the view. The test declares it
    // before the window for that reason.
    GatedViewer(QWidget* parent, QSemaphore& gate) : render::PathViewer(parent), gate_(gate) {}
    bool LoadGcode(const QString& path, const QString& options, void* context,
                   std::function<void(int)> progress) override
    {
        // Blocks the thread that loads until the test releases the gate. The release comes from a
        // timer on the GUI thread, so the page must run this call on another thread: on the GUI
        // thread the timer would never fire and the test would hang.
        gate_.acquire();
        return render::PathViewer::LoadGcode(path, options, context, progress);
    }

private:
    QSemaphore& gate_;
};

} // namespace

// LoadGcodeFile returns only when the load has ended but handles events meanwhile, so the callback
// below runs inside the call further down. That is the only moment at which a second load can meet
// a running one.
TEST(Pathscope, WhileALoadRunsEscapeKeepsTheDialogAndASecondLoadIsRefused)
{
    QSemaphore gate;
    MainWindow window(nullptr, [&gate](QWidget* parent) { return std::make_shared<GatedViewer>(parent, gate); });
    SimulationWidget* page = window.page();
    QTemporaryDir dir;
    const QString second = dir.filePath("second.gcode");
    ASSERT_TRUE(QFile::copy(test::CubeGcode(), second));
    QStringList seen;
    // Queued before the load starts and run by the page's own wait, which is why the first thing
    // it can check is IsLoading().
    QTimer::singleShot(0, page, [&] {
        EXPECT_TRUE(page->IsLoading());
        // The dialog shows once the load has started.
        for (int i = 0; i < 500 && !page->progressDialog()->isVisible(); ++i) QTest::qWait(10);
        EXPECT_TRUE(page->progressDialog()->isVisible());
        QTest::keyClick(page->progressDialog(), Qt::Key_Escape);
        page->progressDialog()->close();
        EXPECT_TRUE(page->progressDialog()->isVisible());
        // Both ways in, a plain file and a packed job, are tried and must return at once with a
        // message. The texts are collected here and compared after the load, because each one
        // replaces the last in the same message bar.
        page->LoadGcodeFile(second);
        seen << window.messageBar()->Text();
        page->LoadPackageFile(test::WriteFile(dir, "job.zpk", "not unpacked"));
        seen << window.messageBar()->Text();
        // More permits than the two loads that are meant to run take, so the one after this
        // callback does not wait, and a refused load that ran after all would fail a check instead
        // of hanging on the gate.
        gate.release(4);
    });
    page->LoadGcodeFile(test::CubeGcode());
    EXPECT_FALSE(page->IsLoading());
    // The reader still holds the first file, so the refused ones did not replace it halfway.
    EXPECT_EQ(GcodeReader::Instance()->File(), test::CubeGcode());
    EXPECT_EQ(seen, QStringList({"second.gcode was not opened: another file is still loading",
                                 "job.zpk was not opened: another file is still loading"}));
    EXPECT_EQ(page->layerBar()->Maximum(), 50u);
    EXPECT_FALSE(page->progressDialog()->isVisible());
    // Afterwards the next load runs as usual.
    page->LoadGcodeFile(second);
    EXPECT_EQ(GcodeReader::Instance()->File(), second);
}

// An exception thrown in the view's load must not leave the page: it ends as an ordinary finished
// load, with the signal sent once, the dialog gone, the play page hidden and an error that names
// the file.
TEST(Pathscope, AFailingLoadEndsTheProgressDialogAndSaysSo)
{
    MainWindow window(nullptr, [](QWidget* parent) { return std::make_shared<ThrowingViewer>(parent); });
    QSignalSpy finished(window.page(), &SimulationWidget::LoadFinished);
    window.page()->LoadGcodeFile(test::CubeGcode());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(window.page()->progressDialog()->isVisible());
    EXPECT_TRUE(window.page()->playPage()->isHidden());
    EXPECT_EQ(window.messageBar()->Style(), "Error");
    EXPECT_TRUE(window.messageBar()->Text().contains("cube10.gcode"));
}

namespace {

// The rendering layer's view, failing on files whose name says "broken".
class BreakableViewer : public render::PathViewer
{
public:
    using render::PathViewer::PathViewer;
    bool LoadGcode(const QString& path, const QString& options, void* context,
                   std::function<void(int)> progress) override
    {
        // Searches the whole path, so the folder's name must not hold the word either. Other files
        // take the real load, which lets one window see a good load, a failed one and a good one
        // again.
        if (path.contains("broken")) throw std::runtime_error("broken");
        return render::PathViewer::LoadGcode(path, options, context, progress);
    }
};

} // namespace

TEST(Pathscope, AFailedLoadAfterAGoodOneLeavesNothingOfEither)
{
    QTemporaryDir dir;
    // The content itself is readable and gives a time of 60 s, so the failure comes from the view
    // alone, and any trace of this file on the page would show as well.
    const QString broken = WriteFile(dir, "broken.gcode", ";PRINT.TIME:60\nG1 X1 Y1 E1\n");
    MainWindow window(nullptr, [](QWidget* parent) { return std::make_shared<BreakableViewer>(parent); });
    window.resize(1400, 860);
    window.show();
    SimulationWidget* page = window.page();
    page->onViewGCode();
    page->LoadGcodeFile(test::CubeGcode());
    // The rest means something only if the cube was really shown before. On a page that never held
    // a file the checks for emptiness would pass by themselves.
    ASSERT_TRUE(page->playPage()->isVisible());
    ASSERT_EQ(page->view()->GetLayerCount(), 50u);

    page->LoadGcodeFile(broken);
    EXPECT_EQ(window.messageBar()->Style(), "Error");
    EXPECT_TRUE(window.messageBar()->Text().contains("broken.gcode"));
    // The invitation to open a file, and nothing of the cube behind it.
    EXPECT_TRUE(page->emptyPage()->isVisible());
    EXPECT_TRUE(page->playPage()->isHidden());
    EXPECT_EQ(page->view()->GetLayerCount(), 0u);
    EXPECT_TRUE(GcodeReader::Instance()->File().isEmpty());
    for (const GcodePanelItem* row : page->textPanel()->Rows()) {
        EXPECT_TRUE(row->Record().text.isEmpty());
        EXPECT_FALSE(row->Record().currentLine);
    }
    EXPECT_TRUE(page->estimatePanel()->extruderBox(0).widget->isHidden());
    EXPECT_EQ(page->visibilityPanel()->extruderWidget()->ColorNames(), QStringList());

    // The next good file shows again.
    page->LoadGcodeFile(test::CubeGcode());
    EXPECT_TRUE(page->playPage()->isVisible());
    EXPECT_EQ(page->layerBar()->Maximum(), 50u);
    EXPECT_EQ(page->estimatePanel()->timeLabel()->text(), "3m 3s");
}

TEST(Pathscope, AFileWithoutMovesSaysSo)
{
    QTemporaryDir dir;
    QByteArray noise(4096, '\0');
    // A fixed seed gives the same 4096 bytes on each run, as the standard fixes this generator's
    // sequence, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& byte : noise) byte = static_cast<char>(random());
    const QString zeros = WriteFile(dir, "zeros.gcode", QByteArray(4096, '\0'));
    const QString random_bytes = WriteFile(dir, "noise.gcode", noise);
    MainWindow window;
    for (const QString& path : {zeros, random_bytes}) {
        window.page()->LoadGcodeFile(path);
        EXPECT_EQ(window.messageBar()->Style(), "Warning");
        EXPECT_EQ(window.messageBar()->Text(), QFileInfo(path).fileName() + " holds no moves");
    }
    // Moves written in UTF-16 or UTF-32 are no G-code the viewer reads: it says why.
    const QString moves = ";LAYER:0\nG1 X10 Y10 E1\nG1 X20 Y10 E2\n";
    // Three forms of the same moves: UTF-16 with a byte order mark, UTF-16 without one, and UTF-32
    // without one. The lengths are given explicitly because ASCII text in these forms is full of
    // zero bytes and a C string would end after the first character. Two and four bytes per
    // character are right as each of these characters is a single unit in both.
    const QByteArray wide[] = {
        QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(moves.utf16()), moves.size() * 2),
        QByteArray(reinterpret_cast<const char*>(moves.utf16()), moves.size() * 2),
        QByteArray(reinterpret_cast<const char*>(moves.toUcs4().constData()), moves.size() * 4),
    };
    for (const QByteArray& bytes : wide) {
        window.page()->LoadGcodeFile(WriteFile(dir, "wide.gcode", bytes));
        // The message goes beyond "holds no moves" here, as someone who sees G-code in an editor
        // could not tell from that alone what is wrong.
        EXPECT_EQ(window.messageBar()->Text(), "wide.gcode holds no moves: it is not UTF-8 text");
    }
    // A file with moves and its filament's diameter says nothing.
    window.messageBar()->hide();
    window.page()->LoadGcodeFile(WriteFile(dir, "moves.gcode", Header(";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:1.75\n") +
                                                              "G1 X10 Y10 E1\nG1 X20 Y10 E2\n"));
    EXPECT_FALSE(window.messageBar()->isVisible()) << window.messageBar()->Text().toStdString();
    // Without the diameter it says what the widths are measured by.
    window.page()->LoadGcodeFile(test::CubeGcode());
    // The lack of a diameter that makes the estimate's length unknown does not stop the view: it
    // draws as if for 1.75 mm, and the message tells the user so.
    EXPECT_EQ(window.messageBar()->Text(), "cube10.gcode does not give its filament diameter: line widths and "
                                           "flows are shown for 1.75 mm filament");
}

TEST(Pathscope, ArrowKeysAndBarsOnAFileOfLayersWithoutMoves)
{
    // Layers named by comments, but no move in any of them: every key and
    // every bar must keep to what the file holds.
    QTemporaryDir dir;
    QByteArray many;
    // 2000 layers make the layer bar long while the step bar has nothing to move over, the widest
    // gap between the two.
    for (int i = 0; i < 2000; ++i) many += ";LAYER:" + QByteArray::number(i) + "\n;TYPE:FILL\nM107\n";
    const QString few = WriteFile(dir, "few.gcode", ";LAYER:0\n;TYPE:WALL-OUTER\n;LAYER:1\n;LAYER:2\nM104 S200\n");
    const QString lots = WriteFile(dir, "lots.gcode", many);
    MainWindow window;
    window.resize(1200, 800);
    window.show();
    SimulationWidget* page = window.page();
    for (const QString& path : {few, lots}) {
        page->LoadGcodeFile(path);
        EXPECT_EQ(window.messageBar()->Text(), QFileInfo(path).fileName() + " holds no moves");
        // Starts with Down at the top layer and mixes the directions, so the bars are pushed both
        // within their range and against its end. The step must stay at 0 throughout, as no layer
        // has a move.
        for (const auto key : {Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down}) {
            QTest::keyClick(page, key);
            EXPECT_EQ(page->stepBar()->CurrentStep(), 0u) << path.toStdString() << " key " << key;
            EXPECT_LE(page->layerBar()->CurrentLayer(), page->view()->GetLayerCount());
        }
        // The calls from here on skip the keyboard and ask for layers and steps directly. The
        // short file has three layers and no steps, so step 5 and the range 1 to 9 lie outside it
        // and have to be brought back.
        page->layerBar()->setValueRange(1, 3);
        page->layerBar()->MoveToLayer(2);
        page->stepBar()->MoveToStep(5);
        page->view()->SetStepRange(1, 9);
        page->view()->SetCurrentStep(4);
        // Starts at 7 so that a call which leaves its out parameters alone cannot pass for one
        // that answers 0. The position below starts at 1 for the same reason.
        size_t first = 7, last = 7;
        page->view()->GetStepRange(first, last);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(last, 0u);
        float x = 1, y = 1, z = 1, e = 1;
        page->view()->GetCurrentPosition(x, y, z, e);
        EXPECT_EQ(x + y + z + e, 0.0f);
        QApplication::processEvents();
        // Drawing must still give a picture when there is no path to draw.
        EXPECT_FALSE(page->view()->RenderImage(QSize(200, 150)).isNull());
    }
}

namespace {

// Answers the next file dialog that opens: picks `path`, or cancels it when
// `path` is empty.
void AnswerFileDialog(const QString& path)
{
    // Has to be called before the dialog is opened, because opening it blocks the caller until it
    // is closed; the timer then fires in the dialog's own event loop. If no dialog is up after 50
    // ms it arms itself again, so a call that no dialog follows would keep waiting and answer some
    // later one.
    QTimer::singleShot(50, [path] {
        QFileDialog* dialog = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && qobject_cast<QFileDialog*>(widget)) dialog = qobject_cast<QFileDialog*>(widget);
        }
        if (!dialog) {
            AnswerFileDialog(path);
            return;
        }
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            // Typed into the name field, as a user may: any folder, any filter.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object. It stands for pressing the Open button with the path typed in.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
}

} // namespace

// The layer bar's upper end is the counter to follow: 50 after a load, one less for each Down and
// one more for each Up. A key that gets lost leaves it in place, and a key handled twice moves it
// by two, so the exact value shows both.
TEST(Pathscope, ArrowKeysMoveTheBarsAfterALoadAndAfterTheTitleBarsButtonsWithoutAClick)
{
    // Keys as a user presses them: to whatever holds the focus in the active
    // window. Clicks on the title bar's buttons (which take no focus) gave
    // it to the title bar, and a load left it there or nowhere.
    MainWindow window;
    window.resize(1200, 800);
    window.show();
    QApplication::setActiveWindow(&window);
    // The system gives the focus only to an active window, so without this wait the first keys
    // could have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    SimulationWidget* page = window.page();
    const auto press = [](Qt::Key key) {
        QApplication::processEvents(); // as a person would, after the window has settled
        // Sends the key to the widget with the focus, or to the active window if no widget has it.
        // Sending it straight to the page would pass even when the focus is in the wrong place.
        // The assertion below ends only this helper, not the test.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_TRUE(target) << "no window of the viewer is active";
        QTest::keyClick(target, key);
    };

    // Queued before the click, as the click returns only after the dialog has been answered and
    // the load has ended.
    AnswerFileDialog(test::CubeGcode());
    QTest::mouseClick(page->emptyPage()->findChild<QPushButton*>("LoadButton"), Qt::LeftButton);
    ASSERT_EQ(page->layerBar()->RangeEnd(), 50u);
    press(Qt::Key_Down);
    EXPECT_EQ(page->layerBar()->RangeEnd(), 49u) << "after the load";

    QTest::mouseClick(window.titleBar()->viewButton(), Qt::LeftButton);
    EXPECT_TRUE(page->TextPanelShown());
    press(Qt::Key_Down);
    EXPECT_EQ(page->layerBar()->RangeEnd(), 48u) << "after View G-Code";

    // Left moves the step and not the layer, so this part compares with the step from before the
    // dialog and leaves the layer bar at 48.
    const uint64_t step = page->stepBar()->CurrentStep();
    AnswerFileDialog(QString()); // Switch G-Code, then Cancel
    QTest::mouseClick(window.titleBar()->switchButton(), Qt::LeftButton);
    press(Qt::Key_Left);
    EXPECT_LT(page->stepBar()->CurrentStep(), step) << "after Switch G-Code";

    AnswerFileDialog(test::CubeGcode()); // Switch G-Code to a file
    QTest::mouseClick(window.titleBar()->switchButton(), Qt::LeftButton);
    // The new load puts the range back to all 50 layers, so the counting starts afresh here.
    ASSERT_EQ(page->layerBar()->RangeEnd(), 50u);
    press(Qt::Key_Down);
    EXPECT_EQ(page->layerBar()->RangeEnd(), 49u) << "after a load through Switch G-Code";

    // A click on the title bar itself (to drag the window) gives it the
    // focus; the keys still reach the bars, once each.
    QTest::mouseClick(window.titleBar(), Qt::LeftButton, {}, QPoint(400, 20));
    press(Qt::Key_Down);
    EXPECT_EQ(page->layerBar()->RangeEnd(), 48u) << "with the focus on the title bar";
    page->view()->GetWidget()->setFocus();
    // Up is used here so that the value rises from 48 to 49: a key that is ignored cannot look
    // like one that worked.
    press(Qt::Key_Up);
    EXPECT_EQ(page->layerBar()->RangeEnd(), 49u) << "with the focus on the view";

    // A click on a row of the G-code text, which has nothing to do with the
    // keys, leaves them moving the bars.
    ASSERT_TRUE(page->TextPanelShown());
    QApplication::processEvents();
    const QList<QLabel*> rows = page->textPanel()->findChildren<QLabel*>("LineNum");
    ASSERT_FALSE(rows.isEmpty());
    // Down and Up are both sent after this click, since the text is a list too and could have kept
    // either key for moving through its own rows.
    QTest::mouseClick(rows.front(), Qt::LeftButton);
    press(Qt::Key_Down);
    EXPECT_EQ(page->layerBar()->RangeEnd(), 48u) << "after a click on the G-code text";
    press(Qt::Key_Up);
    EXPECT_EQ(page->layerBar()->RangeEnd(), 49u) << "after a click on the G-code text";
}

// Layers are found in the other slicer's own layout, four of them, and the bars work on them as
// usual. The estimate does not fall back to zeros, which would read as a print that takes no time
// and no filament.
TEST(Pathscope, AnotherSlicersFileOpensInItsLayersWithAnUnknownEstimate)
{
    MainWindow window;
    window.resize(1200, 800);
    window.show();
    SimulationWidget* page = window.page();
    window.messageBar()->hide();
    page->LoadGcodeFile(test::OtherSlicerGcode());
    EXPECT_FALSE(window.messageBar()->isVisible()) << window.messageBar()->Text().toStdString();
    EXPECT_EQ(page->layerBar()->Maximum(), 4u);
    EXPECT_EQ(page->layerBar()->RangeEnd(), 4u);
    QTest::keyClick(page, Qt::Key_Down);
    EXPECT_EQ(page->layerBar()->RangeEnd(), 3u);
    // Read after Down, so this is the value for layer 3 and not for the top layer. The tolerance
    // allows for float rounding.
    EXPECT_NEAR(page->view()->GetCurrentLayerHeight(), 0.7, 1e-5);
    QTest::keyClick(page, Qt::Key_Up);
    EXPECT_EQ(page->layerBar()->RangeEnd(), 4u);
    // No header: nothing of the estimate is known, and nothing reads 0.
    const EstimatePanel* estimate = page->estimatePanel();
    EXPECT_EQ(estimate->timeLabel()->text(), "Unknown");
    EXPECT_EQ(estimate->jobBox().length->text(), "Unknown");
    EXPECT_EQ(estimate->jobBox().mass->text(), "Unknown");
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(test::ScreenshotPath("pathscope_other_slicer.png")));
}

// The content is a valid move in each case, so it is the ending of the name alone that decides. No
// load begins, which is why the finished signal never comes, and the message is hidden before each
// name so that an old one cannot pass for a new one.
TEST(Pathscope, AFilePickedWithAnotherEndingIsRefusedWithAWordAsWhenDropped)
{
    QTemporaryDir dir;
    MainWindow window;
    window.show();
    QSignalSpy finished(window.page(), &SimulationWidget::LoadFinished);
    for (const char* name : {"cube.gco", "cube.g", "notes.txt"}) {
        window.messageBar()->hide();
        AnswerFileDialog(WriteFile(dir, name, "G1 X1 E1\n"));
        window.page()->onSwitchGCode();
        EXPECT_TRUE(window.messageBar()->isVisible()) << name;
        EXPECT_EQ(window.messageBar()->Text(), "Please select a G-Code file or a ZPK file.") << name;
    }
    EXPECT_EQ(finished.count(), 0);
}

// Three outcomes of a drop: a folder is ignored without a word even if its name ends in .gcode, a
// wrong file is refused with a message, and a G-code file loads. The capitals in CUBE.GCODE show
// that the ending is compared without regard to case. Of two dropped files, one good and one not,
// one load results.
TEST(Pathscope, DropsLoadOnlyGcodeFilesAndJobs)
{
    QTemporaryDir dir;
    QFile::copy(test::CubeGcode(), dir.filePath("CUBE.GCODE"));
    QDir(dir.path()).mkpath("folder.gcode");
    WriteFile(dir, "notes.txt", "text");
    MainWindow window;
    QSignalSpy finished(window.page(), &SimulationWidget::LoadFinished);

    window.DropUrls({QUrl::fromLocalFile(dir.filePath("folder.gcode"))});
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(window.messageBar()->isVisible());

    window.DropUrls({QUrl::fromLocalFile(dir.filePath("notes.txt"))});
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(window.messageBar()->Text(), "Please select a G-Code file or a ZPK file.");

    window.DropUrls({QUrl::fromLocalFile(dir.filePath("CUBE.GCODE")), QUrl::fromLocalFile(dir.filePath("notes.txt"))});
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(window.titleBar()->fileToolBar()->isHidden());
}

TEST(Pathscope, OpensAnEngineFileAndEmptiesTheCacheOnClose)
{
    // A packed job, as the cache folder holds them.
    QTemporaryDir work;
    QFile::copy(test::CubeGcode(), work.filePath("cube.gcode"));
    WriteFile(work, "cube.png", "png");
    QProcess tar;
    tar.setWorkingDirectory(work.path());
    // A job is a tar inside a tar: the inner one holds the G-code and a picture, and the .zpk
    // holds the inner one. Running tar in the folder with bare names keeps the folder's path out
    // of the archive, so the file unpacks as "cube.gcode".
    tar.start(QStandardPaths::findExecutable("tar"), {"-cf", "cube.tar", "cube.gcode", "cube.png"});
    ASSERT_TRUE(tar.waitForFinished(30000));
    tar.start(QStandardPaths::findExecutable("tar"), {"-cf", "job.zpk", "cube.tar"});
    ASSERT_TRUE(tar.waitForFinished(30000));

    MainWindow window;
    window.resize(1400, 860);
    window.showNormal();
    window.resize(1400, 860);
    window.page()->LoadPackageFile(work.filePath("job.zpk"));
    const QString cache = SimulationWidget::CacheFolder();
    const QString own = SimulationWidget::UnpackFolder();
    // The viewer unpacks into a folder of its own below the shared cache folder. Both paths end in
    // a slash, which is why names can be appended to them directly.
    EXPECT_TRUE(own.startsWith(cache)) << own.toStdString();
    EXPECT_TRUE(QFileInfo(own + "cube.gcode").isFile());
    EXPECT_EQ(GcodeReader::Instance()->File(), own + "cube.gcode");

    SimulationWidget* page = window.page();
    size_t first = 0, last = 0;
    page->view()->GetLayerRange(first, last);
    EXPECT_EQ(page->layerBar()->Maximum(), 50u);
    EXPECT_EQ(page->layerBar()->CurrentLayer(), 50u);
    EXPECT_EQ(page->estimatePanel()->timeLabel()->text(), "3m 3s");
    EXPECT_TRUE(page->stepBar()->isVisible());
    EXPECT_TRUE(page->PositionTextIsShown());

    // Arrow keys move the layer and the step.
    QTest::keyClick(page, Qt::Key_Down);
    EXPECT_EQ(page->layerBar()->RangeEnd(), 49u);
    const uint64_t step = page->stepBar()->CurrentStep();
    QTest::keyClick(page, Qt::Key_Left);
    // The exact number of steps is left open, as it depends on the layer. Only the direction
    // matters.
    EXPECT_LT(page->stepBar()->CurrentStep(), step);
    QTest::keyClick(page, Qt::Key_Up);

    page->visibilityPanel()->comboBox()->setCurrentIndex(3);
    page->onViewGCode();
    // Lets the newly opened text panel be laid out and painted before the window is grabbed for
    // the picture.
    QApplication::processEvents();
    EXPECT_TRUE(page->textPanel()->isVisible());
    EXPECT_TRUE(window.grab().save(test::ScreenshotPath("pathscope_window.png")));

    window.close();
    // Nothing at all may be left in the shared cache folder after closing, neither unpacked files
    // nor the viewer's own folder. A second viewer running on the same folder would make this
    // check fail.
    EXPECT_TRUE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

namespace {

// True only if tar ended within a minute and with exit code 0. If no tar is found the process
// never starts, waitForFinished returns false and the caller's assertion stops the test.
bool RunTar(const QString& dir, const QStringList& args)
{
    QProcess tar;
    tar.setWorkingDirectory(dir);
    tar.start(QStandardPaths::findExecutable("tar"), args);
    return tar.waitForFinished(60000) && tar.exitCode() == 0;
}

// Asks for hidden and system entries too, as QDir leaves out dot files, FIFOs and broken links
// otherwise, and such a leftover would pass for an empty folder. A folder that does not exist
// gives an empty list as well.
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// The text after the colon is the reason and has to name what is wrong with the file. A refusal
// partway must clear the unpack folder just as a success does on closing.
TEST(Pathscope, ARefusedJobSaysWhyAndLeavesTheCacheEmpty)
{
    QTemporaryDir dir;
    const QString job = WriteFile(dir, "notes.zpk", "this is not an archive");
    MainWindow window;
    window.page()->LoadPackageFile(job);
    EXPECT_EQ(window.messageBar()->Text(), "Failed to unzip zpk file to cache folder: the file is not a packed job");
    EXPECT_TRUE(Entries(SimulationWidget::UnpackFolder()).isEmpty());
}

TEST(Pathscope, JobsWithoutANameBeforeTheirSuffixOpen)
{
    QTemporaryDir dir;
    QFile::copy(test::CubeGcode(), dir.filePath("cube.gcode"));
    WriteFile(dir, "cube.png", "png");
    ASSERT_TRUE(RunTar(dir.path(), {"-cf", "cube.tar", "cube.gcode", "cube.png"}));
    // In both names the part before the first dot is empty, so unpacking must not depend on it for
    // finding the inner archive or naming anything.
    for (const QString& name : {QString(".zpk"), QString(".hidden.zpk")}) {
        ASSERT_TRUE(RunTar(dir.path(), {"-cf", name, "cube.tar"}));
        MainWindow window;
        window.page()->LoadPackageFile(dir.filePath(name));
        EXPECT_EQ(GcodeReader::Instance()->File(), SimulationWidget::UnpackFolder() + "cube.gcode")
            << name.toStdString() << ": " << window.messageBar()->Text().toStdString();
        window.close();
    }
}

TEST(Pathscope, AJobThatUnpacksForLongLeavesTheWindowAnsweringAndCanBeCanceled)
{
    // A job of a few hundred kilobytes that tar must read 64 MB out of
    // (a sparse file packs without costing disk).
    QTemporaryDir work;
    QFile::copy(test::CubeGcode(), work.filePath("job.gcode"));
    WriteFile(work, "job.png", "png");
    {
        QFile pad(work.filePath("pad"));
        ASSERT_TRUE(pad.open(QIODevice::WriteOnly));
        // Setting the size writes no data: the file reads as 64 << 20 = 67108864 zero bytes, which
        // compress to very little.
        ASSERT_TRUE(pad.resize(qint64(64) << 20));
    }
    // The padding comes first in the archive, so tar has to get through all of it before it
    // reaches the G-code. With the G-code in front, the useful part would be out almost at once.
    ASSERT_TRUE(RunTar(work.path(), {"-czf", "job.tar", "pad", "job.gcode", "job.png"}));
    ASSERT_TRUE(RunTar(work.path(), {"-cf", "bomb.zpk", "job.tar"}));

    MainWindow window;
    SimulationWidget* page = window.page();
    // The zeros make the unpacked size hundreds of times the packed one, which the usual bound on
    // that ratio could refuse. It is raised so that the time and the cancel button are what this
    // test is about.
    page->unpackBounds().maxRatio = 100000; // a long job, not a bomb
    window.messageBar()->hide();
    // The user cancels from the progress dialog while tar runs.
    bool answered = false;
    // Fires in the first round of events that LoadPackageFile handles while it waits. If the
    // window did not answer during unpacking, the callback would run only after the load and find
    // no dialog.
    QTimer::singleShot(0, page, [&] {
        answered = page->progressDialog()->isVisible();
        page->progressDialog()->cancelButton()->click();
    });
    page->LoadPackageFile(work.filePath("bomb.zpk"));
    EXPECT_TRUE(answered);
    EXPECT_FALSE(page->progressDialog()->isVisible());
    // Canceling is the user's own wish and no failure, so no message appears, but the partly
    // unpacked files must go all the same.
    EXPECT_FALSE(window.messageBar()->isVisible()) << window.messageBar()->Text().toStdString();
    EXPECT_TRUE(page->playPage()->isHidden());
    EXPECT_TRUE(Entries(SimulationWidget::UnpackFolder()).isEmpty());

    // A job that takes longer than the unpacking may is refused, saying so.
    page->unpackBounds().maxMilliseconds = 1;
    page->LoadPackageFile(work.filePath("bomb.zpk"));
    // The bound is 1 ms but the message speaks in whole seconds and gives 1 s, so it never claims
    // a limit of 0 s here.
    EXPECT_EQ(window.messageBar()->Text(), "Failed to unzip zpk file to cache folder: unpacking took longer than 1 s");
    EXPECT_TRUE(Entries(SimulationWidget::UnpackFolder()).isEmpty());

    // Within its bounds the same job opens.
    page->unpackBounds().maxMilliseconds = 600000;
    // Uses the same page after a cancel and a refusal, so neither may leave a flag or a file
    // behind that keeps the next load from running.
    page->LoadPackageFile(work.filePath("bomb.zpk"));
    EXPECT_TRUE(page->playPage()->isVisible());
    EXPECT_EQ(page->layerBar()->Maximum(), 50u);
}

TEST(PathscopeDeathTest, QuittingWhileAJobUnpacksEndsTheUnpackingCleanly)
{
    // The application quits under the wait for a long unpacking (its last
    // window went): the load returns at once, the unpacking stops, nothing
    // of it outlives the load and nothing false is reported. Run in a
    // process of its own, as quitting ends every later wait of the process.
    QTemporaryDir work;
    QFile::copy(test::CubeGcode(), work.filePath("job.gcode"));
    WriteFile(work, "job.png", "png");
    {
        QFile pad(work.filePath("pad"));
        ASSERT_TRUE(pad.open(QIODevice::WriteOnly));
        // Four times the padding of the test above, so that tar is still at work when the quit
        // comes 200 ms after the start.
        ASSERT_TRUE(pad.resize(qint64(256) << 20));
    }
    ASSERT_TRUE(RunTar(work.path(), {"-czf", "job.tar", "pad", "job.gcode", "job.png"}));
    ASSERT_TRUE(RunTar(work.path(), {"-cf", "slow.zpk", "job.tar"}));
    // In this style the child starts the test program anew and runs this test up to the block
    // below, so the job is packed a second time in a folder of the child's own. A plain fork would
    // copy only one of Qt's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The quit is queued first and takes effect inside the load's wait. What the load left is then
    // read at once: a visible message, files in the unpack folder, or a load still marked as
    // running turn the exit code to 1. Ending by _Exit skips the destructors, so these checks
    // alone decide the code, and the line on stderr tells which of the first two failed.
    EXPECT_EXIT(
        {
            MainWindow window;
            SimulationWidget* page = window.page();
            page->unpackBounds().maxRatio = 100000;
            window.messageBar()->hide();
            QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
            page->LoadPackageFile(work.filePath("slow.zpk"));
            const bool reported = window.messageBar()->isVisible();
            const bool left = !Entries(SimulationWidget::UnpackFolder()).isEmpty();
            std::fprintf(stderr, "reported %d, left %d\n", reported, left);
            std::_Exit(reported || left || page->IsLoading() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "reported 0, left 0");
}

// Both caches live in one process here, so the process number alone cannot tell their folders
// apart and the names need something more to differ.
TEST(UnpackCache, ViewersOnOneDataFolderKeepToTheirOwnFoldersAndLeftoversGo)
{
    QTemporaryDir data;
    const QString cache = data.filePath("Cache") + "/";
    UnpackCache first(cache);
    UnpackCache second(cache);
    const QString a = first.Folder();
    const QString b = second.Folder();
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(cache) && b.startsWith(cache));
    // Both unpacked a job of the same name.
    QFile::copy(test::CubeGcode(), a + "job.gcode");
    QFile::copy(test::CubeGcode(), b + "job.gcode");

    // What viewers killed while they unpacked left: an older viewer's unpack
    // folder, and the folder of a viewer of this kind with its mark.
    QDir().mkpath(cache + "unpack-Ab12Cd/files");
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // line, leaving an empty one.
    QFile(cache + "unpack-Ab12Cd/files/job.gcode").open(QIODevice::WriteOnly);
    QProcess gone;
    // Prints the shell's own process number and ends, which gives a number that did exist and
    // whose process is gone by the time it is used.
    gone.start("/bin/sh", {"-c", "echo $$"});
    ASSERT_TRUE(gone.waitForFinished(30000));
    const QByteArray pid = gone.readAllStandardOutput().trimmed();
    QDir().mkpath(cache + "viewer-" + pid + "-1f/unpack-Zz9");
    QFile lock(cache + "viewer-" + pid + "-1f.lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The mark beside the folder names the ended process on its first line, the same number as in
    // the folder's name, so the folder belongs to a viewer that no longer runs.
    lock.write(pid + "\nviewer_tests\n\n");
    lock.close();

    // A viewer that starts removes the leftovers and leaves the running ones alone.
    UnpackCache::RemoveLeftovers(cache);
    EXPECT_FALSE(QFileInfo::exists(cache + "unpack-Ab12Cd"));
    EXPECT_FALSE(QFileInfo::exists(cache + "viewer-" + pid + "-1f"));
    EXPECT_FALSE(QFileInfo::exists(cache + "viewer-" + pid + "-1f.lock"));
    // The folders of the two live caches must survive the cleaning although they lie beside the
    // leftovers, with names that mark them as viewers' folders too.
    EXPECT_TRUE(QFileInfo(a + "job.gcode").isFile());
    EXPECT_TRUE(QFileInfo(b + "job.gcode").isFile());

    // One closing removes its own folder only.
    first.Remove();
    EXPECT_FALSE(QFileInfo::exists(a));
    // Compares the size and not just the existence, so a file cut short by the other viewer's
    // removal would show.
    EXPECT_EQ(QFileInfo(b + "job.gcode").size(), QFileInfo(test::CubeGcode()).size());
    UnpackCache::RemoveLeftovers(cache);
    EXPECT_TRUE(QFileInfo(b + "job.gcode").isFile());
    second.Remove();
    // Looks at everything in the cache folder, so the marks of the two viewers must have gone with
    // their folders.
    EXPECT_TRUE(Entries(cache).isEmpty()) << Entries(cache).join(' ').toStdString();
}


TEST(UnpackCache, LeavesLinksTheirTargetsAndTheUsersOwnFilesAlone)
{
    QTemporaryDir data;
    QTemporaryDir victim;
    const QString cache = data.filePath("Cache") + "/";
    ASSERT_TRUE(QDir().mkpath(cache + "notes"));
    test::WriteFile(victim, "precious.txt", "keep me");
    // A second level below the link's target, so a removal that goes through the link and down
    // into folders would be caught as well as one that deletes only what lies at the top.
    ASSERT_TRUE(QDir().mkpath(victim.filePath("sub")));
    test::WriteFile(victim, "sub/deeper.txt", "keep me too");
    QFile(cache + "notes/n.txt").open(QIODevice::WriteOnly);
    QFile(cache + "loose.txt").open(QIODevice::WriteOnly);
    // Links named as a dead viewer's folder and as an older unpack folder.
    ASSERT_TRUE(QFile::link(victim.path(), cache + "viewer-99999-dead"));
    // Both names fit the patterns by which leftovers are recognised, so only the check for a link
    // keeps the cleaning from following them into the other folder.
    ASSERT_TRUE(QFile::link(victim.path(), cache + "unpack-Ab12Cd"));

    UnpackCache::RemoveLeftovers(cache);
    UnpackCache own(cache);
    const QString folder = own.Folder();
    ASSERT_FALSE(folder.isEmpty());
    // Gives the viewer's folder a plain file besides the link, so the removal has both kinds to
    // deal with in one pass.
    QFile(folder + "job.gcode").open(QIODevice::WriteOnly);
    // A link that ended up inside the viewer's own folder goes as a link.
    ASSERT_TRUE(QFile::link(victim.path(), folder + "inner-link"));
    own.Remove();
    UnpackCache::RemoveLeftovers(cache);

    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo(victim.filePath("precious.txt")).isFile());
    EXPECT_TRUE(QFileInfo(victim.filePath("sub/deeper.txt")).isFile());
    EXPECT_TRUE(QFileInfo(cache + "notes/n.txt").isFile());
    EXPECT_TRUE(QFileInfo(cache + "loose.txt").isFile());
    // The link itself stays too. It is no folder a viewer made, whatever its name says.
    EXPECT_TRUE(QFileInfo(cache + "viewer-99999-dead").isSymLink());

    // A cache that is itself a link to another disk: only the viewer's own
    // folders in it go, never what else the target holds.
    QTemporaryDir elsewhere;
    test::WriteFile(elsewhere, "other.txt", "not the viewer's");
    ASSERT_TRUE(QDir().mkpath(elsewhere.filePath("keep/inner")));
    const QString linked = data.filePath("Linked");
    ASSERT_TRUE(QFile::link(elsewhere.path(), linked));
    {
        // The path ends in a slash and so leads through the link into the other folder. The cache
        // must work there, but may take away only the folder it made itself.
        UnpackCache moved(linked + "/");
        const QString mine = moved.Folder();
        ASSERT_FALSE(mine.isEmpty());
        QFile(mine + "job.gcode").open(QIODevice::WriteOnly);
        moved.Remove();
        EXPECT_FALSE(QFileInfo::exists(mine));
    }
    // Run once more after the viewer's own removal, since the cleaning walks the whole folder
    // behind the link and has to pass over the file and the nested folder there.
    UnpackCache::RemoveLeftovers(linked + "/");
    EXPECT_TRUE(QFileInfo(elsewhere.filePath("other.txt")).isFile());
    EXPECT_TRUE(QFileInfo(elsewhere.filePath("keep/inner")).isDir());
}

TEST(UnpackCacheDeathTest, MarksThatAreNoPlainFilesNeitherBlockNorFeedTheStart)
{
    // A FIFO, a link and a folder where a dead viewer's mark would be:
    // looking at them must not wait for a writer (nor, through a link to a
    // device, read without end), and what they stand beside stays.
    QTemporaryDir data;
    const QString cache = data.filePath("Cache") + "/";
    const char* const names[] = {"viewer-99991-a", "viewer-99992-b", "viewer-99993-c"};
    // Each of these folders holds a file and would be removed if its mark were read as that of a
    // dead viewer. The count of files kept at the end tells whether that happened.
    for (const char* name : names) {
        ASSERT_TRUE(QDir().mkpath(cache + name));
        QFile(cache + name + "/job.gcode").open(QIODevice::WriteOnly);
    }
    // Opening a FIFO for reading waits until someone opens it for writing, and no one does here,
    // so a plain open of this mark would never return.
    ASSERT_EQ(mkfifo(QFile::encodeName(cache + "viewer-99991-a.lock").constData(), 0600), 0);
    // The link leads to a FIFO too, so that following it hangs instead of
    // filling the memory.
    ASSERT_EQ(mkfifo(QFile::encodeName(data.filePath("elsewhere")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(data.filePath("elsewhere"), cache + "viewer-99992-b.lock"));
    ASSERT_TRUE(QDir().mkpath(cache + "viewer-99993-c.lock"));
    // A mark without a folder beside it, so the cleaning also meets such a FIFO when it goes by
    // the marks alone. It is not among the names counted below.
    ASSERT_EQ(mkfifo(QFile::encodeName(cache + "viewer-99994-d.lock").constData(), 0600), 0);

    // Apart and ended by an alarm, so that a start that hangs fails here
    // instead of stopping the run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // If the cleaning hangs, the alarm's signal ends the child after 20 s, which is no exit with
    // code 0, so the test fails. Otherwise the child counts the files still in place, and three of
    // three must be there.
    EXPECT_EXIT(
        {
            alarm(20);
            UnpackCache::RemoveLeftovers(cache);
            int kept = 0;
            for (const char* name : names) kept += QFileInfo(cache + name + "/job.gcode").isFile();
            std::fprintf(stderr, "kept %d\n", kept);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "kept 3");
}
