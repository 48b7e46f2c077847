#pragma once
// kvsim --window: one simulated terminal's screen in a window of its own, redrawn as the host
// paints it, and a box where a person types a barcode that the terminal then scans.
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace kvsim {

class Simulator;

class ScreenWindow : public QWidget
{
public:
    ScreenWindow(Simulator &simulator, int terminal, QWidget *parent = nullptr);

    // Each screen pixel is shown as a square of this side, so a 128 x 64 display can be read too.
    static int scaleFor(int screenWidth);
    // Shows the screen as it is now; a timer does it ten times a second.
    void refresh();
    // Enter in the barcode box: the terminal scans what was typed and the box empties.
    void scanTyped();

    QLabel *screen;
    QLineEdit *barcode;

private:
    Simulator &m_simulator;
    int m_terminal;
    QTimer m_timer;
};

} // namespace kvsim
