// The data label, the colour-scale legend and the line edit with a unit.
#include "widget_test_support.h"

#include <widgetry/kyt_data_label.h>
#include <widgetry/kyt_label.h>
#include <widgetry/kyt_line_edit_with_unit.h>
#include <widgetry/kyt_nephogram_widget.h>

#include <QInputMethodEvent>

#include <limits>
#include <string>

using namespace widget_tests;

namespace {

// Checks how controls turn stored values into text, and which input a line edit with a unit lets
// in. The fixture tests put values into the form under "root#" plus the id that the JSON names,
// build a control from that JSON and read its labels back; a later Set must reach the control
// without a rebuild. The line edit tests need no form: they create the edit directly and drive it
// through its validator, through key presses or through input method commits. The small free
// functions between the tests do that reading and driving.
class ValueDisplays : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture anew for each test, so stored values and translations do
    // not carry over from one test to the next.
    Form form;
};

TEST_F(ValueDisplays, DataLabelShowsFixedTextsAndFollowsBoundValues)
{
    form.controller->translations[QStringLiteral("time")] = QStringLiteral("Print time");
    // Stored before the build, so the bound value is expected to have displaced the "--"
    // placeholder by the first check.
    form.Set(QStringLiteral("root#estimate"), QStringLiteral("2 h 14 min"));
    const auto label = form.BuildAs<KytDataLabel>(R"({"root": {"type": "KytDataLabel",
        "data_name": "time", "data_value": "--", "data_value_id": "estimate"}})");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->NameLabel()->text(), QStringLiteral("Print time"));
    EXPECT_EQ(label->NameLabel()->objectName(), QStringLiteral("DataName"));
    EXPECT_EQ(label->ValueLabel()->text(), QStringLiteral("2 h 14 min"));
    EXPECT_EQ(label->property("Status"), QVariant(QStringLiteral("Normal")));

    form.Set(QStringLiteral("root#estimate"), QStringLiteral("2 h 20 min"));
    EXPECT_EQ(label->ValueLabel()->text(), QStringLiteral("2 h 20 min"));
    // The explicit invalidation makes the label read again while its entry is gone. The last text
    // must survive: it neither goes blank nor falls back to "--".
    form.store->ChangeData(DataChangeRemove, QStringLiteral("root#estimate"), QVariant(), nullptr);
    label->OnViewInvalidated(QStringLiteral("match_all"));
    EXPECT_EQ(label->ValueLabel()->text(), QStringLiteral("2 h 20 min")) << "a failed read changes nothing";

    // A bound name replaces the translated one as soon as it is read.
    form.Set(QStringLiteral("root#material"), QStringLiteral("PEEK-CF"));
    const auto named = form.BuildAs<KytDataLabel>(R"({"root": {"type": "KytDataLabel",
        "data_name": "time", "data_name_id": "material", "data_value": "fixed"}})");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->NameLabel()->text(), QStringLiteral("PEEK-CF"));
    // No data_value_id is given here, so the text from the JSON stays.
    EXPECT_EQ(named->ValueLabel()->text(), QStringLiteral("fixed"));
}

// A float value is shown by its own shortest spelling in every control that
// shows a value as text, not by the double it widens to. The largest float's
// shortest spelling lies above it and no float conversion takes it back: it
// is shown by the shortest one that lies below.
TEST_F(ValueDisplays, FloatValuesAreShownByTheirShortestSpelling)
{
    // Both controls are built before any value is stored; the texts checked in the loop therefore
    // come from change notifications, not from the first read.
    const auto data = form.BuildAs<KytDataLabel>(R"({"root": {"type": "KytDataLabel",
        "data_name": "n", "data_name_id": "name", "data_value_id": "value"}})");
    const auto label = form.BuildAs<KytLabel>(R"({"root": {"type": "KytLabel", "text_id": "value"}})");
    ASSERT_TRUE(data && label);
    struct Case {
        float value;
        const char* shown;
    };
    // 0.1f widens to 0.10000000149011612, so formatting it as a double would show that instead of
    // "0.1". A third needs eight digits to be told from its neighbours. For the largest float,
    // 3.4028235e+38 is already above the value, while 3.4028234e+38 is below it and still reads
    // back as the same float.
    const Case cases[] = {{0.1f, "0.1"}, {0.3f, "0.3"}, {1.0f / 3.0f, "0.33333334"}, {16777216.0f, "16777216"},
                          {1e-7f, "1e-07"}, {-2.5f, "-2.5"}, {std::numeric_limits<float>::max(), "3.4028234e+38"},
                          {-std::numeric_limits<float>::max(), "-3.4028234e+38"},
                          {std::numeric_limits<float>::denorm_min(), "1e-45"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The same float goes to both ids, so the name side of the data label is covered as well
        // as its value side.
        form.Set(QStringLiteral("root#name"), QVariant::fromValue(c.value));
        form.Set(QStringLiteral("root#value"), QVariant::fromValue(c.value));
        EXPECT_EQ(data->NameLabel()->text(), QLatin1String(c.shown));
        EXPECT_EQ(data->ValueLabel()->text(), QLatin1String(c.shown));
        EXPECT_EQ(label->TextLabel()->text(), QLatin1String(c.shown));
    }
    // A double keeps its own spelling.
    form.Set(QStringLiteral("root#value"), QVariant(0.1));
    EXPECT_EQ(data->ValueLabel()->text(), QStringLiteral("0.1"));
    // Numerically equal to the first float case but stored as a double: the stored type decides
    // the spelling, not the number.
    form.Set(QStringLiteral("root#value"), QVariant(double(0.1f)));
    EXPECT_EQ(data->ValueLabel()->text(), QStringLiteral("0.10000000149011612"));
}

// Takes the texts in the order of ValueLabels(), hidden labels included. Callers rely on that
// order: last() is read as the upper end of the range.
QStringList tickTexts(const KytNephogramWidget& legend)
{
    QStringList texts;
    for (const QLabel* label : legend.ValueLabels())
        texts.append(label->text());
    return texts;
}

TEST_F(ValueDisplays, LegendTicksSpreadTheRangeInTheChosenPrecision)
{
    struct Case {
        // A JSON fragment with its own leading comma, spliced in at %1 directly after the "data"
        // entry; without that comma the document would not parse.
        const char* precision;
        QPair<float, float> range;
        QStringList ticks;
    };
    // Six ticks cut the range into five equal steps: 210 to 260 gives steps of 10. A range of 5 to
    // 5 is drawn as 5 to 10, in steps of 1, while 0 to 0 stays zero because doubling it changes
    // nothing. Precision 0 still prints one decimal.
    const std::vector<Case> cases = {
        {"", {0.0f, 100.0f}, {"0.0", "20.0", "40.0", "60.0", "80.0", "100.0"}},
        {R"(, "precision": 0)", {0.0f, 100.0f}, {"0.0", "20.0", "40.0", "60.0", "80.0", "100.0"}},
        {R"(, "precision": 2)", {0.0f, 100.0f}, {"0.00", "20.00", "40.00", "60.00", "80.00", "100.00"}},
        // An empty range stretches to twice its value.
        {R"(, "precision": 1)", {5.0f, 5.0f}, {"5.0", "6.0", "7.0", "8.0", "9.0", "10.0"}},
        {"", {0.0f, 0.0f}, {"0.0", "0.0", "0.0", "0.0", "0.0", "0.0"}},
        {"", {210.0f, 260.0f}, {"210.0", "220.0", "230.0", "240.0", "250.0", "260.0"}},
    };
    for (const Case& c : cases) {
        form.Set(QStringLiteral("root#range"), QVariant::fromValue(c.range));
        const QString json =
            QStringLiteral(R"({"root": {"type": "KytNephogramWidget", "data": "range"%1}})").arg(QLatin1String(c.precision));
        // The cast gives null if another widget type was built, and the assertion then ends the
        // test before the pointer is used.
        const auto legend = std::dynamic_pointer_cast<KytNephogramWidget>(form.Build(ParseJson(json.toUtf8())));
        ASSERT_TRUE(legend);
        EXPECT_EQ(tickTexts(*legend), c.ticks) << c.precision;
        // Stretching affects the tick texts only: for 5 to 5 the ticks run up to 10, yet Range()
        // still returns 5 and 5.
        EXPECT_EQ(legend->Range(), c.range) << "the stored range is the one read";
    }
}

TEST_F(ValueDisplays, LegendFollowsItsDataAndTakesAnUnconvertibleValueAsZero)
{
    form.Set(QStringLiteral("root#range"), QVariant::fromValue(QPair<float, float>(0.0f, 5.0f)));
    const auto legend = form.BuildAs<KytNephogramWidget>(R"({"root": {"type": "KytNephogramWidget", "data": "range"}})");
    ASSERT_TRUE(legend);
    form.Set(QStringLiteral("root#range"), QVariant::fromValue(QPair<float, float>(1.0f, 2.0f)));
    EXPECT_EQ(tickTexts(*legend).last(), QStringLiteral("2.0"));
    // A string cannot become a pair of floats. Unlike the data label, which keeps its text when
    // its entry is missing, the legend drops the old 1 to 2 range and goes to zero.
    form.Set(QStringLiteral("root#range"), QStringLiteral("hot"));
    EXPECT_EQ(legend->Range(), qMakePair(0.0f, 0.0f));
    EXPECT_EQ(tickTexts(*legend).last(), QStringLiteral("0.0"));
}

TEST_F(ValueDisplays, LegendPlacesTicksAFifthOfTheBarApartAndTheLastAtItsEnd)
{
    form.Set(QStringLiteral("root#range"), QVariant::fromValue(QPair<float, float>(0.0f, 1.0f)));
    const auto legend = form.BuildAs<KytNephogramWidget>(R"({"root": {"type": "KytNephogramWidget", "data": "range"}})");
    ASSERT_TRUE(legend);
    legend->resize(203 + 2 * 16 + 2, 60); // the bar sits 16 pixels inside a frame of 1
    legend->show();
    // Geometry is read only after the pending show and layout events have run; before that,
    // positions and widths may be stale.
    QApplication::processEvents();
    ASSERT_EQ(legend->Bar()->width(), 203);
    // Translates the bar's origin into the legend's coordinates, so that it can be compared with
    // the labels' positions.
    const int barLeft = legend->Bar()->mapTo(legend.get(), QPoint(0, 0)).x();
    std::vector<int> centres;
    for (const QLabel* label : legend->ValueLabels()) {
        centres.push_back(label->x() + label->width() / 2);
        EXPECT_EQ(label->y() + label->height() / 2, 10);
    }
    // The width of 203 is deliberately no multiple of five: 203 / 5 is 40 in whole pixels, so five
    // steps would end at 200. The last tick must sit at the true end, 203.
    EXPECT_EQ(centres, (std::vector<int>{barLeft, barLeft + 40, barLeft + 80, barLeft + 120, barLeft + 160,
                                         barLeft + 203}));
}

// Runs text through the validator the edit has now.
QValidator::State validate(const KytLineEditWithUnit& edit, const QString& text)
{
    QString copy = text;
    int position = 0;
    return edit.validator()->validate(copy, position);
}

// Tick texts stay inside the view, never run into each other, and a range
// out at float's largest values shows numbers, not "inf".
TEST_F(ValueDisplays, LegendTicksStayInsideTheViewApartAndFinite)
{
    const float most = std::numeric_limits<float>::max();
    struct Case {
        const char* precision;
        QPair<float, float> range;
    };
    // The extreme rows overflow float in intermediate steps: the span from -most to most is twice
    // the largest float, and so is the stretched end of an empty range at most. The rows asking
    // for nine decimals produce long texts that compete for room.
    const Case cases[] = {
        {"", {0.0f, 100.0f}},
        {R"(, "precision": 9)", {0.0f, 1.0f}},
        {R"(, "precision": 9)", {-1000.0f, 1000.0f}},
        {"", {-most, most}},
        {"", {most, most}},
        {"", {-most, -most}},
    };
    // The narrower width leaves the six texts half the room, which puts the most pressure on the
    // spacing rules.
    for (const int width : {480, 240}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(width) + " " + c.precision + " " + std::to_string(c.range.first));
            form.Set(QStringLiteral("root#range"), QVariant::fromValue(c.range));
            const QString json =
                QStringLiteral(R"({"root": {"type": "KytNephogramWidget", "data": "range"%1}})").arg(QLatin1String(c.precision));
            const auto legend = std::dynamic_pointer_cast<KytNephogramWidget>(form.Build(ParseJson(json.toUtf8())));
            ASSERT_TRUE(legend);
            legend->resize(width, 56);
            legend->show();
            QApplication::processEvents();
            for (const QString& text : tickTexts(*legend)) {
                EXPECT_FALSE(text.contains(QLatin1String("inf"), Qt::CaseInsensitive)) << text.toStdString();
                EXPECT_FALSE(text.contains(QLatin1String("nan"), Qt::CaseInsensitive)) << text.toStdString();
            }
            const QList<QLabel*>& labels = legend->ValueLabels();
            ASSERT_EQ(labels.size(), 6);
            // Both ends of the scale must stay readable; ticks between them may be hidden to make
            // room.
            EXPECT_TRUE(labels.first()->isVisible());
            EXPECT_TRUE(labels.last()->isVisible());
            // Holds the last visible label, so a hidden tick is skipped and the comparison is
            // between neighbours that are really drawn.
            const QLabel* previous = nullptr;
            for (const QLabel* label : labels) {
                if (!label->isVisible())
                    continue;
                EXPECT_TRUE(legend->rect().contains(label->geometry())) << label->text().toStdString() << " is cut off";
                if (previous) {
                    // QRect::right() is left + width - 1, so labels that touch still pass: one at
                    // 0 with width 10 ends at 9, and the next may start at 10.
                    EXPECT_LT(previous->geometry().right(), label->geometry().left())
                        << previous->text().toStdString() << " runs into " << label->text().toStdString();
                }
                previous = label;
            }
        }
    }
}

TEST(LineEditWithUnit, ValidatesByValueType)
{
    struct Case {
        LINE_EDIT_VALUE_TYPE type;
        const char* text;
        bool acceptable;
    };
    // Acceptance is looser than typing: "[1,,2]" and a lone minus in "[ - ]" pass here, although a
    // doubled comma is refused at the keyboard. Two spaces in a row, missing brackets and a
    // fraction in an integer list are not acceptable.
    const std::vector<Case> cases = {
        {LINE_EDIT_FLOAT, "-0.5", true},     {LINE_EDIT_FLOAT, "12", true},      {LINE_EDIT_FLOAT, ".5", true},
        {LINE_EDIT_FLOAT, "1e3", false},     {LINE_EDIT_FLOAT, "01", false},     {LINE_EDIT_FLOAT, "1,5", false},
        {LINE_EDIT_INT, "-12", true},        {LINE_EDIT_INT, "0", true},         {LINE_EDIT_INT, "1.5", false},
        {LINE_EDIT_INT, "-0", true},         {LINE_EDIT_INT, "--1", false},
        {LINE_EDIT_INT_LIST, "[1, -2,3]", true}, {LINE_EDIT_INT_LIST, "[ - ]", true},
        {LINE_EDIT_INT_LIST, "[]", true},    {LINE_EDIT_INT_LIST, "[1,,2]", true},
        {LINE_EDIT_INT_LIST, "[1.5]", false}, {LINE_EDIT_INT_LIST, "1,2", false},
        {LINE_EDIT_INT_LIST, "[1,  2]", false},
        {LINE_EDIT_FLOAT_LIST, "[0.4, -1.5]", true}, {LINE_EDIT_FLOAT_LIST, "[1.]", true},
        {LINE_EDIT_FLOAT_LIST, "[a]", false},
    };
    KytLineEditWithUnit edit;
    EXPECT_EQ(validate(edit, QStringLiteral("-0.5")), QValidator::Acceptable) << "a new edit takes floats";
    for (const Case& c : cases) {
        edit.setValueType(c.type);
        const QValidator::State state = validate(edit, QString::fromUtf8(c.text));
        // A refused text may be Intermediate or Invalid; the table does not distinguish the two.
        if (c.acceptable)
            EXPECT_EQ(state, QValidator::Acceptable) << c.type << " " << c.text;
        else
            EXPECT_NE(state, QValidator::Acceptable) << c.type << " " << c.text;
    }
    // Done after the loop, since validate() would dereference the null validator left behind.
    edit.clearValidator();
    EXPECT_EQ(edit.validator(), nullptr);
}

// Types text key by key into the edit, as a user would.
void type(KytLineEditWithUnit& edit, const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(&edit, c.toLatin1());
}

TEST(LineEditWithUnit, ListsRefuseDoubledSeparatorsWhileTyping)
{
    KytLineEditWithUnit edit;
    edit.setValueType(LINE_EDIT_INT_LIST);
    edit.setText(QStringLiteral("[1]"));
    // Between the 1 and the closing bracket; setText leaves the cursor at the end, where a comma
    // would fall outside the list.
    edit.setCursorPosition(2);
    type(edit, QStringLiteral(",,"));
    EXPECT_EQ(edit.text(), QStringLiteral("[1,]"));
    type(edit, QStringLiteral("  "));
    EXPECT_EQ(edit.text(), QStringLiteral("[1, ]"));
    type(edit, QStringLiteral(","));
    EXPECT_EQ(edit.text(), QStringLiteral("[1, ]")) << "a comma after a space";
    type(edit, QStringLiteral("2"));
    EXPECT_EQ(edit.text(), QStringLiteral("[1, 2]"));

    // A comma in front of a comma, with more text after it, is dropped too.
    edit.setText(QStringLiteral("[1,2]"));
    // Directly before the existing comma. Inserting here would give "[1,,2]", which the validator
    // accepts, so the edit itself has to look at the character after the cursor.
    edit.setCursorPosition(2);
    type(edit, QStringLiteral(","));
    EXPECT_EQ(edit.text(), QStringLiteral("[1,2]"));
}

TEST(LineEditWithUnit, CommaConversionTypesAPointInEveryMode)
{
    for (const LINE_EDIT_VALUE_TYPE mode : {LINE_EDIT_FLOAT, LINE_EDIT_FLOAT_LIST}) {
        KytLineEditWithUnit edit;
        edit.setValueType(mode);
        edit.setCommaConvert(true);
        // A list needs its brackets to be valid, so the digits are typed between them; the result
        // is then "[1.5]", which is why the check below only looks for "1.5" inside the text.
        if (mode == LINE_EDIT_FLOAT_LIST) {
            edit.setText(QStringLiteral("[]"));
            edit.setCursorPosition(1);
        }
        type(edit, QStringLiteral("1,5"));
        EXPECT_TRUE(edit.text().contains(QStringLiteral("1.5"))) << edit.text().toStdString();
    }
}

// Delivers finished text in one piece, as an input method does, without key presses. sendEvent
// returns only after the event is handled, so it can live on the stack.
void commit(KytLineEditWithUnit& edit, const QString& text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(&edit, &event);
}

// Without comma conversion a single decimal number still takes the comma as
// its point: refused, it vanished and "1,5" became 15. A list keeps its
// commas, an integer refuses both.
TEST(LineEditWithUnit, ADecimalNumberTakesACommaAsItsPointWithoutConversion)
{
    struct Case {
        LINE_EDIT_VALUE_TYPE mode;
        const char* start;
        int cursor;
        const char* keys;
        const char* shown;
    };
    // The same keys mean one number in float mode, 1.5, but two entries, 1 and 5, in either list
    // mode.
    const Case cases[] = {
        {LINE_EDIT_FLOAT, "", 0, "1,5", "1.5"},
        {LINE_EDIT_FLOAT_LIST, "[]", 1, "1,5", "[1,5]"},
        {LINE_EDIT_INT_LIST, "[]", 1, "1,5", "[1,5]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        KytLineEditWithUnit edit;
        edit.setValueType(c.mode);
        edit.setText(QLatin1String(c.start));
        edit.setCursorPosition(c.cursor);
        type(edit, QLatin1String(c.keys));
        EXPECT_EQ(edit.text(), QLatin1String(c.shown));
    }
    KytLineEditWithUnit edit;
    const QString fullWidthComma = QString(QChar(0xFF0C));
    // A new edit is in float mode with conversion left unset. The comma sits in the middle of the
    // committed string, so the replacement has to work on the whole string, not just on a single
    // character.
    commit(edit, QStringLiteral("3") + fullWidthComma + QStringLiteral("5"));
    EXPECT_EQ(edit.text(), QStringLiteral("3.5"));
}

TEST(LineEditWithUnit, InputMethodCommasBecomeListCommasOrPoints)
{
    const QString fullWidthComma = QString(QChar(0xFF0C));
    KytLineEditWithUnit list;
    list.setValueType(LINE_EDIT_INT_LIST);
    list.setText(QStringLiteral("[1]"));
    list.setCursorPosition(2);
    commit(list, fullWidthComma);
    EXPECT_EQ(list.text(), QStringLiteral("[1,]"));
    commit(list, fullWidthComma); // right after a comma: dropped
    EXPECT_EQ(list.text(), QStringLiteral("[1,]"));

    KytLineEditWithUnit converting;
    converting.setCommaConvert(true);
    commit(converting, QStringLiteral("3") + fullWidthComma + QStringLiteral("5"));
    EXPECT_EQ(converting.text(), QStringLiteral("3.5"));
    // Emptied first, otherwise the next commit would be added to "3.5".
    converting.clear();
    // U+3002, the ideographic full stop, must also turn into a decimal point.
    commit(converting, QStringLiteral("0") + QChar(0x3002) + QStringLiteral("2"));
    EXPECT_EQ(converting.text(), QStringLiteral("0.2"));
}

TEST(LineEditWithUnit, TheSuffixSitsInsideTheRightEdgeAndKeepsTextFromIt)
{
    KytLineEditWithUnit edit;
    EXPECT_EQ(edit.height(), 32);
    edit.setSuffix(QStringLiteral("mm/s"));
    EXPECT_EQ(edit.suffix(), QStringLiteral("mm/s"));
    // Measured with the edit's own font and boundingRect, not the advance width; the two can
    // differ, and the unit label is expected to match this one exactly.
    const int width = QFontMetrics(edit.font()).boundingRect(QStringLiteral("mm/s")).width();
    EXPECT_EQ(edit.UnitLabel()->width(), width);
    // The right margin is the unit's width plus 10: a unit 30 pixels wide reserves 40, so typed
    // text stops before it reaches the label.
    EXPECT_EQ(edit.textMargins(), QMargins(0, 0, 10 + width, 0));
    edit.setSuffix(QString());
    EXPECT_EQ(edit.suffix(), QStringLiteral("mm/s")) << "an empty suffix keeps the old one";
}

} // namespace
