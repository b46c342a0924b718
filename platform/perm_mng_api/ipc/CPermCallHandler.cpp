/*
 * Turns a decoded call into work on the service core and packs the results into an answer. The
 * role check in handle() comes first; after it a switch reads the operation's values, checks their
 * number and types, and only then calls the service or one of the functions installed through the
 * setters. A code of -1 stands from the start, so a call that does not fit falls through to it.
 * Simple operations share one exit that wipes the password and adds the code, while those with
 * more results build their answer and return on their own.
 */
#include "CPermCallHandler.h"

#include "CFaceProbeBytes.h"
#include "CFaceTemplates.h"
#include "CIdentification.h"
#include "CIdentifyRequests.h"
#include "CPermMessage.h"
#include "CPermMngService.h"
#include "CPermOperation.h"
#include "CPermRoles.h"
#include "CPasswordHasher.h"
#include "CPermStore.h"
#include "SFaceIdentity.h"
#include "SFaceTest.h"

#include <QTextCodec>

#include <sodium.h>

#include <cmath>

namespace tqm_service {

// The limits are declared in separate classes, so changing one alone stops the build here rather
// than letting client and service disagree on where a name ends.
static_assert(CPermOperation::kMaxNameBytes == CPermMngService::kMaxNameBytes, "the client cuts names to the service's limit");
static_assert(CPermOperation::kMaxPasswordBytes == CPasswordHasher::kMaxPasswordBytes,
              "the client cuts passwords to the hasher's limit");
static_assert(CPermOperation::kMaxNoteBytes == std::size_t(CPermStore::kMaxAuditNote),
              "the client cuts notes to the audit's limit");

namespace {

// Clears a secret in place through sodium_memzero, which the optimizer may not drop as it may a
// plain memset before the string dies. The length stays as it was; only the bytes become zero.
void wipe(std::string &s)
{
    if (!s.empty())
        sodium_memzero(&s[0], s.size());
}

// The caller, with the length of the name as entered (the value after the
// name) when the client cut it.
bool enteredName(const CPermMessage &call, const SPermCaller &caller, SPermCaller &named)
{
    qint32 length = 0;
    if (!call.intAt(1, length) || length < 0)
        return false;
    // Copies the whole caller, so this must run before nameEncoding() on the same object: the
    // other way round the copy would overwrite the codec just set. When the length is missing or
    // negative, named is left untouched.
    named = caller;
    named.enteredNameLength = length;
    return true;
}

// The caller's local encoding, by the name at index; a name Qt does not
// know answers the call -1.
bool nameEncoding(const CPermMessage &call, int index, SPermCaller &named)
{
    std::string encoding;
    if (!call.bytesAt(index, encoding) || encoding.empty() || encoding.size() > 64)
        return false;
    // codecForName gives null for an encoding Qt does not know, and that null becomes the false
    // returned here, so the service is not called without a codec.
    named.nameCodec = QTextCodec::codecForName(QByteArray(encoding.data(), int(encoding.size())));
    return named.nameCodec != nullptr;
}

} // namespace

CPermCallHandler::CPermCallHandler(CPermMngService &service)
    : m_service(service)
{
}

// The request the client last knew to run, when it sends one: carried on
// after the daemon restarted or the connection was made anew.
void CPermCallHandler::resume(const SPermCaller &caller, const CPermMessage &call)
{
    // A call without the value, or with zero or a negative number, is no error: nothing is resumed
    // and the operation carries on with whatever the connection already runs.
    qint64 request = 0;
    if (call.count() == 1 && call.int64At(0, request) && request > 0)
        m_service.resumeIdentification(caller, request);
}

void CPermCallHandler::matchFaces(const SPermCaller &caller, const CPermMessage &call, CPermMessage &answer)
{
    qint64 id = 0;
    std::string model;
    qint32 count = 0;
    // The count is bounded before it is used in the sum. Three values precede the descriptors, so
    // a call with 2 probes must hold exactly 5.
    bool valid = call.int64At(0, id) && call.bytesAt(1, model) && model.size() <= CPermOperation::kMaxModelBytes
        && call.intAt(2, count) && count >= 1 && count <= CPermOperation::kMaxFaceProbes
        && call.count() == count + 3;
    // Sized only once the count has passed its checks; a negative count turned into size_t would
    // ask for an enormous allocation.
    std::vector<std::vector<float>> probes(valid ? std::size_t(count) : 0);
    for (int i = 0; valid && i < count; ++i) {
        std::string bytes;
        valid = call.bytesAt(3 + i, bytes) && CFaceProbeBytes::decode(bytes, probes[std::size_t(i)]);
    }
    std::vector<SFaceIdentity> identities;
    // An empty std::function throws when called, hence the test of m_faceMatcher. The lambda also
    // reports failure when the number of identities differs from the number of probes, because the
    // client pairs them by position.
    const int code = valid && m_faceMatcher
        ? m_service.withHeldRequest(caller, id,
                                    [&](const QString &station) {
                                        return m_faceMatcher(station, id, QString::fromStdString(model), probes,
                                                             identities)
                                            && identities.size() == probes.size();
                                    })
        : -1;
    answer.addInt(code);
    // Any other code travels alone, so the client has to read the code before it expects
    // identities.
    if (code != 0)
        return;
    for (const SFaceIdentity &identity : identities) {
        // All five values are sent whatever the verdict, which keeps the layout fixed: 2 probes
        // give 1 + 2 x 5 = 11 values.
        const bool accepted = identity.verdict == SFaceIdentity::Accepted;
        answer.addInt(identity.verdict);
        answer.addInt64(accepted ? identity.userId : 0);
        answer.addBytes(accepted ? identity.loginName.toStdString() : std::string());
        answer.addBytes(accepted ? identity.displayName.toStdString() : std::string());
        // Distances travel as whole millionths, 0.4125 as 412500; rounding avoids losing one when
        // the product lands just below a whole number.
        answer.addInt(accepted ? qint32(std::lround(identity.distance * 1e6)) : 0);
    }
}

void CPermCallHandler::enrolFaces(const SPermCaller &caller, const CPermMessage &call, CPermMessage &answer,
                                  bool withPhotos)
{
    const int values = withPhotos ? 6 : 5;
    qint32 count = 0;
    // Keeping count below the number of values in the call bounds the argument loop and the index
    // sums that follow.
    bool valid = call.intAt(0, count) && count >= 0 && count < call.count();
    QStringList arguments;
    for (int i = 1; valid && i <= count; ++i) {
        std::string argument;
        valid = call.bytesAt(i, argument);
        arguments << QString::fromUtf8(argument.data(), int(argument.size()));
    }
    qint32 faces = 0;
    // Index of the first face's first value. With 2 arguments, value 0 is their count, 1 and 2 are
    // the arguments, 3 is the number of faces and first is 4; two faces with photos then need 4 +
    // 6 x 2 = 16 values.
    const int first = count + 2;
    valid = valid && call.intAt(count + 1, faces) && faces >= 1 && faces <= CPermOperation::kMaxEnrolFaces
        && call.count() == first + values * faces;
    QStringList labels;
    QVector<SFaceTemplate> templates;
    for (int i = 0; valid && i < faces; ++i) {
        // Has to be computed before the vector below is declared, since that vector is also called
        // values and hides the number of values per face.
        const int at = first + values * i;
        std::string label, model, descriptor, source, photo;
        qint32 quality = 0;
        std::vector<float> values;
        valid = call.bytesAt(at, label) && call.bytesAt(at + 1, model) && model.size() <= CPermOperation::kMaxModelBytes
            && call.bytesAt(at + 2, descriptor) && CFaceProbeBytes::decode(descriptor, values)
            && call.intAt(at + 3, quality) && call.bytesAt(at + 4, source)
            && (!withPhotos || (call.bytesAt(at + 5, photo) && !photo.empty()));
        // A face that failed to decode is still appended, but valid is then false: the loop ends
        // and the enroller is not called. Labels and templates grow together, so the same index
        // means the same face in both.
        SFaceTemplate t;
        t.model = QString::fromUtf8(model.data(), int(model.size()));
        t.descriptor = QVector<float>(values.begin(), values.end());
        // Back from millionths: 850000 becomes 0.85.
        t.quality = quality / 1e6;
        t.source = QString::fromUtf8(source.data(), int(source.size()));
        t.photo = QByteArray(photo.data(), int(photo.size()));
        templates << t;
        labels << QString::fromUtf8(label.data(), int(label.size()));
    }
    QString printed;
    QString errors;
    const int code = valid && m_faceEnroller ? m_faceEnroller(caller, arguments, labels, templates, printed, errors) : -1;
    answer.addInt(code);
    answer.addBytes(printed.toUtf8().toStdString());
    answer.addBytes(errors.toUtf8().toStdString());
}

void CPermCallHandler::testFaces(const SPermCaller &caller, const CPermMessage &call, CPermMessage &answer)
{
    std::string model;
    std::string only;
    qint32 count = 0;
    // Unlike matchFaces(), no probes at all is a valid call, and no request has to be held. The
    // login may be one byte over the limit because clients cut names to that length.
    bool valid = call.bytesAt(0, model) && model.size() <= CPermOperation::kMaxModelBytes && call.bytesAt(1, only)
        && only.size() <= CPermOperation::kMaxNameBytes + 1 && call.intAt(2, count) && count >= 0
        && count <= CPermOperation::kMaxFaceProbes && call.count() == count + 3;
    std::vector<std::vector<float>> probes(valid ? std::size_t(count) : 0);
    for (int i = 0; valid && i < count; ++i) {
        std::string bytes;
        valid = call.bytesAt(3 + i, bytes) && CFaceProbeBytes::decode(bytes, probes[std::size_t(i)]);
    }
    SFaceTest test;
    QString errors;
    int code = -1;
    if (valid && m_faceTester) {
        code = m_faceTester(caller, QString::fromUtf8(model.data(), int(model.size())),
                            QString::fromUtf8(only.data(), int(only.size())), probes, test, errors);
        // A result for a different number of probes could not be paired with what the client sent,
        // so it is turned into a failure.
        if (code == 0 && test.probes.size() != probes.size())
            code = -1;
    }
    answer.addInt(code);
    answer.addBytes(errors.toUtf8().toStdString());
    // The error text is already in the answer here, so a failed test still tells the client why.
    if (code != 0)
        return;
    const auto millionths = [](double value) { return qint32(std::lround(value * 1e6)); };
    answer.addInt(test.templates);
    answer.addInt(test.users);
    answer.addInt(millionths(test.threshold));
    answer.addInt(millionths(test.margin));
    answer.addInt64(test.only);
    // Each probe's candidate count goes ahead of its candidates, as the lists may differ in
    // length. Two probes with 3 candidates each give 7 + 2 x (3 + 3 x 3) = 31 values.
    for (const SFaceTest::SProbe &probe : test.probes) {
        answer.addInt(probe.verdict);
        answer.addInt64(probe.userId);
        answer.addInt(qint32(probe.nearest.size()));
        for (const SFaceTest::SCandidate &c : probe.nearest) {
            answer.addInt64(c.userId);
            answer.addBytes(c.loginName.toUtf8().toStdString());
            answer.addInt(millionths(c.distance));
        }
    }
}

// Only writes the audit entry; the -1 in the answer is left to handle(). Roles of 0 read as
// "none".
void CPermCallHandler::refuse(const SPermCaller &caller, int roles, quint16 operation)
{
    // The same text for every repeat: the audit counts them on one row.
    m_service.auditRefusal(caller, QStringLiteral("operation %1 is not for the roles %2")
                                       .arg(operation)
                                       .arg(roles ? CPermRoles::names(roles) : QStringLiteral("none"))
                                       .toStdString());
}

void CPermCallHandler::handle(const SPermCaller &caller, int roles, const CPermMessage &call, CPermMessage &answer,
                              bool &refused)
{
    // Replaces whatever the answer held and repeats the call's operation and number, so that the
    // reply belongs to this call.
    answer = CPermMessage(call.operation(), call.call());
    // Decided from the operation number alone, before any value of the call is read.
    refused = !CPermRoles::allows(roles, call.operation());
    if (refused) {
        refuse(caller, roles, call.operation());
        answer.addInt(-1);
        return;
    }
    // Stays -1 unless a case below finds its values fitting and assigns the result of the work.
    int code = -1;
    std::string name;
    std::string password;
    SPermCaller named;
    switch (call.operation()) {
    case CPermOperation::Init:
        code = m_service.init();
        break;
    case CPermOperation::UserLogin: {
        qint32 group = 0;
        qint32 expire = 0;
        qint32 verifyOnly = 0;
        std::string note;
        // The && chain fixes the order: enteredName() fills named from the caller, and
        // nameEncoding() then adds the codec to it.
        if (call.count() == 8 && call.bytesAt(0, name) && enteredName(call, caller, named) && call.bytesAt(2, password)
            && call.intAt(3, group) && call.intAt(4, expire) && call.bytesAt(5, note) && call.intAt(6, verifyOnly)
            && nameEncoding(call, 7, named))
            code = m_service.userLogin(named, name, password, group, expire, note, verifyOnly != 0);
        break;
    }
    case CPermOperation::CheckPassword:
        if (call.count() == 4 && call.bytesAt(0, name) && enteredName(call, caller, named) && call.bytesAt(2, password)
            && nameEncoding(call, 3, named))
            code = m_service.checkUserPwd(named, name, password);
        break;
    case CPermOperation::UserGroups: {
        std::vector<SUsergIdName> groups;
        // This operation carries no entered length, so the caller is copied here instead of by
        // enteredName().
        named = caller;
        if (call.count() == 2 && call.bytesAt(0, name) && nameEncoding(call, 1, named))
            code = m_service.getUserGroups(named, name, groups);
        answer.addInt(code);
        // The number of groups is not sent; it follows from the answer's size, 3 groups making 1 +
        // 2 x 3 = 7 values.
        for (const SUsergIdName &group : groups) {
            answer.addInt(group.usergId);
            answer.addBytes(group.usergName);
        }
        return;
    }
    case CPermOperation::StartIdentify:
        code = m_service.startBIdentify(caller);
        answer.addInt(code);
        // Read after the start, so that the client learns of the request now running and can send
        // it back later as its known request.
        answer.addInt64(caller.identification->running());
        return;
    case CPermOperation::IdentifyResult: {
        // Must come before the result is fetched, so that a request taken over after a reconnect
        // is the one asked about.
        resume(caller, call);
        std::string user;
        std::string oneTime;
        std::string device;
        std::string picture;
        std::string error;
        code = m_service.getBIdentifyResult(caller, user, oneTime, device, picture, error);
        answer.addInt(code);
        answer.addBytes(user);
        answer.addBytes(oneTime);
        answer.addBytes(device);
        answer.addBytes(picture);
        answer.addBytes(error);
        answer.addInt64(caller.identification->running());
        wipe(oneTime);
        return;
    }
    case CPermOperation::CancelIdentify:
        // As for the result, the known request is taken up first, so that the cancel reaches it.
        resume(caller, call);
        code = m_service.cancelBIdentify(caller);
        break;
    case CPermOperation::ClaimRequest: {
        qint64 id = 0;
        code = m_service.claimRequest(caller, id);
        answer.addInt(code);
        answer.addInt64(id);
        return;
    }
    case CPermOperation::RequestState: {
        qint64 id = 0;
        bool found = false;
        QString state;
        qint64 expiresAt = 0;
        if (call.count() == 1 && call.int64At(0, id))
            code = m_service.requestState(id, found, state, expiresAt);
        answer.addInt(code);
        answer.addInt(found ? 1 : 0);
        answer.addBytes(state.toStdString());
        answer.addInt64(expiresAt);
        return;
    }
    case CPermOperation::AnswerRequest: {
        qint64 id = 0;
        SIdentifyAnswer given;
        std::string user, device, picture, error;
        bool accepted = false;
        if (call.count() == 6 && call.int64At(0, id) && call.intAt(1, given.code) && call.bytesAt(2, user)
            && call.bytesAt(3, device) && call.bytesAt(4, picture) && call.bytesAt(5, error)) {
            given.userName = QString::fromStdString(user);
            given.deviceTag = QString::fromStdString(device);
            // Built with an explicit size because picture data may hold zero bytes, at which a
            // conversion from a C string would stop.
            given.image = QByteArray(picture.data(), int(picture.size()));
            given.errorText = QString::fromStdString(error);
            code = m_service.answerRequest(caller, id, given, accepted);
        }
        answer.addInt(code);
        answer.addInt(accepted ? 1 : 0);
        answer.addInt(given.code);
        answer.addBytes(given.errorText.toStdString());
        return;
    }
    case CPermOperation::MatchFaces:
        matchFaces(caller, call, answer);
        return;
    case CPermOperation::EnrolFaces:
    case CPermOperation::EnrolPhotos:
        enrolFaces(caller, call, answer, call.operation() == CPermOperation::EnrolPhotos);
        return;
    case CPermOperation::TestFaces:
        testFaces(caller, call, answer);
        return;
    case CPermOperation::AdminVerb: {
        qint32 count = 0;
        QStringList arguments;
        // The password follows the last argument: with 3 arguments the call holds 5 values and the
        // password is value 4.
        bool valid = call.intAt(0, count) && count >= 0 && call.count() == count + 2
            && call.bytesAt(count + 1, password);
        for (int i = 1; valid && i <= count; ++i) {
            std::string argument;
            valid = call.bytesAt(i, argument);
            arguments << QString::fromUtf8(argument.data(), int(argument.size()));
        }
        QString printed;
        QString errors;
        if (valid && m_adminRunner)
            code = m_adminRunner(caller, arguments, password, printed, errors);
        // This case returns before the shared wipe at the end, so it clears the password itself,
        // also when the call was not valid or no runner is set.
        wipe(password);
        answer.addInt(code);
        answer.addBytes(printed.toUtf8().toStdString());
        answer.addBytes(errors.toUtf8().toStdString());
        return;
    }
    case CPermOperation::ReleaseRequest: {
        qint64 id = 0;
        if (call.count() == 1 && call.int64At(0, id))
            code = m_service.releaseRequest(caller, id);
        break;
    }
    // An operation the role table allows but that has no case here is answered -1.
    default:
        break;
    }
    // Reached by the cases that break, whether or not their call succeeded. Of those that return
    // earlier, only AdminVerb reads a password.
    wipe(password);
    answer.addInt(code);
}

} // namespace tqm_service
