#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

// A label, 15 px, and a rounded track with a white knob at the right end when on, the left when
// off; a tap on the label or the track flips it and reports the new value. Follows a new value
// from its screen.
class ToggleSwitch : public QWidget {
    Q_OBJECT
public:
    struct Settings {
        bool value = false;
        std::function<void(bool)> onChanged;
        int width = 40;
        int height = 20;
        std::optional<QColor> activeColor;   // primary when unset
        std::optional<QColor> inactiveColor; // the theme's unselected colour when unset
        int animationMs = 200;
        QString label;
    };

    explicit ToggleSwitch(Settings settings, QWidget *parent = nullptr);

    // The screen's new value: taken when it differs from the previous one.
    void setValue(bool value);
    [[nodiscard]] bool currentValue() const { return _currentValue; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QRect trackRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _toggle();

    void _animateTo(bool on);

    Settings _settings;
    bool _currentValue;
    double _position; // 0 at the left end, 1 at the right
    QVariantAnimation *_animation = nullptr;
};
