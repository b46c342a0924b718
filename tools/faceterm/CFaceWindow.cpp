/*
 * Keeps the latest view and paints all of it from that one copy, so showView() only stores and
 * asks for a repaint. An answer also starts a timer that returns the screen to idle, unless a
 * newer view arrives first. Text and colour are pure functions of the view.
 */
#include "CFaceWindow.h"

#include <QPainter>

using State = SFaceView::State;

namespace {

// The band's share of the window's height.
const double kBandShare = 0.16;

} // namespace

CFaceWindow::CFaceWindow(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("faceterm"));
    // Qt then skips clearing the background, which saves flicker but obliges paintEvent() to fill
    // the whole widget, as its first fillRect does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_answerShown.setSingleShot(true);
    m_answerShown.setInterval(kAnswerMs);
    connect(&m_answerShown, &QTimer::timeout, this, [this] { showView(SFaceView()); });
}

QString CFaceWindow::prompt(const SFaceView &view)
{
    // Has no default label, so that a compiler can warn when a new state lacks its prompt.
    switch (view.state) {
    case State::Idle:
        return QString();
    case State::LookAtCamera:
        return tr("请看向摄像头");
    case State::ComeCloser:
        return tr("请靠近一些");
    case State::TooDark:
        return tr("光线太暗");
    case State::OnePerson:
        return tr("请一人单独面对摄像头");
    case State::Looking:
        return tr("正在识别");
    case State::BlinkNow:
        return tr("请眨眼");
    case State::Recognised:
        return tr("已识别:%1").arg(view.name);
    case State::NotRecognised:
        return tr("未能识别");
    case State::TooBright:
        return tr("光线太亮");
    case State::HoldStill:
        return tr("请保持不动");
    case State::FaceCamera:
        return tr("请正对摄像头");
    case State::Taken:
        return tr("已采集 %1 张").arg(view.kept);
    }
    return QString();
}

QColor CFaceWindow::band(State state)
{
    switch (state) {
    case State::Idle:
        return Qt::black;
    case State::BlinkNow:
        return QColor(20, 90, 220);
    case State::Recognised:
    case State::Taken:
        return QColor(20, 160, 60);
    case State::NotRecognised:
        return QColor(200, 30, 30);
    case State::LookAtCamera:
    case State::ComeCloser:
    case State::TooDark:
    case State::OnePerson:
    case State::Looking:
    case State::TooBright:
    case State::HoldStill:
    case State::FaceCamera:
        break;
    }
    return QColor(230, 150, 20);
}

void CFaceWindow::showView(const SFaceView &view)
{
    // An answer keeps the last picture behind it.
    const QImage picture = m_view.picture;
    m_view = view;
    // Starting a running timer begins its time anew, so a second answer gets its full time too.
    // Any other view stops it; otherwise an old answer's timeout would darken the screen in the
    // middle of the next attempt.
    if (view.state == State::Recognised || view.state == State::NotRecognised) {
        m_view.picture = picture;
        m_answerShown.start();
    } else {
        m_answerShown.stop();
    }
    update();
}

void CFaceWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_view.state == State::Idle)
        return;
    // Cut to whole pixels: a window 480 high gives a band of 76 and leaves 404 for the picture.
    const int bandHeight = int(height() * kBandShare);
    const QRect area(0, 0, width(), height() - bandHeight);
    if (!m_view.picture.isNull()) {
        // Fits the picture without distortion and centres it: 640x480 in an area of 800x404
        // becomes 538x404, starting at x 131.
        const QSize size = m_view.picture.size().scaled(area.size(), Qt::KeepAspectRatio);
        const QRect target(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                           size.width(), size.height());
        painter.drawImage(target, m_view.picture.mirrored(true, false));
        if (!m_view.face.isNull()) {
            const double scale = double(target.width()) / m_view.picture.width();
            const QRect &f = m_view.face;
            // The face is given in the unmirrored picture, so its right edge becomes the left one:
            // in a picture 640 wide, a face at x 100 with width 200 starts at 640 - 100 - 200 =
            // 340, before scaling.
            const QRect box(target.x() + int((m_view.picture.width() - f.x() - f.width()) * scale),
                            target.y() + int(f.y() * scale), int(f.width() * scale), int(f.height() * scale));
            painter.setPen(QPen(band(m_view.state), 4));
            painter.drawRect(box);
        }
    }
    const QRect bandRect(0, height() - bandHeight, width(), bandHeight);
    painter.fillRect(bandRect, band(m_view.state));
    QFont font = painter.font();
    // Half the band's height, but at least 12 pixels, so that a small window keeps a readable
    // prompt.
    font.setPixelSize(qMax(12, bandHeight / 2));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(bandRect, Qt::AlignCenter, prompt(m_view));
}
