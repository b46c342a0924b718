/*
 * Moves old audit rows out of the store into a file of hash-chained JSON lines, and checks such a
 * file. archive() writes header, rows and end line through chained(), which passes the digest of
 * one line on to the next; it names the file on disk before it deletes the rows, and does the
 * reading, deleting and recording in one transaction. verify() walks the file with unchain(), the
 * inverse of chained(), and needs no store. The two helpers must agree on the exact bytes of a
 * line, so a change to one needs the same change in the other.
 */
#include "CAuditArchive.h"

#include "CAuditTrail.h"
#include "CPermStore.h"
#include "pub_utility_api/COwnerOnlyFiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlQuery>
#include <QVariant>

namespace tqm_service {

using tqm_public::COwnerOnlyFiles;

const char *const CAuditArchive::kFormat = "biwidget-audit-archive";

namespace {

const int kVersion = 1;
const QByteArray kDigestField = QByteArrayLiteral(",\"digest\":\"");
const int kDigestHex = 64;

// The line of object with prev, ending in its digest; digest is set to it.
// prev is a copy: callers pass the digest they chain from as both.
QByteArray chained(QJsonObject object, const QByteArray prev, QByteArray &digest)
{
    // prev goes in before the line is hashed, so the digest covers the link to the line before as
    // well as the content.
    object.insert(QStringLiteral("prev"), QString::fromLatin1(prev));
    QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    digest = QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex();
    line.chop(1); // the closing brace, written after the digest
    // The digest is added as text because QJsonObject keeps its keys sorted and would not place it
    // last, where unchain() looks for it.
    return line + kDigestField + digest + "\"}\n";
}

// The object of a line and its digest checked; an empty error when it holds.
QString unchain(QByteArray line, const QByteArray prev, QJsonObject &object, QByteArray &digest)
{
    if (line.endsWith('\n'))
        line.chop(1);
    // The tail has a fixed length: 11 bytes of field name, 64 of digest and 2 for the closing
    // quote and brace. In a line of 300 bytes the field starts at 223, the digest at 234, and the
    // last two bytes are at 298 and 299. A line too short for this gives at <= 0 and is refused.
    const int at = line.size() - kDigestField.size() - kDigestHex - 2;
    if (at <= 0 || line.mid(at, kDigestField.size()) != kDigestField || !line.endsWith("\"}"))
        return QStringLiteral("no digest at the end of the line");
    digest = line.mid(at + kDigestField.size(), kDigestHex);
    // Puts back the brace that chained() cut off, which gives exactly the bytes that were hashed.
    const QByteArray body = line.left(at) + '}';
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() != digest)
        return QStringLiteral("the line does not match its digest (changed)");
    // Parsed only once the digest holds, so a damaged line is reported as changed and not as bad
    // JSON.
    QJsonParseError parsed;
    object = QJsonDocument::fromJson(body, &parsed).object();
    if (parsed.error != QJsonParseError::NoError)
        return QStringLiteral("not JSON");
    // For the first line prev is empty, as archive() starts the chain with an empty digest.
    if (object.value(QStringLiteral("prev")).toString().toLatin1() != prev)
        return QStringLiteral("the chain breaks here (a line before it was removed, added or moved)");
    return QString();
}

// Reads the columns by position: the order must match the SELECT in archive(). User name and note
// are raw bytes that JSON text cannot carry as they are, hence the base64. A NULL user id or login
// name becomes a JSON null, so it stays distinct from 0 or an empty name.
QJsonObject rowObject(const QSqlQuery &q)
{
    return QJsonObject{
        {QStringLiteral("kind"), QStringLiteral("row")},
        {QStringLiteral("id"), q.value(0).toLongLong()},
        {QStringLiteral("atMs"), q.value(1).toLongLong()},
        {QStringLiteral("station"), q.value(2).toString()},
        {QStringLiteral("userName"), QString::fromLatin1(q.value(3).toByteArray().toBase64())},
        {QStringLiteral("nameLength"), q.value(4).toInt()},
        {QStringLiteral("action"), q.value(5).toString()},
        {QStringLiteral("code"), q.value(6).toInt()},
        {QStringLiteral("note"), QString::fromLatin1(q.value(7).toByteArray().toBase64())},
        {QStringLiteral("actor"), q.value(8).toString()},
        {QStringLiteral("userId"), q.value(9).isNull() ? QJsonValue() : QJsonValue(q.value(9).toLongLong())},
        {QStringLiteral("loginName"), q.value(10).isNull() ? QJsonValue() : QJsonValue(q.value(10).toString())},
    };
}

} // namespace

CAuditArchive::CAuditArchive(CPermStore &store, const QString &actor)
    : m_store(store)
    , m_actor(actor)
{
}

bool CAuditArchive::archive(qint64 beforeMs, const QString &path, SResult &result)
{
    result = SResult();
    const QFileInfo target(path);
    // exists() follows a link and is false for one whose target is gone, so links are tested
    // separately.
    if (target.exists() || target.isSymLink()) {
        result.error = QStringLiteral("%1 exists already: an archive is written to a new file").arg(path);
        return false;
    }
    QSaveFile file(path);
    // Without the fallback, open() fails when no temporary file can be made beside the target,
    // instead of writing straight to the final name, where a partial archive could be left.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Owner-only before a byte is in it: QSaveFile's own permissions are
    // the read-only flag on Windows, not the DACL.
    if (!COwnerOnlyFiles::restrictOpenFile(file.handle())) {
        file.cancelWriting();
        result.error = QStringLiteral("%1: cannot be made readable by its owner alone").arg(path);
        return false;
    }
    bool written = true;
    // After the first failed write the later ones are skipped and written stays false, so one test
    // before the commit covers every line.
    const auto write = [&](const QByteArray &line) { written = written && file.write(line) == line.size(); };
    QByteArray digest;
    write(chained({{QStringLiteral("kind"), QStringLiteral("header")},
                   {QStringLiteral("format"), QString::fromLatin1(kFormat)},
                   {QStringLiteral("version"), kVersion},
                   {QStringLiteral("beforeMs"), beforeMs},
                   {QStringLiteral("writtenMs"), QDateTime::currentMSecsSinceEpoch()}},
                  QByteArray(), digest));
    qint64 lastId = 0;
    const bool done = m_store.transact([&] {
        if (!m_store.query(QStringLiteral("SELECT id, at_ms, station, user_name, name_length, action, code, note,"
                                          " actor, user_id, login_name FROM audit WHERE at_ms < ? ORDER BY id"),
                           {beforeMs}, [&](QSqlQuery &q) {
                               while (written && q.next()) {
                                   // digest goes in as the previous line's and comes out as this
                                   // line's, which carries the chain from row to row.
                                   write(chained(rowObject(q), digest, digest));
                                   lastId = q.value(0).toLongLong();
                                   ++result.rows;
                               }
                           })) {
            result.error = m_store.lastError();
            return false;
        }
        // Written even when no row was old enough; the file then holds the header and an end line
        // that counts 0 rows.
        write(chained({{QStringLiteral("kind"), QStringLiteral("end")}, {QStringLiteral("rows"), result.rows}},
                      digest, digest));
        // On disk and named before a row goes.
        if (!written || !file.commit()) {
            result.error = QStringLiteral("%1: %2").arg(path, file.errorString());
            return false;
        }
        int removed = 0;
        // The bound on id spares rows that came in after the read with an old time. With rows 5, 7
        // and 9 written, lastId is 9 and a late row 12 stays in the store.
        if (!m_store.run(QStringLiteral("DELETE FROM audit WHERE at_ms < ? AND id <= ?"), {beforeMs, lastId},
                         &removed)) {
            result.error = m_store.lastError();
            return false;
        }
        // Catches a change among the ids already read: if a row 8 turned up between 7 and 9, 4
        // rows would go where 3 were written. Returning false undoes the delete, while the file,
        // already committed, stays at path.
        if (removed != result.rows) {
            result.error = QStringLiteral("the trail changed while it was written out (%1 rows written, %2 to"
                                          " remove): nothing was removed; %3 holds the rows as they were")
                               .arg(result.rows)
                               .arg(removed)
                               .arg(path);
            return false;
        }
        // Added after the delete, so the new row is not among those removed. The note carries the
        // digest of the end line, to be compared later with what verify() reports.
        if (!CAuditTrail(m_store).appendChange(
                m_actor, QStringLiteral("audit-archive"), QByteArray(),
                QStringLiteral("%1 row(s) before %2 to %3, last digest %4")
                    .arg(result.rows)
                    .arg(QDateTime::fromMSecsSinceEpoch(beforeMs, Qt::UTC).toString(Qt::ISODate),
                         target.absoluteFilePath(), QString::fromLatin1(digest))
                    .toUtf8())) {
            result.error = m_store.lastError();
            return false;
        }
        return true;
    });
    // commit() closes the file, so it is still open only when the failure came before the commit;
    // the temporary file is then discarded. After a later failure the file keeps its name, and
    // another attempt needs a different path.
    if (!done && file.isOpen())
        file.cancelWriting();
    if (done)
        result.lastDigest = digest;
    else if (result.error.isEmpty())
        result.error = m_store.lastError();
    return done;
}

// Stops at the first line that does not hold and names it, counting from 1. result.rows then has
// the rows accepted up to there, and lastDigest is set only on success.
bool CAuditArchive::verify(const QString &path, SResult &result)
{
    result = SResult();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray digest;
    qint64 lineNumber = 0;
    bool ended = false;
    const auto failed = [&](const QString &why) {
        result.error = QStringLiteral("%1: line %2: %3").arg(path).arg(lineNumber).arg(why);
        return false;
    };
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        ++lineNumber;
        if (ended)
            return failed(QStringLiteral("a line after the end line"));
        QJsonObject object;
        // digest is both the expected previous digest and the output; this works because unchain()
        // takes prev by value.
        const QString error = unchain(line, digest, object, digest);
        if (!error.isEmpty())
            return failed(error);
        const QString kind = object.value(QStringLiteral("kind")).toString();
        // The header may only be the first line: further down its kind falls through to the
        // unknown ones.
        if (lineNumber == 1) {
            if (kind != QLatin1String("header") || object.value(QStringLiteral("format")).toString() != QLatin1String(kFormat)
                || object.value(QStringLiteral("version")).toInt() != kVersion)
                return failed(QStringLiteral("not the header of an audit archive"));
        } else if (kind == QLatin1String("row")) {
            ++result.rows;
        } else if (kind == QLatin1String("end")) {
            // JSON numbers are read as double, hence the cast before the count is compared.
            if (qint64(object.value(QStringLiteral("rows")).toDouble()) != result.rows)
                return failed(QStringLiteral("the end line counts %1 rows, the file holds %2")
                                  .arg(qint64(object.value(QStringLiteral("rows")).toDouble()))
                                  .arg(result.rows));
            ended = true;
        } else {
            return failed(QStringLiteral("a line of unknown kind"));
        }
    }
    if (!ended) {
        ++lineNumber;
        return failed(QStringLiteral("no end line (the file was cut off)"));
    }
    result.lastDigest = digest;
    return true;
}

} // namespace tqm_service
