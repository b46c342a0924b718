/*
 * Writes seeded users, their station rows, their face templates and audit rows straight into a
 * store, each call inside one transaction whose body returns false at the first statement that
 * fails. The caller gets the transaction's result and reads the store's message back through
 * error(). The random generator belongs to the seeder, so successive addUsers calls go on with one
 * sequence instead of drawing the same descriptors again.
 */
#include "CScaleSeeder.h"

#include "CFaceTemplates.h"
#include "CPermStore.h"

#include <QVector>

using tqm_service::CFaceTemplates;
using tqm_service::CPermStore;

CScaleSeeder::CScaleSeeder(CPermStore &store)
    : m_store(store)
{
}

bool CScaleSeeder::addUsers(int first, int last, const QString &model, const QString &station)
{
    // About unit length, as the network's descriptors are, and some 1.4 from
    // any real face: nobody seeded comes near the face the benchmark shows.
    std::normal_distribution<float> component(0.0f, 0.088f);
    QVector<float> descriptor(CFaceTemplates::kDimensions);
    // One buffer is refilled for each template; pack turns its current values into the stored form
    // before the next round overwrites them.
    const bool ok = m_store.transact([&] {
        for (int i = first; i <= last; ++i) {
            const QString login = QStringLiteral("u%1").arg(i);
            qint64 id = 0;
            // The database picks the id, and the station and template rows need it; it stays 0 if
            // no row comes back.
            if (!m_store.query(QStringLiteral("INSERT INTO users (login_name, any_station, created_at)"
                                              " VALUES (?, 0, 0) RETURNING id"),
                               {login}, [&](QSqlQuery &q) { id = q.next() ? q.value(0).toLongLong() : 0; })
                || !m_store.run(QStringLiteral("INSERT INTO user_stations (user_id, station) VALUES (?, ?), (?, ?)"),
                                {id, station, id, QStringLiteral("elsewhere-%1").arg(i % 50)}))
                return false;
            for (int k = 0; k < kTemplatesPerUser; ++k) {
                for (float &v : descriptor)
                    v = component(m_random);
                if (!m_store.run(QStringLiteral("INSERT INTO face_templates (user_id, model, descriptor, quality,"
                                                " source, created_at) VALUES (?, ?, ?, 1.0, 'seed', 0)"),
                                 {id, model, CFaceTemplates::pack(descriptor)}))
                    return false;
            }
        }
        return true;
    });
    if (!ok)
        m_error = m_store.lastError();
    return ok;
}

bool CScaleSeeder::addAudit(int rows)
{
    const bool ok = m_store.transact([&] {
        for (int i = 0; i < rows; ++i) {
            tqm_service::SAuditEntry e;
            // One row per second; the LL factor keeps the product in 64 bits for large row counts.
            e.atMs = 1700000000000LL + i * 1000LL;
            e.station = QStringLiteral("st-%1").arg(i % 300);
            // Names repeat after 100,000 rows: rows 5 and 100,005 both name u5.
            e.userName = "u" + QByteArray::number(i % 100000);
            e.nameLength = e.userName.size();
            e.action = QStringLiteral("login");
            e.code = i % 7 == 0 ? -1011 : 0;
            e.note = "seed";
            if (!m_store.appendAudit(e))
                return false;
        }
        return true;
    });
    if (!ok)
        m_error = m_store.lastError();
    return ok;
}
