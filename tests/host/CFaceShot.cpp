/*
 * Loads a window screenshot and measures it against a picture file. read() must succeed first: it
 * keeps the whole window, the crop of the face label and one background pixel, and the two checks
 * work on those.
 */
#include "CFaceShot.h"

#include <QPainter>
#include <QRect>

#include <cstdlib>

const double CFaceShot::kTolerance = 6.0;

namespace {

QRect rectOf(const QJsonObject &object)
{
    // A missing key reads as 0, so an event without a face rectangle fails the size check in
    // read().
    return QRect(object.value(QStringLiteral("x")).toInt(), object.value(QStringLiteral("y")).toInt(),
                 object.value(QStringLiteral("width")).toInt(), object.value(QStringLiteral("height")).toInt());
}

} // namespace

bool CFaceShot::read(const QJsonObject &event, QString *why)
{
    m_window = QImage(event.value(QStringLiteral("file")).toString()).convertToFormat(QImage::Format_RGB32);
    if (m_window.isNull()) {
        *why = QStringLiteral("no image in %1").arg(event.value(QStringLiteral("file")).toString());
        return false;
    }
    const QRect panel = rectOf(event.value(QStringLiteral("panel")).toObject());
    const QRect face = rectOf(event.value(QStringLiteral("face")).toObject());
    if (face.width() <= 100 || face.height() <= 100 || !panel.contains(face) || !m_window.rect().contains(face)) {
        *why = QStringLiteral("the face label does not fit in the panel and the window");
        return false;
    }
    // The panel's margin shows the window's background around the label.
    m_background = m_window.pixelColor(panel.topLeft() + QPoint(1, 1));
    m_shown = m_window.copy(face);
    return true;
}

double CFaceShot::differenceFrom(const QString &picture) const
{
    const QImage face = QImage(picture).scaled(m_shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage expected(m_shown.size(), QImage::Format_RGB32);
    expected.fill(m_background);
    // The temporary painter ends with this statement, so the drawing is finished before the pixels
    // are read. Where the picture is transparent, the background fill stays visible.
    QPainter(&expected).drawImage(0, 0, face);
    qint64 sum = 0;
    for (int y = 0; y < m_shown.height(); ++y) {
        for (int x = 0; x < m_shown.width(); ++x) {
            const QRgb p = m_shown.pixel(x, y);
            const QRgb q = expected.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    // Divides by three channels per pixel: a label off by 18 in red alone scores 6.0, the same as
    // one off by 6 in every channel.
    return static_cast<double>(sum) / (3.0 * m_shown.width() * m_shown.height());
}

bool CFaceShot::isBlank() const
{
    const QRgb first = m_window.pixel(0, 0);
    for (int y = 0; y < m_window.height(); ++y) {
        for (int x = 0; x < m_window.width(); ++x) {
            if (m_window.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}
