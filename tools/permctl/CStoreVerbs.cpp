/*
 * Reports where the store is and how it is set up, and runs its clean-up. The handlers in the
 * table make a CStoreVerbs for one call, on the store CPermCtl already holds; none of the methods
 * opens it. The info and maintenance verbs gather named values into a record and leave the choice
 * between text and JSON to printRecord, while initStore writes one plain line.
 */
#include "CStoreVerbs.h"

#include "CPermStore.h"
#include "CSchemaMigrations.h"
#include "CStoreCleanup.h"
#ifdef PERMCTL_FACE_VERBS
#  include "face_engine/CFaceModels.h"
#  include "face_engine/CFaceSettings.h"
#endif
#include "pub_utility_api/CProductHome.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonValue>
#include <QTextStream>

#ifdef PERMCTL_FACE_VERBS
using tqm_face::CFaceModels;
using tqm_face::CFaceSettings;
#endif
using tqm_public::CProductHome;
using tqm_service::CPermProfile;
using tqm_service::CSchemaMigrations;
using tqm_service::CStoreCleanup;

CStoreVerbs::CStoreVerbs(CPermCtl &ctl)
    : m_ctl(ctl)
    , m_store(ctl.store())
{
}

const std::vector<CPermCtl::SVerb> &CStoreVerbs::verbs()
{
    // A local static is built on the first call, so the copies of kJson do not depend on the order
    // in which statics of different source files are set up.
    static const std::vector<CPermCtl::SVerb> table = {
        {"init", "", "Create the store, or bring its schema up to date.", 0, 0,
         CPermCtl::handler(&CStoreVerbs::initStore), {}, "permctl --profile base init"},
        {"info", "", "Show the product home, the profile, the store and its schema version, and the station.", 0,
         0, CPermCtl::handler(&CStoreVerbs::info), {CPermCtl::kJson}, "permctl info --json"},
        {"maintenance", "",
         "Remove what the store no longer needs, for every station: identification requests answered, cancelled or "
         "expired, expired one-time passwords, and the old log of face changes. The audit trail stays until it is "
         "archived (audit --archive-before).",
         0, 0, CPermCtl::handler(&CStoreVerbs::maintenance), {CPermCtl::kJson}, "permctl maintenance"},
    };
    return table;
}

// Creates and migrates nothing itself: it reports the version and place of the store it was given,
// so that work must be done before the handler runs.
int CStoreVerbs::initStore(QCommandLineParser &)
{
    out() << "store ready, schema version " << m_store.schemaVersion() << ": " << m_store.where() << '\n';
    return 0;
}

// Collects the fields in the order they are shown. A schemaVersion below latestSchemaVersion means
// that init still has migrations to run. An unset refused-password file becomes null rather than
// an empty string, so a JSON reader can tell that none is configured.
int CStoreVerbs::info(QCommandLineParser &p)
{
    const CPermProfile &profile = m_store.profile();
    CPermCtl::Record record = {
        {QStringLiteral("productHome"), QString::fromStdString(CProductHome::rootDir())},
        {QStringLiteral("settings"), QString::fromStdString(CProductHome::settingsFile())},
        {QStringLiteral("profile"), profile.name},
        {QStringLiteral("backend"),
         profile.backend == CPermProfile::Backend::Postgres ? QStringLiteral("postgresql") : QStringLiteral("sqlite")},
        {QStringLiteral("store"), m_store.where()},
        {QStringLiteral("schemaVersion"), m_store.schemaVersion()},
        {QStringLiteral("latestSchemaVersion"), CSchemaMigrations::latestVersion()},
        {QStringLiteral("station"), profile.station},
        {QStringLiteral("passwordMinLength"), profile.passwordMinLength},
        {QStringLiteral("passwordMaxLength"), profile.passwordMaxLength},
        {QStringLiteral("passwordRefusedFile"), profile.passwordRefusedFile.isEmpty()
                                                    ? QJsonValue(QJsonValue::Null)
                                                    : QJsonValue(profile.passwordRefusedFile)},
    };
#ifdef PERMCTL_FACE_VERBS
    // These fields exist only in builds with the face verbs, so a reader of the JSON must accept
    // their absence. Models that are not valid do not fail the verb: the folder is still shown,
    // and exactly one of faceModelTag and faceModelError is null.
    const CFaceModels models = CFaceModels::locate(CFaceSettings::load().modelsDir);
    record.append({QStringLiteral("faceModels"), QString::fromStdString(models.folder())});
    record.append({QStringLiteral("faceModelTag"), models.isValid()
                                                       ? QJsonValue(QString::fromStdString(models.modelTag()))
                                                       : QJsonValue(QJsonValue::Null)});
    record.append({QStringLiteral("faceModelError"), models.isValid()
                                                         ? QJsonValue(QJsonValue::Null)
                                                         : QJsonValue(QString::fromStdString(models.error()))});
#endif
    m_ctl.printRecord(p, record);
    return 0;
}

// Runs without confirm() and change(), so it asks no question and prints counts in place of a
// sentence. A run that finds nothing to remove is a success too, with its counts shown.
int CStoreVerbs::maintenance(QCommandLineParser &p)
{
    CStoreCleanup::SRemoved removed;
    if (!CStoreCleanup(m_store).run(QDateTime::currentSecsSinceEpoch(), removed))
        return m_ctl.storeFailed();
    m_ctl.printRecord(p, {
                             {QStringLiteral("requestsRemoved"), removed.requests},
                             {QStringLiteral("oneTimePasswordsRemoved"), removed.passwords},
                             {QStringLiteral("faceChangesRemoved"), removed.faceChanges},
                         });
    return 0;
}
