/*
 * Lists a person's example photos by name, so that an index picks the same photo on each run, and
 * reads them in three-channel colour.
 */
#include "CFacePhotos.h"

#include <QDir>

#include <opencv2/imgcodecs.hpp>

QStringList CFacePhotos::of(const QString &person)
{
    const QDir dir(QStringLiteral(BI_DLIB_EXAMPLES "/johns/") + person);
    QStringList files;
    for (const QString &name : dir.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

cv::Mat CFacePhotos::read(const QString &file)
{
    return cv::imread(file.toStdString(), cv::IMREAD_COLOR);
}
