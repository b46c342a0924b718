/*
 * Loads one QTranslator per catalogue name, installs it on the application and owns it until
 * destruction, when it is removed again.
 */
#include "CHostTranslations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

CHostTranslations::CHostTranslations(const QString &folder)
    : m_folder(folder)
{
}

CHostTranslations::~CHostTranslations()
{
    for (const std::unique_ptr<QTranslator> &translator : m_translators)
        QCoreApplication::removeTranslator(translator.get());
}

QStringList CHostTranslations::install(const QLocale &locale)
{
    QStringList installed;
    for (const QString &name : {QStringLiteral("BIWidget"), QStringLiteral("bihost")}) {
        auto translator = std::make_unique<QTranslator>();
        // A catalogue that does not load is skipped, and its translator dies with this pass.
        if (!translator->load(locale, name, QStringLiteral("_"), m_folder))
            continue;
        installed << name;
        QCoreApplication::installTranslator(translator.get());
        // Moving the pointer leaves the translator at the address the application holds.
        m_translators.push_back(std::move(translator));
    }
    return installed;
}
