// KytSwitchButton: a painted, animated on/off switch (SwitchButton) with a
// caption beside it, bound to a boolean value.
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QColor>
#include <QLabel>
#include <QTimer>

namespace Kyt {

// A pill-shaped switch whose round slider moves to the right when checked.
// With animation on, the slider moves a tenth of the width every 30 ms.
class WIDGETRY_EXPORT SwitchButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int space READ space WRITE setSpace)
    Q_PROPERTY(int radius READ radius WRITE setRadius)
    Q_PROPERTY(bool checked READ checked WRITE setChecked)
    Q_PROPERTY(bool animation READ animation WRITE setAnimation)
    Q_PROPERTY(QColor bkColorOn READ bkColorOn WRITE setBkColorOn)
    Q_PROPERTY(QColor bkColorOff READ bkColorOff WRITE setBkColorOff)
    Q_PROPERTY(QColor sliderColorOn READ sliderColorOn WRITE setSliderColorOn)
    Q_PROPERTY(QColor sliderColorOff READ sliderColorOff WRITE setSliderColorOff)

public:
    explicit SwitchButton(QWidget* parent = nullptr);
    ~SwitchButton() override;

    int space() const { return m_space; }
    int radius() const { return m_radius; } // stored, not used in painting
    bool checked() const { return m_checked; }
    bool animation() const { return m_animation; }
    QColor bkColorOn() const { return m_bkColorOn; }
    QColor bkColorOff() const { return m_bkColorOff; }
    QColor sliderColorOn() const { return m_sliderColorOn; }
    QColor sliderColorOff() const { return m_sliderColorOff; }
    // Where the slider is drawn, from the left, and where it is heading (pixels).
    int sliderOffset() const { return m_offset; }
    int targetOffset() const { return m_target; }

    void setSpace(int space);
    void setRadius(int radius);
    // Moves the switch without emitting statusChanged.
    void setChecked(bool checked);
    void setAnimation(bool animation);
    void setBkColorOn(const QColor& color);
    void setBkColorOff(const QColor& color);
    void setSliderColorOn(const QColor& color);
    void setSliderColorOff(const QColor& color);

signals:
    void statusChanged(bool checked);

public slots:
    // One animation tick.
    void updateValue();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The slider's target follows the size, so a state set before the switch
    // got its final size is not drawn outside it.
    void resizeEvent(QResizeEvent* event) override;

private:
    void drawBackGround(QPainter* painter);
    void drawSlider(QPainter* painter);
    void StartMove();

    int m_space = 2;
    int m_radius = 12;
    bool m_checked = false;
    bool m_animation = true;
    QColor m_bkColorOn = QColor(21, 156, 119);
    QColor m_bkColorOff = QColor(111, 122, 126);
    QColor m_sliderColorOn = QColor(255, 255, 255);
    QColor m_sliderColorOff = QColor(255, 255, 255);
    QTimer m_timer;
    int m_step = 0;
    int m_offset = 0;
    int m_target = 0;
};

class KytSwitchButtonRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(object_name, QString);           // read, not applied
    QS_FIELD(switchBtn_object_name, QString); // object name of the inner switch
    QS_FIELD(text_id, QString);
    QS_FIELD(text, QString);
};

class WIDGETRY_EXPORT KytSwitchButton : public KytViewImpl {
    Q_OBJECT
    Q_PROPERTY(int switchBtn_height READ getSwitchButtonHeight WRITE setSwitchButtonHeight)
    Q_PROPERTY(int switchBtn_width READ getSwitchButtonWidth WRITE setSwitchButtonWidth)
    Q_PROPERTY(int spacing READ getSpacing WRITE setSpacing)

public:
    KytSwitchButton();
    KytSwitchButton(const KytSwitchButton& other);
    ~KytSwitchButton() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    void SetTextVisible(bool visible);

    SwitchButton* Switch() const { return m_switch; }
    QLabel* TextLabel() const { return m_text; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    int getSwitchButtonHeight() const { return m_switchHeight; }
    void setSwitchButtonHeight(int height) { m_switchHeight = height; }
    int getSwitchButtonWidth() const { return m_switchWidth; }
    void setSwitchButtonWidth(int width) { m_switchWidth = width; }
    int getSpacing() const { return m_spacing; }
    void setSpacing(int spacing) { m_spacing = spacing; }

    KytSwitchButtonRole m_role;
    std::shared_ptr<IDataId> m_textDataId;
    SwitchButton* m_switch = nullptr;
    QLabel* m_text = nullptr;
    int m_switchHeight = 15;
    int m_switchWidth = 30;
    int m_spacing = 8; // when no style rule sets it
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytSwitchButton)
