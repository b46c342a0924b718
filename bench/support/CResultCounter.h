#ifndef CRESULTCOUNTER_H
#define CRESULTCOUNTER_H

#include <QObject>

// Stands for the host's receiver of the panel's result signal: it runs
// inside the tick that emits, as a host's direct connection would.
class CResultCounter : public QObject
{
    Q_OBJECT

public:
    int total() const;

public slots:
    void count();

private:
    int m_total = 0;
};

#endif
