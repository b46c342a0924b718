#include "CSnapshots.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <opencv2/imgcodecs.hpp>

#include <vector>

namespace {

const char kPrefix[] = "refused-";

} // namespace

CSnapshots::CSnapshots(const QString &folder, int limit)
    : m_folder(folder)
    , m_limit(limit)
{
}

bool CSnapshots::save(qint64 request, const cv::Mat &frame, QString &error)
{
    if (!isEnabled() || frame.empty())
        return true;
    if (!QDir().mkpath(m_folder)) {
        error = QStringLiteral("cannot make the snapshot folder %1").arg(m_folder);
        return false;
    }
    std::vector<unsigned char> jpeg;
    if (!cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85})) {
        error = QStringLiteral("cannot encode the snapshot of request %1").arg(request);
        return false;
    }
    // The UTC time sorts the names by age; the request keeps two of one
    // millisecond apart.
    const QString name = QStringLiteral("%1%2-request-%3.jpg")
                             .arg(QLatin1String(kPrefix),
                                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz")))
                             .arg(request);
    QSaveFile file(QDir(m_folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char *>(jpeg.data()), qint64(jpeg.size())) != qint64(jpeg.size())
        || !file.commit()) {
        error = QStringLiteral("cannot write the snapshot %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    prune();
    return true;
}

// Another terminal on the same home may prune at the same time: a file
// already gone is no fault, and the count ends within the limit either way.
void CSnapshots::prune()
{
    const QDir dir(m_folder);
    const QStringList names =
        dir.entryList({QLatin1String(kPrefix) + QLatin1Char('*') + QStringLiteral(".jpg")}, QDir::Files, QDir::Name);
    for (int i = 0; i < names.size() - m_limit; ++i)
        QFile::remove(dir.filePath(names.at(i)));
}
