#ifndef CSERVICEHOME_H
#define CSERVICEHOME_H

#include <QProcessEnvironment>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>

#include <initializer_list>

class CPgTestServer;
class QSettings;

namespace tqm_service {
class CPermStore;
}

// A product home of its own for a test program: a temporary folder named by
// TQM_PRODUCT_HOME with a settings.ini where the test adds service profiles,
// each on a store of its own (an SQLite file, or a new PostgreSQL database).
class CServiceHome
{
public:
    static const char *const kStation;

    explicit CServiceHome(CPgTestServer &pg);
    ~CServiceHome();

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    void setSetting(const QString &key, const QVariant &value);
    QVariant setting(const QString &key) const;
    // The environment for a program that works in this home, with UTF-8 text.
    QProcessEnvironment processEnvironment() const;
    // Lets other accounts read the settings and pass through to the daemon's
    // socket, and nothing more: the store stays the test's own.
    void openToOtherAccounts();

    // Create: the store is made as permctl init makes it; None: not yet.
    enum class Store { Create, None };

    // backend is "sqlite" or "postgres"; extra keys go into the profile's
    // section. Returns the profile name, empty when no PostgreSQL database
    // could be made.
    QString addProfile(const QString &backend, const QVariantMap &extra = QVariantMap(), Store store = Store::Create);
    // The same on a PostgreSQL server of the test's own.
    QString addProfile(CPgTestServer &server, const QVariantMap &extra = QVariantMap(), Store store = Store::Create);
    QString section(const QString &profile) const;

    // The "backend" column of a data function and one row for each store:
    // "sqlite" and "postgres".
    static void backendRows();

    // Adds a user with a password (empty: none) and memberships, making the
    // store first when it is missing, as permctl init does.
    static bool addUser(tqm_service::CPermStore &store, const QString &login, const QString &display,
                        const std::string &password, std::initializer_list<int> groups = {});

    // Runs one statement on a connection of its own to the profile's store
    // and returns the first column of every row.
    QVariantList query(const QString &profile, const QString &sql, const QVariantList &values = QVariantList());
    QVariant scalar(const QString &profile, const QString &sql, const QVariantList &values = QVariantList());
    // Runs one statement without values as it is (PostgreSQL cannot prepare
    // a schema change); true when it succeeded.
    bool exec(const QString &profile, const QString &sql);
    // Every value of every row of table, as text, one after the other.
    QByteArray dump(const QString &profile, const QString &table);

private:
    static void keepPrivate(QSettings &s);
    // The profile's section with values, extra over them.
    QString writeProfile(const QString &profile, QVariantMap values, const QVariantMap &extra, Store store);
    QVector<QVariantList> rows(const QString &profile, const QString &sql, const QVariantList &values,
                               bool *ok = nullptr);

    QTemporaryDir m_dir;
    CPgTestServer &m_pg;
    int m_profiles = 0;
};

#endif
