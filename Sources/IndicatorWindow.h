// The floating indicator: IndicatorController, which shows the panel (PanelView) with its bars and spinner.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QWidget>
#include <memory>
#include <optional>

class QTimer;
class WindowFocus;

// The recording display: five white bars waving at 30 Hz while the timer runs.
class BarsView : public QWidget {
public:
    static constexpr int barCount = 5;
    static constexpr double barWidth = 4.0;
    static constexpr double gap = 5.0;

    explicit BarsView(QWidget* parent = nullptr);

    void start();
    void stop();

    double phase() const { return phase_; }
    bool isAnimating() const { return timer_ != nullptr; }
    // Bar i for a phase, around the given centre: h = 7 + 15·|sin(phase + 0.7·i)|.
    static QRectF barRect(double phase, int index, QPointF centre);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double phase_ = 0;
    QTimer* timer_ = nullptr; // child of the view, so a tick never outlives it
};

// The processing display: a small white spinner, drawn only while it animates.
class SpinnerView : public QWidget {
public:
    static constexpr int side = 16;

    explicit SpinnerView(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_ != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int step_ = 0;
    QTimer* timer_ = nullptr;
};

// The floating panel near the bottom centre of the screen the user works on. It never takes
// focus and lets clicks through.
class IndicatorController {
public:
    struct ScreenArea {
        QRect geometry;
        QRect available;
    };

    explicit IndicatorController(WindowFocus& windowFocus);
    ~IndicatorController();
    IndicatorController(const IndicatorController&) = delete;
    IndicatorController& operator=(const IndicatorController&) = delete;

    void showRecording();
    void showProcessing();
    void hide();

    QWidget* panel() const { return panel_.get(); }
    BarsView* bars() const { return bars_; }
    SpinnerView* spinner() const { return spinner_; }
    QSize size() const { return size_; }

    // The available area of the screen with the keyboard focus: the one that holds most of the
    // focused window, else the one under the pointer, else the first (the primary screen).
    static std::optional<QRect> areaFor(const QList<ScreenArea>& screens, std::optional<QRect> focusedWindow,
        std::optional<QPoint> pointer);

private:
    void position();

    WindowFocus& windowFocus_;
    std::unique_ptr<QWidget> panel_;
    BarsView* bars_;
    SpinnerView* spinner_;
    QSize size_;
};
