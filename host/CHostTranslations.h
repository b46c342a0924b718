#ifndef CHOSTTRANSLATIONS_H
#define CHOSTTRANSLATIONS_H

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QLocale;
class QTranslator;

// The translations a host installs for one language: the panel's
// (BIWidget_<lang>.qm, context "CBIWidget") and bihost's own
// (bihost_<lang>.qm), both from the product's translations folder. A language
// without a file keeps the source texts: Chinese for the panel, English for
// bihost.
class CHostTranslations
{
public:
    explicit CHostTranslations(const QString &folder);
    ~CHostTranslations();

    // Loads the files of locale (for "en_US": *_en_US.qm, else *_en.qm) and
    // installs them on the application; returns the files installed.
    QStringList install(const QLocale &locale);

private:
    QString m_folder;
    std::vector<std::unique_ptr<QTranslator>> m_translators;
};

#endif
