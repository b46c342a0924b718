#ifndef CPAINTWATCH_H
#define CPAINTWATCH_H

#include <QObject>

// Watches the widget it is installed on for its first paint event;
// painted() turns true once the event loop has come back from it, so that
// the paint itself has run.
class CPaintWatch : public QObject
{
public:
    bool painted() const { return m_seen && !m_inPaint; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_seen = false;
    bool m_inPaint = false;
};

#endif
