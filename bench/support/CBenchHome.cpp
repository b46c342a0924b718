/*
 * Builds paths from the folder of the running executable, so the working directory does not
 * matter. Program paths are put together without a look at the disk, while plugin paths come from
 * a search in library(), which gives an empty string when nothing matches.
 */
#include "CBenchHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

QString CBenchHome::program(const QString &name)
{
#if defined(_WIN32)
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name + QStringLiteral(".exe");
#else
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
#endif
}

QString CBenchHome::panelPlugin()
{
    return library(QCoreApplication::applicationDirPath() + QStringLiteral("/../plugins"),
                   QStringLiteral("BIWidget"));
}

QString CBenchHome::trivialPlugin()
{
    return library(QCoreApplication::applicationDirPath() + QStringLiteral("/../bench/plugins"),
                   QStringLiteral("BenchTrivialWidget"));
}

QString CBenchHome::picturePlugin()
{
    return library(QCoreApplication::applicationDirPath() + QStringLiteral("/../bench/plugins"),
                   QStringLiteral("BenchPictureWidget"));
}

QString CBenchHome::library(const QString &folder, const QString &baseName)
{
    const QDir dir(folder);
    // Sorting by name makes the pick repeatable. Matching a part of the name allows for platform
    // prefixes and suffixes, as in libBIWidget.so.
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        const QString path = dir.absoluteFilePath(name);
        if (name.contains(baseName) && QLibrary::isLibrary(path))
            return QDir::cleanPath(path);
    }
    return QString();
}
