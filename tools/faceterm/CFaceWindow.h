#ifndef CFACEWINDOW_H
#define CFACEWINDOW_H

#include "SFaceView.h"

#include <QTimer>
#include <QWidget>

// The face terminal's screen: a view over the recogniser's states (and
// enrolment's, in permctl). It shows
// the camera's picture mirrored (as a mirror would, so that a user moving
// left sees the face move left), the face's box, and a short prompt on a
// band whose colour says how it goes: asked to do something, asked to
// blink, recognised, not recognised. Without an identification it is dark.
class CFaceWindow : public QWidget
{
    Q_OBJECT

public:
    // How long an answer stays on the screen before it goes dark.
    static constexpr int kAnswerMs = 3000;

    explicit CFaceWindow(QWidget *parent = nullptr);

    // The prompt of a state, in the station's language.
    static QString prompt(const SFaceView &view);
    // The band's colour of a state.
    static QColor band(SFaceView::State state);

public slots:
    void showView(const SFaceView &view);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SFaceView m_view;
    QTimer m_answerShown;
};

#endif
