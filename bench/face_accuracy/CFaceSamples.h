#ifndef CFACESAMPLES_H
#define CFACESAMPLES_H

#include <QString>
#include <QStringList>
#include <QVector>

// The labelled photos of dlib's examples: johns/<person>/*.jpg (five people,
// eleven photos each) and faces/*.jpg, photos of other people, the impostors.
class CFaceSamples
{
public:
    struct SPerson
    {
        QString name;
        QStringList photos;
    };

    // False with error when the folder lacks the photos.
    bool load(const QString &folder, QString &error);

    const QVector<SPerson> &people() const { return m_people; }
    const QStringList &impostorPhotos() const { return m_impostors; }

private:
    QVector<SPerson> m_people;
    QStringList m_impostors;
};

#endif
