#ifndef CSCALESEEDER_H
#define CSCALESEEDER_H

#include <QString>

#include <random>

namespace tqm_service {
class CPermStore;
}

// Fills a store with many users quickly, for the benchmarks at scale: users
// u1, u2, ... with three face templates each at random points far from any
// real face (every user allowed at two stations, one of them the profile's),
// and audit rows. Straight SQL in one transaction per call; the classes the
// benchmark measures read what it wrote as they read what permctl writes.
class CScaleSeeder
{
public:
    static constexpr int kTemplatesPerUser = 3;

    explicit CScaleSeeder(tqm_service::CPermStore &store);

    // Users from first to last (numbers), with their templates of model.
    bool addUsers(int first, int last, const QString &model, const QString &station);
    bool addAudit(int rows);
    QString error() const { return m_error; }

private:
    tqm_service::CPermStore &m_store;
    std::mt19937 m_random{20261225};
    QString m_error;
};

#endif
