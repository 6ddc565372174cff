#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QMargins>

#include <functional>
#include <optional>

// A rounded text button: a box filled with the background colour (primary when unset), corners
// rounded by the radius, the label centred; pressing darkens it. Reports a tap through onTap.
class InkWellWidget : public QAbstractButton {
    Q_OBJECT
public:
    struct Settings {
        std::optional<QColor> background; // primary when unset
        int radius = 6;
        QString label;
        QColor labelColor = Qt::white;
        int labelPixelSize = 11;
        std::optional<int> width;
        std::optional<int> height;
        QMargins padding;
        QMargins margin;
        Qt::Alignment alignment = Qt::AlignCenter;
        std::function<void()> onTap;
    };

    explicit InkWellWidget(Settings settings, QWidget *parent = nullptr);

    // The screens' button: 68 x 28 unless given, radius 6, the label in white, no margins.
    static InkWellWidget *common(const QString &label, std::function<void()> onTap,
                                 std::optional<QColor> background = std::nullopt,
                                 std::optional<int> height = std::nullopt,
                                 std::optional<int> width = std::nullopt, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] const Settings &settings() const { return _settings; }
    void setLabel(const QString &label);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Settings _settings;
};
