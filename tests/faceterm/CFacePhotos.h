#ifndef CFACEPHOTOS_H
#define CFACEPHOTOS_H

#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

// The photos that Debian ships with dlib's examples, as the build fetched
// them (BI_DLIB_EXAMPLES): five to eleven of each of the "johns".
class CFacePhotos
{
public:
    // The photo files of one person, sorted; empty when the set is missing.
    static QStringList of(const QString &person);
    static cv::Mat read(const QString &file);
};

#endif
