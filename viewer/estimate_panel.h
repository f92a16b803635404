// The estimate panel (print time, filament length and mass of the job and per
// extruder, from the G-code header), the duration text it shows, and the
// progress dialog of a load.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace Kyt {

// Seconds as "1d 1h 1m 1s", "1h 0m 0s", "1m 1s", "59s"; none as "0h 0m 0s".
QString FormatDuration(int seconds);

class EstimatePanel : public QWidget
{
    Q_OBJECT
public:
    explicit EstimatePanel(QWidget* parent = nullptr);
    void LoadFromFile(const QString& path);

    // One box: the job, or extruder 1 or 2.
    struct Box
    {
        QWidget* widget = nullptr;
        QLabel* material = nullptr;
        QLabel* length = nullptr;
        QLabel* mass = nullptr;
        QLabel* icon = nullptr;
        QLabel* name = nullptr;
    };
    QLabel* timeLabel() const { return time_label_; }
    const Box& jobBox() const { return job_; }
    const Box& extruderBox(int i) const { return extruders_[i]; }
    QPushButton* expandButton() const { return expand_button_; }
    QWidget* content() const { return content_; }

    // A header amount with two decimals and its unit, or "Unknown" when it
    // is not a finite number of a real print's size.
    static QString Amount(double value, const char* unit);
    // The print time as FormatDuration writes it, or "Unknown" beyond an int.
    static QString Duration(double seconds);

    // An amount the header gives, or an unknown one with why it is unknown.
    struct Quantity
    {
        bool known = false;
        double value = 0;
        QString why; // tool tip of an unknown amount
    };
    // Both amounts added, unknown when either is.
    static Quantity Sum(const Quantity& a, const Quantity& b);

private:
    void FillExtruder(Box& box, const QString& name, const Quantity& length_mm, const Quantity& mass_g);
    void FillAmounts(Box& box, const Quantity& length_mm, const Quantity& mass_g);

    QPushButton* expand_button_;
    QWidget* content_;
    QLabel* time_label_;
    Box job_;
    Box extruders_[2];
};

class ProgressDialog : public QDialog
{
    Q_OBJECT
public:
    ProgressDialog(const QString& message, QWidget* parent = nullptr);
    void SetValue(int value);
    void SetCancelEnabled(bool enabled);
    int Value() const { return bar_->value(); }
    QString PercentText() const { return percent_->text(); }
    QPushButton* cancelButton() const { return cancel_; }

    // Escape and the window's close button do not end the dialog: it shows
    // a load that goes on whatever the dialog does, and is hidden by that
    // load or its Cancel button.
    void reject() override {}

signals:
    void canceled();

private:
    QLabel* message_;
    QLabel* percent_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

} // namespace Kyt
