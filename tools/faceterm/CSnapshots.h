#ifndef CSNAPSHOTS_H
#define CSNAPSHOTS_H

#include <QString>

#include <opencv2/core.hpp>

// Pictures of refused attempts, for an administrator to look into, in one
// folder (face/snapshots_dir, data/snapshots/ of the product home by default)
// and at most limit of them: after each new one the oldest go. A file is
// named after the time and the request only, never after a user or anything
// typed.
class CSnapshots
{
public:
    CSnapshots(const QString &folder, int limit);

    bool isEnabled() const { return m_limit > 0; }
    // False, with error set, when the picture could not be written.
    bool save(qint64 request, const cv::Mat &frame, QString &error);

private:
    void prune();

    const QString m_folder;
    const int m_limit;
};

#endif
