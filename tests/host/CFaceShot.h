#ifndef CFACESHOT_H
#define CFACESHOT_H

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QString>

// What a screenshot of bihost's window shows in the panel's face label, by
// the rectangles its screenshot event names, compared with the picture the
// label is to draw: scaled to the label over the window's background.
class CFaceShot
{
public:
    // Scaling filters differ between Qt's paths; the mean stays far below
    // this for the right picture, and far above it for any other face.
    static const double kTolerance;

    // False with why set when the file or the event's rectangles do not fit.
    bool read(const QJsonObject &event, QString *why);
    // Mean absolute difference per channel, 0 to 255.
    double differenceFrom(const QString &picture) const;
    // Whether the window shows one colour only.
    bool isBlank() const;

private:
    QImage m_window;
    QImage m_shown;
    QColor m_background;
};

#endif
