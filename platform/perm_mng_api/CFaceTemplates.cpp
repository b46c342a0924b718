/*
 * Stores users' face descriptors and reads them back, for administration and for face terminals. A
 * descriptor goes into a row through pack() and comes out through unpack(), so these two must stay
 * exact inverses. Enrolling and removing each run in one transaction, which also records the face
 * change and the audit line; if a step fails, the whole change fails. The reads open no
 * transaction here and return the store's success, with the rows going to a vector or a callback.
 * The object keeps no state between calls beyond the store reference and the actor's name.
 */
#include "CFaceTemplates.h"

#include "CAuditTrail.h"
#include "CFaceChanges.h"
#include "CPermStore.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <QtEndian>

namespace tqm_service {

CFaceTemplates::CFaceTemplates(CPermStore &store, const QString &actor)
    : m_store(store)
    , m_actor(actor)
{
}

// Writes four little-endian bytes for each float, whatever the byte order of the machine, so
// databases can be shared between hosts. 128 values give 512 bytes. The buffer starts
// uninitialized because the loop fills all of it.
QByteArray CFaceTemplates::pack(const QVector<float> &descriptor)
{
    QByteArray bytes(descriptor.size() * 4, Qt::Uninitialized);
    for (int i = 0; i < descriptor.size(); ++i)
        qToLittleEndian<float>(descriptor[i], bytes.data() + i * 4);
    return bytes;
}

// Takes the number of values from the length of the blob: 512 bytes give 128 values, and a
// remainder under four bytes is dropped (10 bytes give 2 values). The count is not compared with
// kDimensions here; enrol() does that before storing.
QVector<float> CFaceTemplates::unpack(const QByteArray &bytes)
{
    QVector<float> values(bytes.size() / 4);
    for (int i = 0; i < values.size(); ++i)
        values[i] = qFromLittleEndian<float>(bytes.constData() + i * 4);
    return values;
}

// An empty list succeeds at once, without a transaction or an audit line. Otherwise a false return
// from inside the transaction gives up the templates already inserted by this call.
bool CFaceTemplates::enrol(qint64 userId, const QString &loginName, const QVector<SFaceTemplate> &templates,
                           int maxTemplates, qint64 now, bool &limitReached, QString *note, const QString &remark)
{
    limitReached = false;
    if (templates.isEmpty())
        return true;
    const bool postgres = m_store.profile().backend == CPermProfile::Backend::Postgres;
    return m_store.transact([&] {
        // The user's row is locked so that two enrolments at once cannot both
        // pass the limit; SQLite's BEGIN IMMEDIATE already lets one writer in.
        if (postgres
            && !m_store.query(QStringLiteral("SELECT id FROM users WHERE id = ? FOR UPDATE"), {userId},
                              [](QSqlQuery &) {}))
            return false;
        QStringList sources;
        QString model;
        for (const SFaceTemplate &t : templates) {
            if (t.descriptor.size() != kDimensions || t.model.isEmpty())
                return false;
            // Counted anew for each template, so that rows inserted earlier in this loop are
            // included. With maxTemplates 5 and 4 held, the first of two templates passes, the
            // second finds 5 and sets limitReached, and neither is kept.
            int held = 0;
            if (!m_store.query(QStringLiteral("SELECT COUNT(*) FROM face_templates WHERE user_id = ? AND model = ?"),
                               {userId, t.model}, [&](QSqlQuery &q) { held = q.next() ? q.value(0).toInt() : 0; }))
                return false;
            if (held >= maxTemplates) {
                limitReached = true;
                return false;
            }
            // A missing photo is bound as a typed null rather than as an empty blob.
            if (!m_store.run(QStringLiteral("INSERT INTO face_templates (user_id, model, descriptor, quality, source,"
                                            " photo, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                             {userId, t.model, pack(t.descriptor), t.quality, CPermStore::text(t.source),
                              t.photo.isEmpty() ? QVariant(QVariant::ByteArray) : QVariant(t.photo), now}))
                return false;
            sources << t.source;
            model = t.model;
        }
        // The three texts are filled in by a single arg() call, so a login name or file name that
        // itself contains something like %3 is not taken for a placeholder.
        QString line = QStringLiteral("enrolled %1 template(s) for %2, model %3: %4")
                           .arg(templates.size())
                           .arg(loginName, model, sources.join(QStringLiteral(", ")));
        if (!remark.isEmpty())
            line += QStringLiteral("; ") + remark;
        // Set before the last two writes, so the note only describes a stored change when enrol()
        // returns true.
        if (note)
            *note = line;
        // The terminals read the change from the log of face changes.
        return CFaceChanges(m_store).record(userId)
            && CAuditTrail(m_store).appendChange(m_actor, QStringLiteral("face-enrol"), loginName.toUtf8(),
                                                 line.toUtf8());
    });
}

bool CFaceTemplates::remove(qint64 userId, const QString &loginName, qint64 templateId, int &removed, QString *note)
{
    removed = 0;
    if (note)
        note->clear();
    return m_store.transact([&] {
        // Both statements name the user, so a template id that belongs to somebody else removes
        // nothing. Id 0 selects the statement for all of the user's templates.
        const bool ok = templateId
            ? m_store.run(QStringLiteral("DELETE FROM face_templates WHERE user_id = ? AND id = ?"),
                          {userId, templateId}, &removed)
            : m_store.run(QStringLiteral("DELETE FROM face_templates WHERE user_id = ?"), {userId}, &removed);
        if (!ok)
            return false;
        // Nothing matched: this is a success, but without a face change or an audit line, and the
        // note stays empty.
        if (removed == 0)
            return true;
        const QString line = templateId ? QStringLiteral("removed template %1 of %2").arg(templateId).arg(loginName)
                                        : QStringLiteral("removed %1 template(s) of %2").arg(removed).arg(loginName);
        if (note)
            *note = line;
        return CFaceChanges(m_store).record(userId)
            && CAuditTrail(m_store).appendChange(m_actor, QStringLiteral("face-remove"), loginName.toUtf8(),
                                                 line.toUtf8());
    });
}

bool CFaceTemplates::templates(qint64 userId, const QString &model, QVector<SFaceTemplate> &out, bool withPhotos)
{
    out.clear();
    // The last column is a plain NULL when photos are not wanted. It keeps column 8 in place for
    // the reader below, which then gets an empty array, and spares loading the pictures.
    QString sql = QStringLiteral("SELECT t.id, t.user_id, u.login_name, t.model, t.descriptor, t.quality, t.source,"
                                 " t.created_at, %1 FROM face_templates t JOIN users u ON u.id = t.user_id"
                                 " WHERE (? = 0 OR t.user_id = ?) AND (? = '' OR t.model = ?)"
                                 " ORDER BY t.user_id, t.id")
                      .arg(withPhotos ? QStringLiteral("t.photo") : QStringLiteral("NULL"));
    // Each filter value is bound twice because its condition uses two placeholders: one tests for
    // "no filter", the other compares.
    return m_store.query(sql, {userId, userId, CPermStore::text(model), CPermStore::text(model)}, [&](QSqlQuery &q) {
        while (q.next()) {
            SFaceTemplate t;
            t.id = q.value(0).toLongLong();
            t.userId = q.value(1).toLongLong();
            t.loginName = q.value(2).toString();
            t.model = q.value(3).toString();
            t.descriptor = unpack(q.value(4).toByteArray());
            t.quality = q.value(5).toDouble();
            t.source = q.value(6).toString();
            t.createdAt = q.value(7).toLongLong();
            t.photo = q.value(8).toByteArray();
            out.append(t);
        }
    });
}

bool CFaceTemplates::stationTemplates(const QString &station, const QString &model, qint64 userId,
                                      const std::function<void(const SStationTemplate &)> &take)
{
    // Two statements rather than one with "? = 0 OR": a user's templates go
    // by the index on user_id.
    const QString sql = QStringLiteral("SELECT t.user_id, u.login_name, u.disabled, u.valid_until, u.any_station <> 0"
                                       " OR EXISTS (SELECT 1 FROM user_stations s WHERE s.user_id = u.id AND"
                                       " s.station = ?), t.descriptor FROM face_templates t JOIN users u ON"
                                       " u.id = t.user_id WHERE t.model = ?%1 ORDER BY t.user_id, t.id")
                            .arg(userId ? QStringLiteral(" AND t.user_id = ?") : QString());
    // The order follows the placeholders in the text: the station inside EXISTS comes first, then
    // the model, and the user last, only when its condition was added.
    QVariantList values{station, CPermStore::text(model)};
    if (userId)
        values << userId;
    // One object serves all rows, and each row overwrites every field. The reference passed to
    // take is therefore good only during that call; a receiver that keeps the template must copy
    // it.
    SStationTemplate t;
    return m_store.query(sql, values, [&](QSqlQuery &q) {
        while (q.next()) {
            t.userId = q.value(0).toLongLong();
            t.loginName = q.value(1).toString();
            t.disabled = q.value(2).toInt() != 0;
            t.validUntil = q.value(3).toLongLong();
            t.atStation = q.value(4).toBool();
            t.descriptor = unpack(q.value(5).toByteArray());
            take(t);
        }
    });
}

bool CFaceTemplates::count(const QString &model, qint64 &templates)
{
    templates = 0;
    return m_store.query(QStringLiteral("SELECT COUNT(*) FROM face_templates WHERE model = ?"),
                         {CPermStore::text(model)},
                         [&](QSqlQuery &q) { templates = q.next() ? q.value(0).toLongLong() : 0; });
}

} // namespace tqm_service
