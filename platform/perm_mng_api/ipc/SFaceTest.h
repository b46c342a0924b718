#ifndef TQM_SERVICE_SFACETEST_H
#define TQM_SERVICE_SFACETEST_H

#include "SFaceIdentity.h"

#include <QString>
#include <QtGlobal>

#include <vector>

namespace tqm_service {

// What permctl's face test shows of descriptors matched against everyone
// enrolled with one model: how many templates and users took part, the
// threshold and margin judged by, and per descriptor the verdict with the
// nearest users and their distances. The same whether permctl matched them
// on the store itself or the permission daemon did: names and distances,
// never a template.
struct SFaceTest
{
    struct SCandidate
    {
        qint64 userId = 0;
        QString loginName;
        double distance = 0.0;
    };
    struct SProbe
    {
        qint32 verdict = SFaceIdentity::NoMatch; // SFaceIdentity::Verdict
        qint64 userId = 0;                       // with Accepted
        // Nearest first, at most kShownCandidates; then the user asked
        // about (only) when not among them and enrolled.
        std::vector<SCandidate> nearest;
    };
    // How many of the nearest users face test shows.
    static constexpr int kShownCandidates = 5;

    qint32 templates = 0;
    qint32 users = 0;
    double threshold = 0.0;
    double margin = 0.0;
    qint64 only = 0; // the user asked about; 0: none
    std::vector<SProbe> probes;
};

} // namespace tqm_service

#endif
