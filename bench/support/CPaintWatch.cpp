/*
 * The filter sees the paint before the widget does, so a zero timer, fired back in the event loop,
 * marks its end.
 */
#include "CPaintWatch.h"

#include <QEvent>
#include <QTimer>

bool CPaintWatch::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Paint && !m_seen) {
        m_seen = true;
        m_inPaint = true;
        QTimer::singleShot(0, this, [this] { m_inPaint = false; });
    }
    return false;
}
