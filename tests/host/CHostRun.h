#ifndef CHOSTRUN_H
#define CHOSTRUN_H

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVector>

#include <memory>

class QProcess;

// One run of bihost as a child process, in a product home of its own: the
// source home's etc/ and resource/ copied into a temporary folder.
class CHostRun
{
public:
    CHostRun();

    // False when the product home could not be made; see homeError().
    bool isReady() const;
    QString homeError() const;
    QString home() const;
    QString path(const QString &relative) const;

    // Writes text as a file under the product home and gives its path.
    QString writeFile(const QString &relative, const QByteArray &text);

    // Sets key ("section/name") in the product home's settings.
    bool setSetting(const QString &key, const QVariant &value);

    // Runs bihost with arguments and the given standard input; false when it
    // did not start or did not end in time.
    bool run(const QStringList &arguments, const QByteArray &input = QByteArray());

    // Runs the store's administration tool in this product home; true when
    // it succeeds. Its messages go to the test's output.
    bool permctl(const QStringList &arguments, const QByteArray &input = QByteArray());
    // A store with one group that may log in and user as its one member.
    bool makeStore(const QString &user, const QByteArray &password, int groupId);

    int exitCode() const;
    QByteArray standardOutput() const;
    QByteArray standardError() const;
    // One object per line of standard output that parses as JSON.
    QVector<QJsonObject> events() const;
    // The events with "event" equal to name.
    QVector<QJsonObject> events(const QString &name) const;
    // Every file under the product home's log folder, joined.
    QByteArray logFiles() const;

    QProcessEnvironment &environment();

    static QString bihost();
    static QString permctlProgram();
    static QString pluginDir();

private:
    // With BI_TEST_TRANSPORT=daemon every run's calls go through a permission
    // daemon of this home, started for the run (so that it reads the
    // settings as they are then, as a new host process does), with the
    // station and terminal roles for the test's own group. Null when none
    // is wanted; started is false when it would not start.
    std::unique_ptr<QProcess> startDaemon(bool &started);

    QTemporaryDir m_home;
    QString m_homeError;
    QProcessEnvironment m_environment;
    int m_exitCode = -1;
    QByteArray m_stdout;
    QByteArray m_stderr;
};

#endif
