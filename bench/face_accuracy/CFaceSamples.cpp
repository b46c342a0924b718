/*
 * Walks the two photo folders into a list of people with their photo paths and a flat list of
 * impostor paths, sorted by name so that the order does not depend on the file system.
 */
#include "CFaceSamples.h"

#include <QDir>

bool CFaceSamples::load(const QString &folder, QString &error)
{
    const QDir johns(folder + QStringLiteral("/johns"));
    for (const QString &name : johns.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir dir(johns.filePath(name));
        SPerson person;
        person.name = name;
        for (const QString &file : dir.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
            person.photos << dir.filePath(file);
        m_people << person;
    }
    const QDir faces(folder + QStringLiteral("/faces"));
    for (const QString &file : faces.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        m_impostors << faces.filePath(file);
    // A missing folder simply lists as empty and is caught here. Two people are the least that
    // give pairs across different persons.
    if (m_people.size() < 2 || m_impostors.isEmpty()) {
        error = QStringLiteral("no johns/ and faces/ photos in %1 (tools/fetch-face-models.sh --examples DIR "
                               "installs them)")
                    .arg(folder);
        return false;
    }
    return true;
}
