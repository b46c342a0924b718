#ifndef TQM_SERVICE_CFACETEMPLATES_H
#define TQM_SERVICE_CFACETEMPLATES_H

#include "perm_mng_service_export.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

namespace tqm_service {

class CPermStore;

// One enrolled face of a user.
struct SFaceTemplate
{
    qint64 id = 0;
    qint64 userId = 0;
    QString loginName;         // filled when read
    QString model;             // the tag of the model that made the descriptor
    QVector<float> descriptor; // kDimensions values
    double quality = 0.0;      // the detector's confidence in the face
    QString source;            // where it came from, e.g. the photo's file name
    QByteArray photo;          // empty unless the administrator kept it
    qint64 createdAt = 0;      // seconds since the epoch
};

// One template as a face terminal needs it: with its user's state.
struct SStationTemplate
{
    qint64 userId = 0;
    QString loginName;
    bool disabled = false;
    qint64 validUntil = 0;  // seconds since the epoch; 0: no limit
    bool atStation = false; // the user may log in at the station asked for
    QVector<float> descriptor;
};

// The face templates in the store. Enrolments and removals are written to the
// audit trail (CAuditTrail) in the same transaction as the change. Templates
// are read per model: a descriptor is only ever compared with descriptors of
// its own model.
class PERM_MNG_SERVICE_EXPORT CFaceTemplates
{
public:
    static constexpr int kDimensions = 128;

    // actor: who makes the changes, for the audit trail (the operating-system
    // user of an administration tool).
    explicit CFaceTemplates(CPermStore &store, const QString &actor = QString());

    // Adds templates to one user, all or none. False with limitReached when
    // the user would then hold more than maxTemplates of their model; false
    // alone when the store failed or a template has not kDimensions values.
    // note receives the line written to the audit trail, for a tool to show
    // the same; remark, when given, ends it (why an enrolment was forced).
    bool enrol(qint64 userId, const QString &loginName, const QVector<SFaceTemplate> &templates, int maxTemplates,
               qint64 now, bool &limitReached, QString *note = nullptr, const QString &remark = QString());
    // Removes the template templateId of the user, or all of the user's
    // templates when templateId is 0; note as with enrol (empty when nothing
    // was removed).
    bool remove(qint64 userId, const QString &loginName, qint64 templateId, int &removed, QString *note = nullptr);
    // The templates of one user (userId 0: of everyone), of one model (empty:
    // of every model), ordered by user and id. withPhotos reads kept photos too.
    bool templates(qint64 userId, const QString &model, QVector<SFaceTemplate> &out, bool withPhotos = false);

    // The templates of model with their users' state at station, of one
    // user (userId 0: of every user), ordered by user and id: one statement,
    // each row handed to take as it is read (take must not use the store).
    bool stationTemplates(const QString &station, const QString &model, qint64 userId,
                          const std::function<void(const SStationTemplate &)> &take);
    // How many templates of model the store holds.
    bool count(const QString &model, qint64 &templates);

    static QByteArray pack(const QVector<float> &descriptor);
    static QVector<float> unpack(const QByteArray &bytes);

private:
    CPermStore &m_store;
    const QString m_actor;
};

} // namespace tqm_service

#endif
