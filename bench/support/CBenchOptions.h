#ifndef CBENCHOPTIONS_H
#define CBENCHOPTIONS_H

#include <QHash>
#include <QString>
#include <QStringList>

// The command line that the benchmark programs share: --out FILE for the
// figure file, --pg CONNECTION_FILE for a PostgreSQL store instead of
// SQLite, and the numbers a program names, such as --runs N. Any other
// argument is passed over, so that --benchmark_... options reach Google
// Benchmark untouched.
class CBenchOptions
{
public:
    CBenchOptions(const QStringList &args, const QString &defaultOutPath,
                  const QStringList &numberNames = QStringList());

    QString outPath() const;
    QString pgConnection() const;
    bool isPostgres() const;
    // The store as the figure names spell it: "PostgreSQL" or "SQLite".
    QString backend() const;
    // The value of one of the named numbers; fallback when not given.
    int number(const QString &name, int fallback) const;

private:
    QHash<QString, QString> m_values;
    QString m_defaultOutPath;
};

#endif
