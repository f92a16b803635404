// The visibility panel: the colour scheme with its legend, one row per line
// type with an eye button (and three group rows over five rows each), and the
// extruder columns of the extruder-colour scheme.
#pragma once

#include "nephogram_widget.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

#include <vector>

// Turns clicks on eye buttons and a choice in a combo box into signals; nothing here draws the
// toolpath itself. VisibleColorButton keeps one check state and signals its change,
// ExtruderColorWidget offers a list of such rows and reports by extruder index, and
// VisibleControlWidget holds both and sends the visibility as one list of bools. The metatype lets
// that list travel in a QVariant, and the macro has to stand outside the namespace.
Q_DECLARE_METATYPE(std::vector<bool>)

namespace Kyt {

// Icon glyphs of the "Velm" font used by the viewer's buttons.
namespace glyph {
// These code points lie in Unicode's private use area (U+E000 to U+F8FF), so they show as icons
// only in a font that maps them.
constexpr ushort kShow = 0xE6CE;
constexpr ushort kHidden = 0xE6D2;
constexpr ushort kShowMix = 0xE731;
constexpr ushort kDoubleArrowUp = 0xE61A;
constexpr ushort kDoubleArrowDown = 0xE61D;
} // namespace glyph

class VisibleColorButton : public QWidget
{
    Q_OBJECT
public:
    VisibleColorButton(const QString& text, const QColor& color, QWidget* parent = nullptr);

    void SetCheckState(Qt::CheckState state);
    Qt::CheckState CheckState() const { return state_; }
    void SetColorButtonVisible(bool visible);
    void UpdateStyle();

    QPushButton* visibleButton() const { return visible_button_; }
    QPushButton* colorButton() const { return color_button_; }
    QLabel* textLabel() const { return text_label_; }

signals:
    // Carries three values, not two: Unchecked is 0, PartiallyChecked 1 and Checked 2, so a plain
    // cast to bool counts a partial state as shown.
    void CheckStateChanged(Qt::CheckState checkState);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnEyeClicked();

    // The pointers have no initializer here, so the constructor must set them before a getter is
    // called.
    QPushButton* visible_button_;
    QPushButton* color_button_;
    QLabel* text_label_;
    Qt::CheckState state_ = Qt::Checked;
    QColor color_;
    QString text_;
};

struct ExtruderEntry
{
    QColor color;
    QString name;
    int index = 0; // 0 first extruder, 1 second
};

class ExtruderColorWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ExtruderColorWidget(QWidget* parent = nullptr);
    void SetExtruders(const QList<ExtruderEntry>& extruders);
    QStringList ColorNames() const { return color_names_; }
    // No member stores the rows, so each call puts a new list together; a list taken earlier does
    // not follow later changes.
    QList<VisibleColorButton*> Rows() const;
    QList<QPushButton*> Strips() const;

signals:
    void materialVisibleChanged(int index, bool visible);

private:
    QGridLayout* grid_;
    QStringList color_names_;
};

class VisibleControlWidget : public QWidget
{
    Q_OBJECT
public:
    explicit VisibleControlWidget(QWidget* parent = nullptr);

    int CurrentNephogramType() const;
    void SetValueRanges(const std::vector<float>& minima, const std::vector<float>& maxima);
    void UpdateLegendRanges();
    void SetMaterialNames(const QString& first, const QString& second);
    void EmitShowTypes();

    QComboBox* comboBox() const { return combo_; }
    QStackedWidget* legendStack() const { return stack_; }
    QCheckBox* bandedBox() const { return banded_; }
    QPushButton* expandButton() const { return expand_button_; }
    QWidget* content() const { return content_; }
    // Rows in panel order (18), and the legends (Line Width, Layer Height,
    // Speed, Fan Speed, Temperature, Layer Time, Flow Rate).
    const QList<VisibleColorButton*>& Rows() const { return rows_; }
    const QList<NephogramWidget*>& Legends() const { return legends_; }
    ExtruderColorWidget* extruderWidget() const { return extruders_; }

signals:
    void ShowTypeChanged(std::vector<bool> showList);
    void NephogramComboBoxChangeEvent(int index);
    void extruderVisibleChanged(int index, bool visible);

private:
    void OnSchemeChosen(int row);
    void OnGroupClicked(int group, Qt::CheckState state);
    // Receives only the group, so the state of its members has to come from rows_.
    void OnMemberClicked(int group);
    void OnTravelOrWipeClicked();
    bool TravelOrWipeShown() const;
    void SetSpeedLegend(int entry);

    QWidget* title_;
    QLabel* title_label_;
    QPushButton* expand_button_;
    QWidget* content_;
    QComboBox* combo_;
    QStackedWidget* stack_;
    QList<NephogramWidget*> legends_;
    ExtruderColorWidget* extruders_;
    QCheckBox* banded_;
    // Callers see this order through Rows(), so a row inserted at position 3 shifts each later
    // index by one. The 18 rows are 3 groups plus 3 times 5 members.
    QList<VisibleColorButton*> rows_;
    // Nothing ties the length of this vector to that of maxima_, so indexed reads must respect
    // both sizes.
    std::vector<float> minima_;
    std::vector<float> maxima_;
};

} // namespace Kyt
