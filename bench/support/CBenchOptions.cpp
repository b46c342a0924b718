/*
 * Collects the known name and value pairs of the command line once, in the constructor; the
 * getters look them up and supply the defaults.
 */
#include "CBenchOptions.h"

CBenchOptions::CBenchOptions(const QStringList &args, const QString &defaultOutPath,
                             const QStringList &numberNames)
    : m_defaultOutPath(defaultOutPath)
{
    const QStringList names = QStringList{QStringLiteral("--out"), QStringLiteral("--pg")} + numberNames;
    // A name at the very end has no value and is ignored. The extra step skips the value, and a
    // repeated name keeps its last value.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (names.contains(args[i])) {
            m_values.insert(args[i], args[i + 1]);
            ++i;
        }
    }
}

QString CBenchOptions::outPath() const
{
    return m_values.value(QStringLiteral("--out"), m_defaultOutPath);
}

QString CBenchOptions::pgConnection() const
{
    return m_values.value(QStringLiteral("--pg"));
}

bool CBenchOptions::isPostgres() const
{
    return !pgConnection().isEmpty();
}

QString CBenchOptions::backend() const
{
    return isPostgres() ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
}

int CBenchOptions::number(const QString &name, int fallback) const
{
    const auto found = m_values.constFind(name);
    // The fallback covers only a missing name; a value that is not a number gives 0.
    return found == m_values.constEnd() ? fallback : found->toInt();
}
