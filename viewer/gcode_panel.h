// The G-code text panel: a fixed number of numbered rows over the file,
// centred on the current line, with pause marks and an error navigator.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVector>
#include <QWidget>

#include <cstdint>

namespace Kyt {

// What one row shows, built afresh at each refill. The flags are independent: an error colours the
// text, the current line changes the frame, a pause point checks the button.
struct GcodeLineRecord
{
    uint32_t line = 0; // 1-based
    QString text;
    bool pausePoint = false;
    bool currentLine = false;
    bool errorLine = false;
};

// One reusable row. It does not ask the reader for anything; what it shows comes from the last
// record and from clicks on its button.
class GcodePanelItem : public QFrame
{
    Q_OBJECT
public:
    explicit GcodePanelItem(QWidget* parent = nullptr);
    void SetLine(const GcodeLineRecord& record);
    const GcodeLineRecord& Record() const { return record_; }
    QString Html() const;
    QPushButton* pauseButton() const { return pause_button_; }
    QFrame* frame() const { return frame_; }
    QString lineNumberText() const { return line_number_->text(); }

    // Rich text of a line: the command word bold and orange, the rest light;
    // comments light; error lines orange. The text is escaped first.
    static QString FormatLine(const QString& text, bool error = false);

signals:
    // Carries the state after the click: true when the mark was set.
    void GcodeLinePauseChanged(uint32_t line, bool isAdd);

private:
    GcodeLineRecord record_;
    QPushButton* pause_button_;
    QFrame* frame_;
    QLabel* line_number_;
    QLabel* text_;
};

// Steps through errors by position alone. It holds no line numbers; the panel looks them up by the
// index it sends.
class GcodeErrorCheckWidget : public QWidget
{
    Q_OBJECT
public:
    explicit GcodeErrorCheckWidget(QWidget* parent = nullptr);
    void SetErrorCount(uint64_t count);
    void ShowError(uint64_t position);
    void RefreshFromReader();
    void Examine();
    QString Text() const { return text_->text(); }
    QPushButton* leftArrow() const { return left_; }
    QPushButton* rightArrow() const { return right_; }
    QPushButton* examineButton() const { return examine_; }

signals:
    void updateToErrorLineEvent(uint64_t index);

private:
    uint64_t count_ = 0;
    uint64_t position_ = 1;
    bool examining_ = false;
    QLabel* text_;
    QPushButton* left_;
    QPushButton* right_;
    QPushButton* examine_;
};

class GcodePanel : public QFrame
{
    Q_OBJECT
public:
    explicit GcodePanel(QWidget* parent = nullptr);

    // Without force, a line equal to CenterLine is skipped even if the file, current line or pause
    // marks changed; force redraws in place.
    void ShowLine(uint64_t line, bool force = false);
    int RowCount() const { return rows_; }
    uint64_t CenterLine() const { return center_; }
    // These pointers last until the next rebuild, which a resize of the visible panel brings.
    const QVector<GcodePanelItem*>& Rows() const { return items_; }
    GcodeErrorCheckWidget* errorNavigator() const { return navigator_; }
    QPushButton* closeButton() const { return close_; }

signals:
    void GcodePanelCloseEvent();
    void GcodeLinePauseChanged(uint32_t line, bool isAdd);
    // Asks the listener to go to the line; the panel has not moved yet.
    void updateCurrentGcodeLineEvent(uint32_t line);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void RebuildRows();
    void FillRows(int64_t first, const QStringList& lines);

    int rows_ = 0;
    // The centre after clamping, which may differ from the line asked for; at least 1.
    uint64_t center_ = 1;
    QVBoxLayout* rows_layout_;
    QLabel* pause_background_;
    QVector<GcodePanelItem*> items_;
    GcodeErrorCheckWidget* navigator_;
    QVector<int32_t> error_lines_;
    // True only while a jump is being signalled.
    bool jumping_ = false;
    QPushButton* close_;
    QWidget* container_;
};

} // namespace Kyt
