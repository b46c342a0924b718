#ifndef CFACERECOGNISER_H
#define CFACERECOGNISER_H

#include "CFaceAttempt.h"
#include "CFaceTermSettings.h"
#include "CIdentifyAnswerer.h"
#include "SFaceView.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

class CFaceIdentifier;
class CFrameSource;
class CSnapshots;
class QTextStream;

namespace tqm_face {
class CFaceEngine;
}
namespace tqm_service {
class CPermStore;
}

// The camera's answer to an identification request: frames from the source
// through the face engine (detector, alignment, encoder) to the matcher with
// the faces of the station's users, and the attempt deciding frame by frame.
// The frames are looked at on a worker thread of its own, so that the
// terminal goes on watching the request; a cancel, the request's timeout or
// a stop ends the capture after the frame at hand. The source is opened for
// each request, or once and kept (keepOpen), and released when the
// recogniser goes.
class CFaceRecogniser : public CIdentifyAnswerer
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    static const char *const kCannotOpenCamera;
    static const char *const kCannotOpenFile;
    static const char *const kCameraStopped;
    static const char *const kNoFrames;
    static const char *const kNoTemplates;

    // What the terminal's screen says, frame by frame.
    using State = SFaceView::State;
    using SView = SFaceView;

    // What the last attempt saw and when; for the benchmark.
    struct SReport
    {
        CFaceAttempt::SCounts counts;
        Clock::time_point started;
        Clock::time_point firstFace; // the first frame with one face was read
        bool sawFace = false;
        Clock::time_point decided;   // the worker had its answer
    };

    // blink: a user is accepted only after a blink. The faces are matched
    // by identifier.
    CFaceRecogniser(CFaceIdentifier &identifier, const CFaceTermSettings &settings, CFrameSource &source,
                    tqm_face::CFaceEngine &engine, bool blink, CSnapshots &snapshots, QTextStream &err);
    // The faces of station's users, read from store, matched here.
    CFaceRecogniser(tqm_service::CPermStore &store, const QString &station, const CFaceTermSettings &settings,
                    CFrameSource &source, tqm_face::CFaceEngine &engine, bool blink,
                    CSnapshots &snapshots, QTextStream &err);
    ~CFaceRecogniser() override;

    void begin(qint64 request, qint64 expiresAt) override;
    void abort() override;

    // A screen shows the states: viewChanged() is emitted for each frame
    // and each answer, and with the blink check the user is asked to blink
    // once matched; only a blink after that counts, and the attempt gets at
    // least blinkMs after the prompt.
    void setPrompting(bool prompting) { m_prompting = prompting; }

    SReport lastReport() const;

signals:
    void viewChanged(const CFaceRecogniser::SView &view);

private:
    struct SJob
    {
        qint64 request = 0;
        qint64 generation = 0;
        // The request's own timeout: then there is nobody left to answer.
        Clock::time_point expiry;
    };

    void work(SJob job);
    // give false: nothing to answer (the attempt was stopped, or the
    // request's own time ran out); warning: what the terminal should say on
    // standard error.
    tqm_service::SIdentifyAnswer attempt(const SJob &job, bool &give, QString &warning);
    void done(qint64 generation, const tqm_service::SIdentifyAnswer &answer, bool give, const QString &warning);
    void join();
    // From the worker: the view of the frame at hand, to the view's thread.
    void post(qint64 generation, const SView &view);

    std::unique_ptr<CFaceIdentifier> m_ownIdentifier;
    CFaceIdentifier &m_identifier;
    const CFaceTermSettings m_settings;
    CFrameSource &m_source;
    tqm_face::CFaceEngine &m_engine;
    const bool m_blink;
    CSnapshots &m_snapshots;
    QTextStream &m_err;

    bool m_prompting = false;
    bool m_busy = false; // an attempt runs or its answer is on its way
    std::thread m_worker;
    std::atomic<bool> m_stop{false};
    qint64 m_generation = 0;
    mutable std::mutex m_reportMutex;
    SReport m_report;
};

#endif
