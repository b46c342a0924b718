/*
 * Builds a disposable product home with a permission store and offers direct SQL reads on it.
 * create() has to run first: it picks the names and the password, makes a PostgreSQL database when
 * a connection file is given, writes settings.ini, copies the resources, sets TQM_PRODUCT_HOME and
 * then lets permctl fill the store. Later calls build on that state: addProfile() extends the same
 * settings file, addUser() goes through permctl again, and failures() and storedHash() read the
 * users table over one shared named connection.
 */
#include "CStoreFixture.h"

#include "CBenchHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Qt keeps connections by name. The first leads to the store itself, the second to the database
// named in the connection file, from which databases are created and dropped.
const char kConnection[] = "bench_fixture";
const char kServerConnection[] = "bench_fixture_server";

// Two hex digits per byte, so randomHex(4) gives 8 characters. bounded(256) excludes its upper end
// and yields 0 to 255.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    for (char &byte : raw)
        byte = static_cast<char>(random->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

// The panel's face pictures, so that a run-mode panel shows what it would.
bool copyResources(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // mid() cuts the source folder off the front: with from as /b/resource, the file
        // /b/resource/face/a.png lands in to + /face/a.png.
        const QString target = to + source.mid(from.size());
        // QFile::copy() neither makes folders nor overwrites a file, so the folder comes first,
        // and an existing target ends the copy with false.
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

// database empty: the one that the connection file names.
void setServer(QSqlDatabase &db, const QString &connectionFile, const QString &database)
{
    const QSettings pg(connectionFile, QSettings::IniFormat);
    db.setHostName(pg.value(QStringLiteral("postgres/host")).toString());
    db.setPort(pg.value(QStringLiteral("postgres/port")).toInt());
    db.setUserName(pg.value(QStringLiteral("postgres/user")).toString());
    db.setPassword(pg.value(QStringLiteral("postgres/password")).toString());
    db.setDatabaseName(database.isEmpty() ? pg.value(QStringLiteral("postgres/database")).toString()
                                          : database);
}

} // namespace

CStoreFixture::CStoreFixture() = default;

CStoreFixture::~CStoreFixture()
{
    // The store's connection goes before the drop, the server connection after it, because
    // onServer() still uses that one. Queries and QSqlDatabase copies held by callers must be gone
    // by now, as removeDatabase() expects a connection without users. m_dir deletes the folder
    // after this body, when the SQLite connection is closed.
    QSqlDatabase::removeDatabase(QLatin1String(kConnection));
    QString error;
    // The name is set only once CREATE DATABASE has succeeded, so a create() that failed earlier
    // leaves nothing to drop. FORCE ends sessions that are still connected.
    if (!m_pgDatabase.isEmpty())
        onServer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase), &error);
    QSqlDatabase::removeDatabase(QLatin1String(kServerConnection));
}

bool CStoreFixture::create(const QString &pgConnectionFile, QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    m_userName = QStringLiteral("bench_") + randomHex(4);
    // 20 characters: a one-time password's length (32) would be looked up
    // as one before it is verified, where a person's password is not.
    m_password = randomHex(10).toStdString();
    m_pgConnectionFile = pgConnectionFile;
    if (isPostgres()) {
        // The name is bench_ plus 12 lowercase hex digits, which PostgreSQL takes as an identifier
        // without quotes. It goes into the SQL text because a database name cannot be a bound
        // value.
        const QString database = QStringLiteral("bench_") + randomHex(6);
        if (!onServer(QStringLiteral("CREATE DATABASE %1").arg(database), error))
            return false;
        m_pgDatabase = database;
    }
    // Writes m_pgDatabase as pg_database, so the database has to be made and named before this
    // step.
    if (!writeSettings(pgConnectionFile, error))
        return false;
    const QString resources = QCoreApplication::applicationDirPath() + QStringLiteral("/../resource");
    if (!copyResources(QDir::cleanPath(resources), home() + QStringLiteral("/resource"))) {
        *error = QStringLiteral("cannot copy the resources");
        return false;
    }
    // Child processes inherit the environment, so this stands before the first permctl call.
    qputenv("TQM_PRODUCT_HOME", QFile::encodeName(home()));

    // The order matters: the store, then the group, then the user who joins that group. The chain
    // stops at the first failure and leaves its message in error.
    return permctl({QStringLiteral("init")}, QByteArray(), error)
        && permctl({QStringLiteral("add-group"), QString::number(kGroupId), QStringLiteral("bench"),
                    QStringLiteral("--permissions"), QStringLiteral("login")},
                   QByteArray(), error)
        && addUser(m_userName, error);
}

bool CStoreFixture::addProfile(const QString &name, const QVariantMap &keys, QString *error)
{
    QSettings settings(home() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("perm_mng"));
    // The base profile's keys go in first and the caller's second, so a key in both takes the
    // caller's value: lockout_failures is 0 in the base and becomes 3 if keys holds 3. They are
    // collected before the new group is opened because beginGroup() nests inside the current
    // group.
    QVariantMap all;
    for (const QString &key : settings.childKeys())
        all.insert(key, settings.value(key));
    settings.endGroup();
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        all.insert(it.key(), it.value());
    settings.beginGroup(QStringLiteral("perm_mng.") + name);
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
    // sync() writes the file now, so that status() covers the write and programs started next read
    // the new profile.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        *error = QStringLiteral("cannot write the settings");
        return false;
    }
    return true;
}

bool CStoreFixture::addUser(const QString &name, QString *error)
{
    // The password goes through standard input, which keeps it off the command line. The join
    // needs the group that create() adds.
    return permctl({QStringLiteral("add-user"), name, QStringLiteral("--password-stdin")},
                   QByteArray::fromStdString(m_password) + '\n', error)
        && permctl({QStringLiteral("join"), name, QString::number(kGroupId)}, QByteArray(), error);
}

int CStoreFixture::failures(const QString &name, QString *error) const
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return -1;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT failures FROM users WHERE login_name = ?"));
    query.addBindValue(name);
    // next() is false when no user has this name, so a missing row gives -1 just as a failed query
    // does.
    if (!query.exec() || !query.next()) {
        *error = QStringLiteral("no failure count: %1").arg(query.lastError().text());
        return -1;
    }
    return query.value(0).toInt();
}

QString CStoreFixture::home() const
{
    return m_dir.path();
}

QString CStoreFixture::userName() const
{
    return m_userName;
}

const std::string &CStoreFixture::password() const
{
    return m_password;
}

bool CStoreFixture::isPostgres() const
{
    // Follows the file name that create() stores, so the answer is false until then.
    return !m_pgConnectionFile.isEmpty();
}

QString CStoreFixture::sqliteFile() const
{
    return home() + QStringLiteral("/data/perm_mng.db");
}

bool CStoreFixture::writeSettings(const QString &pgConnectionFile, QString *error)
{
    if (!QDir().mkpath(home() + QStringLiteral("/etc")) || !QDir().mkpath(home() + QStringLiteral("/data"))) {
        *error = QStringLiteral("cannot lay out the product home");
        return false;
    }
    QSettings settings(home() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("gui/style"), QStringLiteral("light"));
    settings.setValue(QStringLiteral("log/enabled"), true);
    settings.setValue(QStringLiteral("station/name"), QStringLiteral("bench-station"));
    settings.beginGroup(QStringLiteral("perm_mng"));
    // Wrong-password rounds must keep verifying, not meet a locked user.
    settings.setValue(QStringLiteral("lockout_failures"), 0);
    if (!pgConnectionFile.isEmpty()) {
        const QSettings pg(pgConnectionFile, QSettings::IniFormat);
        // QSettings reads a file that does not exist as empty, so this check catches a wrong path
        // too.
        if (!pg.contains(QStringLiteral("postgres/host"))) {
            *error = QStringLiteral("%1: no [postgres] connection").arg(pgConnectionFile);
            return false;
        }
        settings.setValue(QStringLiteral("pg_host"), pg.value(QStringLiteral("postgres/host")));
        settings.setValue(QStringLiteral("pg_port"), pg.value(QStringLiteral("postgres/port")));
        settings.setValue(QStringLiteral("pg_user"), pg.value(QStringLiteral("postgres/user")));
        settings.setValue(QStringLiteral("pg_password"), pg.value(QStringLiteral("postgres/password")));
        // The fixture's own database, not the one in the connection file, which serves only
        // onServer().
        settings.setValue(QStringLiteral("pg_database"), m_pgDatabase);
    }
    settings.endGroup();
    // Forces the write here, so that a failure shows in status() and permctl finds the file
    // complete.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        *error = QStringLiteral("cannot write the settings");
        return false;
    }
    // The file may hold the database password.
    QFile::setPermissions(settings.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

bool CStoreFixture::permctl(const QStringList &args, const QByteArray &input, QString *error) const
{
    QProcess process;
    process.start(CBenchHome::program(QStringLiteral("permctl")), args);
    if (!process.waitForStarted()) {
        *error = QStringLiteral("permctl: %1").arg(process.errorString());
        return false;
    }
    process.write(input);
    // Marks the end of input, so that a program reading standard input to its end does not wait
    // forever.
    process.closeWriteChannel();
    // Waits at most 60000 ms, which is one minute. A timeout, a crash and a non-zero exit code all
    // count as failure. The message takes the first argument as the subcommand's name, so args
    // must not be empty.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = QStringLiteral("permctl %1: %2")
                     .arg(args.first(), QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

QSqlDatabase CStoreFixture::connection(QString *error) const
{
    // addDatabase() under a name in use would replace that connection, so an existing one is
    // looked up instead. database() also tries to open it, which the isOpen() test below picks up.
    QSqlDatabase db = QSqlDatabase::contains(QLatin1String(kConnection))
        ? QSqlDatabase::database(QLatin1String(kConnection))
        : QSqlDatabase::addDatabase(isPostgres() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                    QLatin1String(kConnection));
    if (db.isOpen())
        return db;
    if (isPostgres()) {
        setServer(db, m_pgConnectionFile, m_pgDatabase);
    } else {
        db.setDatabaseName(sqliteFile());
    }
    if (!db.open()) {
        *error = db.lastError().text();
        // A default QSqlDatabase is not open, which is what failures() and storedHash() test for.
        return QSqlDatabase();
    }
    return db;
}

bool CStoreFixture::onServer(const QString &sql, QString *error) const
{
    QSqlDatabase db = QSqlDatabase::contains(QLatin1String(kServerConnection))
        ? QSqlDatabase::database(QLatin1String(kServerConnection))
        : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QLatin1String(kServerConnection));
    if (!db.isOpen()) {
        // The empty name selects the connection file's database. The session must be in another
        // database than the fixture's, because PostgreSQL cannot drop the one a session is
        // connected to.
        setServer(db, m_pgConnectionFile, QString());
        if (!db.open()) {
            *error = db.lastError().text();
            return false;
        }
    }
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

QByteArray CStoreFixture::storedHash(QString *error) const
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return QByteArray();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT password_hash FROM users WHERE login_name = ?"));
    query.addBindValue(m_userName);
    // A missing user row ends here as well as a failed query; both give an empty array.
    if (!query.exec() || !query.next()) {
        *error = QStringLiteral("no stored hash: %1").arg(query.lastError().text());
        return QByteArray();
    }
    return query.value(0).toByteArray();
}
