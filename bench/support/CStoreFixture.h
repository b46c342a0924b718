#ifndef CSTOREFIXTURE_H
#define CSTOREFIXTURE_H

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <string>

// A throw-away product home with a permission store made by permctl: one
// user with a random password, in one group that may log in. Settings and
// store live in a temporary folder that is removed with the fixture;
// TQM_PRODUCT_HOME points at it, for this process and the ones it starts.
class CStoreFixture
{
public:
    static constexpr int kGroupId = 1;

    CStoreFixture();
    ~CStoreFixture();
    CStoreFixture(const CStoreFixture &) = delete;
    CStoreFixture &operator=(const CStoreFixture &) = delete;

    // An embedded SQLite store, or a PostgreSQL one when pgConnectionFile
    // names a connection file ([postgres] host, port, user, password,
    // database): then in a database of its own, dropped again by the
    // destructor. False with error set when the store cannot be made.
    bool create(const QString &pgConnectionFile, QString *error);

    // A service profile NAME on the same store, with keys beside the base
    // profile's.
    bool addProfile(const QString &name, const QVariantMap &keys, QString *error);
    // One more user with the same password in the same group.
    bool addUser(const QString &name, QString *error);
    // The failure count that the store keeps for a user; -1 when unreadable.
    int failures(const QString &name, QString *error) const;

    QString home() const;
    QString userName() const;
    const std::string &password() const;
    bool isPostgres() const;
    QString sqliteFile() const;

    // A bare QtSql connection to the store, opened on first use; invalid,
    // with error set, when it cannot be opened.
    QSqlDatabase connection(QString *error) const;
    // The password hash that the store keeps for the user, read with QtSql.
    QByteArray storedHash(QString *error) const;

private:
    bool writeSettings(const QString &pgConnectionFile, QString *error);
    // Runs one statement on the PostgreSQL server's own database.
    bool onServer(const QString &sql, QString *error) const;
    bool permctl(const QStringList &args, const QByteArray &input, QString *error) const;

    QTemporaryDir m_dir;
    QString m_userName;
    std::string m_password;
    QString m_pgConnectionFile;
    QString m_pgDatabase;
};

#endif
