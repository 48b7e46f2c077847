/*
 * Shows one simulated terminal's screen and lets the user scan into it. A 100 ms timer copies the
 * screen image from the simulator into a label, scaled up by a whole factor. A line edit sends a
 * typed barcode as a scan when Enter is pressed.
 */
#include "ScreenWindow.h"

#include "Simulator.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QVBoxLayout>

namespace kvsim {

namespace {
constexpr int kRefreshMs = 100;
constexpr int kSmallestShownWidth = 480;
} // namespace

ScreenWindow::ScreenWindow(Simulator &simulator, int terminal, QWidget *parent)
    : QWidget(parent), m_simulator(simulator), m_terminal(terminal)
{
    setObjectName(QStringLiteral("kvsimWindow"));
    screen = new QLabel(this);
    screen->setObjectName(QStringLiteral("screen"));
    barcode = new QLineEdit(this);
    barcode->setObjectName(QStringLiteral("barcode"));
    barcode->setPlaceholderText(QStringLiteral("Barcode, then Enter"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(screen);
    layout->addWidget(barcode);
    connect(barcode, &QLineEdit::returnPressed, this, &ScreenWindow::scanTyped);
    connect(&m_timer, &QTimer::timeout, this, &ScreenWindow::refresh);
    m_timer.start(kRefreshMs);
    // Refreshing once now shows the screen without waiting for the first timer tick.
    refresh();
}

int ScreenWindow::scaleFor(int screenWidth)
{
    int scale = 1;
    // Picks the smallest whole factor reaching 480 pixels: a 128-wide screen gets 4 (512), and a
    // screen 480 or wider stays at 1.
    while (screenWidth * scale < kSmallestShownWidth)
        ++scale;
    return scale;
}

void ScreenWindow::refresh()
{
    const QImage image = m_simulator.screen(m_terminal);
    // A null image leaves the previous pixmap in place.
    if (image.isNull())
        return;
    const int scale = scaleFor(image.width());
    screen->setPixmap(
        QPixmap::fromImage(image.scaled(image.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
}

void ScreenWindow::scanTyped()
{
    const QString code = barcode->text().trimmed();
    if (code.isEmpty())
        return;
    m_simulator.scan(m_terminal, code.toStdString());
    barcode->clear();
}

} // namespace kvsim
