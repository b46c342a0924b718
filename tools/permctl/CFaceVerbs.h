#ifndef CFACEVERBS_H
#define CFACEVERBS_H

#include "CPermCtl.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QCommandLineParser;
class QTextStream;

namespace tqm_face {
class CFaceEngine;
}
namespace tqm_service {
class CPermStore;
}

// permctl's face verbs: enrolling users from photos, listing and removing
// their templates, and testing a photo against everyone enrolled.
//
//   permctl face add USER --image F [--image F ...] [--keep-photo]
//   permctl face list [USER]
//   permctl face remove USER [ID]
//   permctl face test --image F
class CFaceVerbs
{
public:
    static const char *const kSyntax;
    static const char *const kSummary;
    static const std::vector<CPermCtl::SOption> &options();

    CFaceVerbs(tqm_service::CPermStore &store, QTextStream &out, QTextStream &err);
    ~CFaceVerbs();

    // p's positional arguments are "face", the face verb and its arguments.
    int run(QCommandLineParser &p);

private:
    struct SVerb
    {
        const char *name;
        const char *syntax;
        int minArgs;
        int maxArgs;
        int (CFaceVerbs::*handler)(QCommandLineParser &, const QStringList &);
    };
    static const std::vector<SVerb> &verbs();

    int add(QCommandLineParser &p, const QStringList &args);
    int list(QCommandLineParser &p, const QStringList &args);
    int remove(QCommandLineParser &p, const QStringList &args);
    int test(QCommandLineParser &p, const QStringList &args);

    bool loadEngine();
    bool userId(const QString &login, qint64 &id);
    int fail(const QString &message, int code = 1);
    int storeFailed();

    tqm_service::CPermStore &m_store;
    QTextStream &m_out;
    QTextStream &m_err;
    std::unique_ptr<tqm_face::CFaceEngine> m_engine;
};

#endif
