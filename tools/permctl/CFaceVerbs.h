#ifndef CFACEVERBS_H
#define CFACEVERBS_H

#include "CPermCtl.h"

#include <QJsonArray>
#include <QString>
#include <QVector>
#include <QStringList>

#include <memory>
#include <vector>

class QCommandLineParser;

namespace tqm_face {
class CFaceEngine;
}
namespace tqm_service {
class CPermStore;
struct SFaceTemplate;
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
    explicit CFaceVerbs(CPermCtl &ctl);
    ~CFaceVerbs();
    static const std::vector<CPermCtl::SVerb> &verbs();

private:
    struct SFaceVerb
    {
        const char *name;
        const char *syntax;
        int minArgs;
        int maxArgs;
        int (CFaceVerbs::*handler)(QCommandLineParser &, const QStringList &);
    };
    static const std::vector<SFaceVerb> &faceVerbs();

    // p's positional arguments are "face", the face verb and its arguments.
    int run(QCommandLineParser &p);
    int add(QCommandLineParser &p, const QStringList &args);
    int list(QCommandLineParser &p, const QStringList &args);
    int remove(QCommandLineParser &p, const QStringList &args);
    int test(QCommandLineParser &p, const QStringList &args);

    bool loadEngine();
    bool userId(const QString &login, qint64 &id);

    CPermCtl &m_ctl;
    tqm_service::CPermStore &m_store;
    std::unique_ptr<tqm_face::CFaceEngine> m_engine;
};

#endif
