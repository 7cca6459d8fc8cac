#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QWidget>
#include <memory>

class QTimer;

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

// The floating panel near the bottom centre of the primary screen. It never takes focus and
// lets clicks through.
class IndicatorController {
public:
    IndicatorController();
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

private:
    void position();

    std::unique_ptr<QWidget> panel_;
    BarsView* bars_;
    SpinnerView* spinner_;
    QSize size_;
};
