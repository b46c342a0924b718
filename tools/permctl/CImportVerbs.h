#ifndef CIMPORTVERBS_H
#define CIMPORTVERBS_H

#include "CPermCtl.h"
#include "CUserFile.h"


namespace tqm_service {
class CPermStore;
struct SPermGroup;
struct SPermUser;
}

// The verb that brings users in from a file, as `users --json` writes them
// or as CSV: every user of the file made as the file says, in one
// transaction, or with a bad row nothing at all.
class CImportVerbs
{
public:
    explicit CImportVerbs(CPermCtl &ctl);
    static const std::vector<CPermCtl::SVerb> &verbs();

private:
    int import(QCommandLineParser &p);

    // The store's groups that the file's groups name, and the groups to
    // add; false with error set when a name or id contradicts the store.
    bool resolveGroups(QVector<SUserRow> &rows, const QVector<tqm_service::SPermGroup> &existing,
                       QVector<tqm_service::SPermGroup> &added, QString &error);
    // Makes the user of row as the file says; current: the user as it is,
    // nullptr for a new one. changed says whether anything differs; with
    // write false nothing is written.
    bool apply(const SUserRow &row, const tqm_service::SPermUser *current, bool write, bool &changed);

    CPermCtl &m_ctl;
    tqm_service::CPermStore &m_store;
};

#endif
