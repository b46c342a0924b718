#ifndef TQM_SERVICE_CSTOREGENERATION_H
#define TQM_SERVICE_CSTOREGENERATION_H

#include "CPermProfile.h"

#include <QString>

namespace tqm_service {

// The newest timeline of a PostgreSQL system (a primary and its standbys
// share the system identifier; a promotion raises the timeline) that any
// program of this station has seen. It lives in a small file of the
// station's data folder for each system ("pg-generation.SYSTEM"), readable
// by every account of the station, and is read only when it is a file the
// station may trust. A new file replaces it, so that whichever program saw
// a newer timeline can write it.
class CStoreGeneration
{
public:
    // system: the server's system identifier, digits only.
    explicit CStoreGeneration(const QString &system);

    // Reads the file; none yet is no error (nothing seen: timeline 0).
    bool read(QString &error);
    bool write(qint64 timeline, QString &error);
    qint64 timeline() const { return m_timeline; }

private:
    QString m_file;
    qint64 m_timeline = 0;
};

} // namespace tqm_service

#endif
