// KytLineEditWithUnit: a line edit with a unit drawn inside its right edge,
// input validated by value type, decimal commas turned into points on
// request, and guards against doubled separators while typing lists.
// Not a view: the application constructs it.
#pragma once

#include <widgetry/export.h>

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace Kyt {

enum LINE_EDIT_VALUE_TYPE {
    LINE_EDIT_INT = 1,        // -12
    LINE_EDIT_FLOAT = 2,      // -0.5, .5
    LINE_EDIT_INT_LIST = 3,   // [1, -2,3]
    LINE_EDIT_FLOAT_LIST = 4, // [0.4, -1.5]
};

class WIDGETRY_EXPORT KytLineEditWithUnit : public QLineEdit {
    Q_OBJECT

public:
    explicit KytLineEditWithUnit(QWidget* parent = nullptr);
    ~KytLineEditWithUnit() override;

    // Selects the validator of the type; the list types turn the list guards on.
    void setValueType(LINE_EDIT_VALUE_TYPE type);
    // No validator at all; the list guards keep their setting.
    void clearValidator();
    // Typed "," (and the full-width comma and ideographic full stop of an
    // input method) become "." in every mode. A single decimal number (the
    // float type) takes a comma as its point without it too.
    void setCommaConvert(bool convert);
    // An empty text or the current one changes nothing.
    void setSuffix(const QString& suffix);
    QString suffix() const;
    void setText(const QString& text);

    QLabel* UnitLabel() const { return m_unit; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void init();
    // The character at position, or a null character outside the text.
    QChar charAt(int position) const;
    // Whether a comma is typed as the decimal point: with comma conversion,
    // and in a single decimal number.
    bool commaIsPoint() const;

    QLabel* m_unit = nullptr;
    QRegularExpressionValidator* m_intValidator = nullptr;
    QRegularExpressionValidator* m_floatValidator = nullptr;
    QRegularExpressionValidator* m_intListValidator = nullptr;
    QRegularExpressionValidator* m_floatListValidator = nullptr;
    bool m_commaConvert = false;
    bool m_list = false;
};

} // namespace Kyt
