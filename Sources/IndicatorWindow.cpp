/*
 * Builds and places the floating indicator. IndicatorController owns a frameless panel whose bars
 * and spinner share one grid cell. showRecording and showProcessing make one child visible and
 * animating, then call position, which places the panel on the screen chosen by areaFor. Each
 * animation's QTimer is created on start and deleted on stop, so an existing timer means it is
 * animating. hide stops both timers before hiding the panel.
 */
#include "IndicatorWindow.h"

#include "Platform/WindowFocus.h"
#include "ViewKit.h"

#include <QBitmap>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <cmath>

namespace {

constexpr int tickMs = 33; // 1/30 s

// The panel itself: a dark rounded background; the bars and the spinner lie on it.
class PanelView : public QWidget {
public:
    explicit PanelView(QSize size)
        : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                  | Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setWindowTitle(QStringLiteral("Harlune indicator"));
        setGeometry(0, 0, size.width(), size.height());
        setFixedSize(size);
        setShape();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintBackground(painter, QColor::fromRgbF(0, 0, 0, 0.82f));
    }

private:
    // Without a compositing manager the transparent corners would show black: the window's
    // shape cuts them off. Every pixel the background touches stays, so edges keep their
    // smoothing when there is a compositor.
    void setShape()
    {
        QImage shape(size(), QImage::Format_ARGB32);
        shape.fill(Qt::transparent);
        QPainter painter(&shape);
        // Painting in opaque black marks every pixel the rounded rectangle touches, including the
        // antialiased edge pixels.
        paintBackground(painter, Qt::black);
        painter.end();
        // The untouched pixels are set in the mask image, which as a bitmap are the ones cut off.
        setMask(QBitmap::fromImage(shape.createMaskFromColor(qRgba(0, 0, 0, 0), Qt::MaskInColor)));
    }

    void paintBackground(QPainter& painter, const QColor& colour) const
    {
        ViewKit::paintRoundedRect(painter, rect(), 20, colour);
    }
};

} // namespace

BarsView::BarsView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BarsView::start()
{
    // A second start is a no-op; phase_ is never reset, so after stop the wave resumes where it
    // left off.
    if (timer_)
        return;
    timer_ = new QTimer(this);
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(tickMs);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        // At 0.35 per tick and about 30 ticks a second, the phase advances about 10.5 radians a
        // second.
        phase_ += 0.35;
        update();
    });
    timer_->start();
}

void BarsView::stop()
{
    delete timer_;
    timer_ = nullptr;
}

QRectF BarsView::barRect(double phase, int index, QPointF centre)
{
    // Heights range from 7 to 22. For example, at phase 0, bar 0 is 7 high and bar 2 is about 7 +
    // 15·0.985 ≈ 21.8.
    const double h = 7 + 15 * std::abs(std::sin(phase + 0.7 * index));
    // Each bar starts 9 to the right of the previous one, so bar 0 starts at centre−20 and bar 4
    // ends at centre+20: the row is 40 wide and centred.
    return { centre.x() - 20 + (barWidth + gap) * index, centre.y() - h / 2, barWidth, h };
}

void BarsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPointF centre(width() / 2.0, height() / 2.0);
    for (int i = 0; i < barCount; ++i)
        ViewKit::paintRoundedRect(painter, barRect(phase_, i, centre), 2, Qt::white);
}

SpinnerView::SpinnerView(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SpinnerView::startAnimation()
{
    if (timer_)
        return;
    timer_ = new QTimer(this);
    // Twelve steps of 80 ms make one turn in about a second.
    timer_->setInterval(80);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
    timer_->start();
    // Repainting now shows the first frame at once; stopAnimation repaints so the spinner is
    // erased, because paintEvent draws nothing without a timer.
    update();
}

void SpinnerView::stopAnimation()
{
    delete timer_;
    timer_ = nullptr;
    update();
}

void SpinnerView::paintEvent(QPaintEvent*)
{
    if (!timer_)
        return; // a stopped spinner is not drawn
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 12; ++i) {
        // For example, with step_ 5, spoke 5 has age 0 and full alpha, and spoke 6 has age 11 and
        // alpha 1−11/13 ≈ 0.15. Dividing by 13 keeps even the oldest spoke faintly visible.
        const int age = (step_ - i + 12) % 12; // the newest spoke is brightest
        QColor colour(Qt::white);
        colour.setAlphaF(1.0f - age / 13.0f);
        painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        // The twelve spokes are 30° apart, each running from radius 3.5 to 7.
        painter.rotate(i * 30.0);
        painter.drawLine(QPointF(0, -3.5), QPointF(0, -7));
        painter.restore();
    }
}

IndicatorController::IndicatorController(WindowFocus& windowFocus)
    : windowFocus_(windowFocus)
    , bars_(new BarsView)
    , spinner_(new SpinnerView)
    , size_(96, 40)
{
    // The panel comes first because it parents the bars, the layout and, through the layout, the
    // spinner, so deleting the panel deletes them all.
    panel_ = std::make_unique<PanelView>(size_);

    bars_->setParent(panel_.get());
    bars_->setGeometry(panel_->rect());
    auto* layout = new QGridLayout(panel_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bars_, 0, 0);
    layout->addWidget(spinner_, 0, 0, Qt::AlignCenter); // added second: above the bars
}

IndicatorController::~IndicatorController() = default;

void IndicatorController::showRecording()
{
    bars_->setVisible(true);
    bars_->start();
    spinner_->setVisible(false);
    spinner_->stopAnimation();
    // Positioning on every show picks the screen again, so the panel follows the focus between
    // dictations.
    position();
}

void IndicatorController::showProcessing()
{
    bars_->setVisible(false);
    bars_->stop();
    spinner_->setVisible(true);
    spinner_->startAnimation();
    position();
}

void IndicatorController::hide()
{
    bars_->stop();
    spinner_->stopAnimation();
    panel_->hide();
}

std::optional<QRect> IndicatorController::areaFor(const QList<ScreenArea>& screens,
    std::optional<QRect> focusedWindow, std::optional<QPoint> pointer)
{
    const ScreenArea* best = nullptr;
    qint64 bestOverlap = 0;
    for (const ScreenArea& screen : screens) {
        const QRect overlap = focusedWindow ? screen.geometry.intersected(*focusedWindow) : QRect();
        // The product is taken in 64 bits so that large overlaps can't overflow an int.
        const qint64 area = qint64(overlap.width()) * overlap.height();
        // Strictly greater, so a tie keeps the earlier screen. For example, a window with 200×200
        // on one screen and 100×200 on the next goes to the first.
        if (area > bestOverlap) {
            best = &screen;
            bestOverlap = area;
        }
    }
    for (const ScreenArea& screen : screens) {
        // Only when no screen overlaps the focused window, or there is none, does the first screen
        // holding the pointer win.
        if (!best && pointer && screen.geometry.contains(*pointer))
            best = &screen;
    }
    if (!best && !screens.isEmpty())
        best = &screens.front();
    // An empty screen list gives no area.
    return best ? std::optional<QRect>(best->available) : std::nullopt;
}

void IndicatorController::position()
{
    QList<ScreenArea> screens;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* screen : QGuiApplication::screens()) {
        const ScreenArea area { screen->geometry(), screen->availableGeometry() };
        // Putting the primary screen first makes it the fallback and the winner of ties.
        screen == primary ? screens.prepend(area) : screens.append(area);
    }
    // Centred on the available area, bottom edge 96 above its bottom (Qt's y grows downward).
    if (const auto area = areaFor(screens, windowFocus_.focusedWindowFrame(), windowFocus_.pointerPosition())) {
        // For example, an available area at 0,0 sized 1920×1050 gives x = 960−48 = 912 and y =
        // 1050−96−40 = 914.
        panel_->move(area->x() + area->width() / 2 - size_.width() / 2,
            area->y() + area->height() - 96 - size_.height());
    }
    panel_->show();
    panel_->raise();
}
