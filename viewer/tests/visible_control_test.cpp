/*
 * Drives the visibility panel and its rows with simulated mouse clicks and combo box changes, then
 * checks the signals it emits and the state its child widgets report. Each test builds its own
 * widgets, so no state passes from one to the next. Where a panel is never shown, visibility is
 * asked with isVisibleTo(&panel), which tells whether a child would appear if the panel did;
 * isVisible() would be false for everything. Signal spies are made after the panel, so they record
 * only what later actions cause.
 */
#include "visible_control_widget.h"
#include "test_files.h"

#include <QSignalSpy>
#include <QTextDocument>
#include <QTest>

#include <gtest/gtest.h>

using namespace Kyt;

namespace {

// Positions in Rows(), counted from the top of the panel with the three group headings (0, 6, 12)
// included. They are not positions in the visibility vector, which has another order and no
// headings.
enum Row
{
    Model = 0, OuterWall = 1, InnerWall = 2, Infill = 3, Skin = 4, Bridge = 5,
    Substructure = 6, Option = 12, Travel = 13, Wipe = 14, Starts = 15,
};

// Goes through the eye button because only a click emits CheckStateChanged; calling SetCheckState
// on a row would change its look and leave the panel's handlers idle.
void Click(VisibleControlWidget& panel, int row)
{
    QTest::mouseClick(panel.Rows()[row]->visibleButton(), Qt::LeftButton);
}

// The spy keeps each argument as a QVariant, which works because the panel's constructor registers
// std::vector<bool> as a meta type. At least one emission must have been recorded, as last() needs
// a non-empty list.
std::vector<bool> LastVector(const QSignalSpy& spy)
{
    return spy.last().at(0).value<std::vector<bool>>();
}

// Ten entries are the least the panel accepts. Each value is the base plus its index, so a legend
// label tells which entry it came from: with base 10, "13" is entry 3 and "19" is entry 9.
std::vector<float> Ranges(float base)
{
    std::vector<float> values(10);
    for (int i = 0; i < 10; ++i) values[static_cast<size_t>(i)] = base + i;
    return values;
}

} // namespace

// The first scheme has no legend, so the stack and the banded box are hidden, yet the box is
// already checked for the schemes that use it. Option starts partial because Starts is on while
// Travel is off.
TEST(VisibleControlWidget, StartsWithTheLineTypeSchemeAndTheInitialRowStates)
{
    VisibleControlWidget panel;
    EXPECT_EQ(panel.CurrentNephogramType(), 0);
    EXPECT_FALSE(panel.legendStack()->isVisibleTo(&panel));
    EXPECT_FALSE(panel.bandedBox()->isVisibleTo(&panel));
    EXPECT_TRUE(panel.bandedBox()->isChecked());
    EXPECT_EQ(panel.Rows().size(), 18);
    EXPECT_EQ(panel.Rows()[Option]->CheckState(), Qt::PartiallyChecked);
    EXPECT_EQ(panel.Rows()[Travel]->CheckState(), Qt::Unchecked);
    EXPECT_EQ(panel.Rows()[Starts]->CheckState(), Qt::Checked);
    EXPECT_FALSE(panel.Rows()[Model]->colorButton()->isVisibleTo(&panel));
    EXPECT_TRUE(panel.Rows()[OuterWall]->colorButton()->isVisibleTo(&panel));
    // Item data carries the scheme ids.
    const int ids[9] = {0, 1, 2, 3, 6, 4, 8, 7, 5};
    for (int row = 0; row < 9; ++row) EXPECT_EQ(panel.comboBox()->itemData(row).toInt(), ids[row]);
    EXPECT_EQ(panel.comboBox()->itemText(5), QString("Temperature (") + QChar(0xB0) + "C)");
}

// Four of the five members switched off leave the heading partial, and the fifth clears it. Each
// click emits one vector whether it lands on a member or a heading, hence 5 emissions and then 7.
TEST(VisibleControlWidget, GroupRowsAreTriStateOverTheirFiveMembers)
{
    VisibleControlWidget panel;
    QSignalSpy shown(&panel, &VisibleControlWidget::ShowTypeChanged);
    QSignalSpy scheme(&panel, &VisibleControlWidget::NephogramComboBoxChangeEvent);
    for (int row : {OuterWall, InnerWall, Infill, Skin}) Click(panel, row);
    EXPECT_EQ(panel.Rows()[Model]->CheckState(), Qt::PartiallyChecked);
    Click(panel, Bridge);
    EXPECT_EQ(panel.Rows()[Model]->CheckState(), Qt::Unchecked);
    EXPECT_EQ(shown.count(), 5);

    // A partial group shows all five, then hides all five; no scheme change.
    Click(panel, Option);
    for (int row = Travel; row <= Option + 5; ++row) EXPECT_EQ(panel.Rows()[row]->CheckState(), Qt::Checked);
    Click(panel, Option);
    for (int row = Travel; row <= Option + 5; ++row) EXPECT_EQ(panel.Rows()[row]->CheckState(), Qt::Unchecked);
    EXPECT_EQ(scheme.count(), 0);
    EXPECT_EQ(shown.count(), 7);
}

// Two clicks on Starts bring back the initial state and still emit twice, so the second vector
// shows the defaults. Positions 0 to 10 are on, and of 11 to 15 only 13, which is Starts.
TEST(VisibleControlWidget, TheVisibilityVectorFollowsTheRows)
{
    VisibleControlWidget panel;
    QSignalSpy shown(&panel, &VisibleControlWidget::ShowTypeChanged);
    Click(panel, Starts);
    Click(panel, Starts);
    ASSERT_EQ(shown.count(), 2);
    const std::vector<bool> flags = LastVector(shown);
    ASSERT_EQ(flags.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        const bool expected = i <= 10 || i == 13;
        EXPECT_EQ(flags[i], expected) << "position " << i;
    }
    // Bridge is row 6 of the panel but position 9 of the vector.
    Click(panel, Bridge);
    EXPECT_FALSE(LastVector(shown)[9]);
    EXPECT_TRUE(LastVector(shown)[5]);
}

// Speed has two ranges: entry 3 without travel moves and entry 9 once Travel or Wipe is shown. The
// combo box keeps its id 3 in both cases; only the emitted id changes.
TEST(VisibleControlWidget, TheSpeedSchemeSwitchesWithTravelAndWipe)
{
    VisibleControlWidget panel;
    QSignalSpy scheme(&panel, &VisibleControlWidget::NephogramComboBoxChangeEvent);
    // Before a load: Speed is 3 and the legend keeps its labels.
    const QStringList before = panel.Legends()[2]->LabelTexts();
    panel.comboBox()->setCurrentIndex(3);
    ASSERT_EQ(scheme.count(), 1);
    EXPECT_EQ(scheme.last().at(0).toInt(), 3);
    EXPECT_EQ(panel.Legends()[2]->LabelTexts(), before);
    EXPECT_TRUE(panel.legendStack()->isVisibleTo(&panel));
    EXPECT_EQ(panel.legendStack()->currentIndex(), 2);
    EXPECT_FALSE(panel.Rows()[OuterWall]->colorButton()->isVisibleTo(&panel));

    panel.SetValueRanges(Ranges(10), Ranges(100));
    panel.UpdateLegendRanges();
    QSignalSpy shown(&panel, &VisibleControlWidget::ShowTypeChanged);
    QList<int> order; // 0 for a scheme, 1 for a vector
    // Both handlers append to one list because two separate spies could not tell which signal came
    // first. The scheme has to arrive before the vector on each click.
    QObject::connect(&panel, &VisibleControlWidget::NephogramComboBoxChangeEvent, [&] { order << 0; });
    QObject::connect(&panel, &VisibleControlWidget::ShowTypeChanged, [&] { order << 1; });
    Click(panel, Travel);
    EXPECT_EQ(scheme.last().at(0).toInt(), 9);
    EXPECT_EQ(panel.Legends()[2]->LabelTexts().first(), "19");
    Click(panel, Travel);
    EXPECT_EQ(scheme.last().at(0).toInt(), 3);
    EXPECT_EQ(panel.Legends()[2]->LabelTexts().first(), "13");
    EXPECT_EQ(order, (QList<int>{0, 1, 0, 1}));

    // Choosing Speed while Wipe is shown gives 9.
    panel.comboBox()->setCurrentIndex(0);
    // With Line Type chosen this click emits no scheme, so the 9 checked below comes from choosing
    // Speed afterwards.
    Click(panel, Wipe);
    panel.comboBox()->setCurrentIndex(3);
    EXPECT_EQ(scheme.last().at(0).toInt(), 9);
    EXPECT_EQ(panel.CurrentNephogramType(), 3);
}

// Entry 6 holds the fan speed on a scale of 0 to 255, so a maximum of 255 must be labelled "100".
TEST(VisibleControlWidget, LegendRangesTurnTheFanSpeedIntoPerCent)
{
    VisibleControlWidget panel;
    std::vector<float> minima = Ranges(0), maxima = Ranges(0);
    minima[6] = 0;
    maxima[6] = 255;
    panel.SetValueRanges(minima, maxima);
    panel.UpdateLegendRanges();
    const QStringList fan = panel.Legends()[3]->LabelTexts();
    EXPECT_EQ(fan.first(), "0");
    EXPECT_EQ(fan.last(), "100");

    // Fewer than ten entries leave the legends alone.
    VisibleControlWidget other;
    other.SetValueRanges({1, 2, 3}, {4, 5, 6});
    other.UpdateLegendRanges();
    EXPECT_EQ(other.Legends()[0]->LabelTexts().first(), "0");
}

// The panel is really shown here because the last two checks use isVisible(), which also needs
// every ancestor to be visible.
TEST(VisibleControlWidget, BandedBoxSwitchesEveryLegend)
{
    VisibleControlWidget panel;
    panel.resize(242, 800);
    panel.show();
    panel.comboBox()->setCurrentIndex(1);
    // The click lands 5 pixels from the left edge, on the indicator: the box can be wider than its
    // text, and a click at its centre could then miss the part that reacts.
    QTest::mouseClick(panel.bandedBox(), Qt::LeftButton, {}, QPoint(5, panel.bandedBox()->height() / 2));
    EXPECT_FALSE(panel.bandedBox()->isChecked());
    for (NephogramWidget* legend : panel.Legends()) EXPECT_FALSE(legend->IsBanded());
    panel.comboBox()->setCurrentIndex(2);
    EXPECT_TRUE(panel.Legends()[1]->BarRow()->isVisible());
    EXPECT_FALSE(panel.Legends()[1]->BandRow()->isVisible());
}

// With only the second name given there is a single column, but its click must report extruder 1,
// not column 0. Adding and then clearing names checks that old columns are replaced and not added
// to.
TEST(VisibleControlWidget, MaterialNamesBuildOneColumnPerUsedExtruder)
{
    VisibleControlWidget panel;
    QSignalSpy extruder(&panel, &VisibleControlWidget::extruderVisibleChanged);
    panel.SetMaterialNames(QString(), "PEEK");
    ExtruderColorWidget* columns = panel.extruderWidget();
    EXPECT_EQ(columns->ColorNames(), QStringList{"#e9967a"});
    const QList<QPushButton*> strips = columns->Strips();
    ASSERT_EQ(strips.size(), 1);
    EXPECT_EQ(strips[0]->property("ButtonStyle").toString(), "UniqueButton");
    const QList<VisibleColorButton*> rows = columns->Rows();
    ASSERT_EQ(rows.size(), 1);
    QTest::mouseClick(rows[0]->visibleButton(), Qt::LeftButton);
    ASSERT_EQ(extruder.count(), 1);
    EXPECT_EQ(extruder.last().at(0).toInt(), 1);
    EXPECT_FALSE(extruder.last().at(1).toBool());

    panel.SetMaterialNames("PLA", "PEEK");
    // Old columns are deleted through deleteLater, and no event loop runs here, so the pending
    // deletions are carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(columns->ColorNames(), (QStringList{"#3764ff", "#e9967a"}));
    EXPECT_EQ(columns->Strips()[0]->property("ButtonStyle").toString(), "FirstButton");
    EXPECT_EQ(columns->Strips()[1]->property("ButtonStyle").toString(), "LastButton");
    panel.SetMaterialNames(QString(), QString());
    EXPECT_TRUE(columns->ColorNames().isEmpty());
}

// Text is cut when the row is shown, against the parent's width less 20: here 120 leaves 100
// pixels. The parent therefore gets its size before show().
TEST(VisibleControlWidget, LongRowTextsAreElidedWithTheirFullTextAsToolTip)
{
    QWidget parent;
    parent.resize(120, 40);
    auto* long_row = new VisibleColorButton("A very long line type name that cannot fit", QColor("#aa0000"), &parent);
    auto* short_row = new VisibleColorButton("Skin", QColor("#ffaa00"), &parent);
    short_row->move(0, 20);
    parent.show();
    EXPECT_EQ(long_row->textLabel()->toolTip(), "A very long line type name that cannot fit");
    EXPECT_TRUE(long_row->textLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_TRUE(short_row->textLabel()->toolTip().isEmpty());
}

// Checks only that the image could be grabbed and saved; how it looks is left to a person.
TEST(VisibleControlWidget, ScreenshotOfThePanelWithALegend)
{
    VisibleControlWidget panel;
    panel.SetValueRanges(Ranges(0.1f), Ranges(0.9f));
    panel.UpdateLegendRanges();
    panel.SetMaterialNames("PLA", "PEEK");
    panel.comboBox()->setCurrentIndex(2);
    panel.show();
    QApplication::processEvents();
    EXPECT_TRUE(panel.grab().save(test::ScreenshotPath("visibility_panel.png")));
}

// Names can hold characters that Qt would take for rich text. The label is checked for its plain
// format, and the tool tip by rendering it as HTML and reading the visible text back.
TEST(VisibleControlWidget, MaterialNamesFromTheHeaderShowAsWritten)
{
    QWidget parent;
    parent.resize(120, 40);
    VisibleControlWidget panel;
    panel.SetMaterialNames("<u>under</u>", "<b>bold</b> &amp;");
    const QList<VisibleColorButton*> rows = panel.extruderWidget()->Rows();
    ASSERT_EQ(rows.size(), 2);
    for (VisibleColorButton* row : rows) EXPECT_EQ(row->textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(rows[0]->textLabel()->text(), "<u>under</u>");
    // A cut name's tool tip shows the markup as text too.
    auto* long_row = new VisibleColorButton("<i>a very long material name that cannot fit</i>", QColor("#aa0000"), &parent);
    parent.show();
    QTextDocument tip;
    tip.setHtml(long_row->textLabel()->toolTip());
    EXPECT_EQ(tip.toPlainText(), "<i>a very long material name that cannot fit</i>");
}
