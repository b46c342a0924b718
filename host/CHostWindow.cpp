/*
 * Lays out the panel, the controls and the event list, and ties them to the session. Clicks and
 * the minutes box go to the session; its signals come back as text in the status and answer
 * labels, and a timer refreshes the elapsed time while a cycle runs. The group box has two modes,
 * a typed id or a list of the user's groups, and selectedGroupId reads both. The screenshot code
 * saves the window and reports where the panel and its face picture lie in it.
 */
#include "CHostWindow.h"

#include "CHostSession.h"
#include "CResultLog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <limits>

namespace {

// Ten refreshes a second match the one decimal that updateStatus shows.
const int kStatusIntervalMs = 100;

} // namespace

CHostWindow::CHostWindow(QWidget *panel, CHostSession *session, CResultLog *log,
                         QWidget *parent)
    : QWidget(parent)
    , m_panel(panel)
    , m_session(session)
    , m_status(new QLabel(this))
    , m_statusTimer(new QTimer(this))
    , m_userName(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_group(new QComboBox(this))
    , m_groupIdValidator(new QIntValidator(0, std::numeric_limits<int>::max(), this))
    , m_minutes(new QSpinBox(this))
    , m_answer(new QLabel(this))
    , m_results(new QListView(this))
{
    setWindowTitle(QStringLiteral("bihost"));

    auto *identifyButton = new QPushButton(tr("Identify"), this);
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    connect(identifyButton, &QPushButton::clicked, this, &CHostWindow::identify);
    connect(cancelButton, &QPushButton::clicked, m_session, &CHostSession::cancel);
    auto *cycleButtons = new QHBoxLayout;
    cycleButtons->addWidget(identifyButton);
    cycleButtons->addWidget(cancelButton);

    m_password->setEchoMode(QLineEdit::Password);
    // Before an identification names the user's groups, a group id; the
    // service takes 0 for the user's first group.
    enterGroupId();
    // The range must come before the value: a spin box stops at 99 by default and would cut a
    // longer session down. The value is set before the connect, so filling the box is not reported
    // to the session as a change.
    m_minutes->setRange(0, 24 * 60);
    m_minutes->setSuffix(tr(" min"));
    m_minutes->setValue(m_session->sessionMinutes());
    connect(m_minutes, QOverload<int>::of(&QSpinBox::valueChanged), m_session,
            &CHostSession::setSessionMinutes);

    auto *loginButton = new QPushButton(tr("Log in"), this);
    auto *checkButton = new QPushButton(tr("Check"), this);
    connect(loginButton, &QPushButton::clicked, this, &CHostWindow::logIn);
    connect(checkButton, &QPushButton::clicked, this, &CHostWindow::checkUser);
    connect(m_password, &QLineEdit::returnPressed, this, &CHostWindow::logIn);
    auto *loginButtons = new QHBoxLayout;
    loginButtons->addWidget(loginButton);
    loginButtons->addWidget(checkButton);

    auto *loginBox = new QGroupBox(tr("Login"), this);
    auto *form = new QFormLayout(loginBox);
    form->addRow(tr("User name"), m_userName);
    form->addRow(tr("Password"), m_password);
    form->addRow(tr("Group"), m_group);
    form->addRow(tr("Session"), m_minutes);
    form->addRow(loginButtons);
    form->addRow(m_answer);
    m_answer->setWordWrap(true);
    m_status->setWordWrap(true);

    m_results->setModel(log);
    m_results->setUniformItemSizes(true);
    // Connected after setModel, so the view's own slot has taken in the new row before this one
    // scrolls to it.
    connect(log, &CResultLog::rowsInserted, m_results, &QListView::scrollToBottom);

    auto *controls = new QVBoxLayout;
    controls->addLayout(cycleButtons);
    controls->addWidget(m_status);
    controls->addWidget(loginBox);
    controls->addStretch();

    auto *top = new QHBoxLayout;
    m_panel->setMinimumSize(240, 240);
    top->addWidget(m_panel, 1);
    top->addLayout(controls);

    auto *layout = new QVBoxLayout(this);
    // Nesting top in the window's layout makes the window the panel's parent, which the mapTo
    // calls in faceRect and saveScreenshot depend on.
    layout->addLayout(top, 1);
    layout->addWidget(new QLabel(tr("Results"), this));
    layout->addWidget(m_results, 1);

    connect(m_statusTimer, &QTimer::timeout, this, &CHostWindow::updateStatus);
    // Once the timer stops no tick follows, so the extra updateStatus is what puts "Idle" on the
    // label. It overwrites whatever was there: a result text stays visible only if resultHandled
    // comes after this signal.
    connect(m_session, &CHostSession::cycleChanged, this, [this](bool running) {
        if (running)
            m_statusTimer->start(kStatusIntervalMs);
        else
            m_statusTimer->stop();
        updateStatus();
    });
    connect(m_session, &CHostSession::groupsChanged, this, &CHostWindow::fillGroups);
    connect(m_session, &CHostSession::identified, this, [this](const QString &userName) {
        m_userName->setText(userName);
        // A password typed before belongs to whoever stood here then: Log in
        // must never try it for the identified user, whose lock it would count.
        m_password->clear();
    });
    connect(m_session, &CHostSession::loginAnswered, this, [this](const QString &answer) {
        // The answer is text, and only exactly "0" is shown as a login; anything else, an empty
        // answer included, is shown as it came.
        m_answer->setText(answer == QLatin1String("0")
                              ? tr("Log in: 0 (logged in)")
                              : tr("Log in: %1").arg(answer));
    });
    connect(m_session, &CHostSession::checkAnswered, this, [this](int code) {
        m_answer->setText(tr("Check: %1").arg(code));
    });
    connect(m_session, &CHostSession::resultHandled, this,
            [this](int code, const QString &message) {
                // The message is filled in last, so a "%1" inside it is not taken for a
                // placeholder.
                m_status->setText(code == 0
                                      ? tr("Identified: %1").arg(message)
                                      : tr("Not identified (code %1): %2")
                                            .arg(code)
                                            .arg(message));
            });
    updateStatus();
    resize(760, 560);
}

QWidget *CHostWindow::panel() const
{
    return m_panel;
}

QRect CHostWindow::faceRect() const
{
    // Compares areas: a 200x200 picture (40000) beats a 220x20 caption (4400), and of two equal
    // labels the first found stays. With no visible label, as when the window itself is hidden,
    // the result is the empty rectangle.
    QRect best;
    for (const QLabel *label : m_panel->findChildren<QLabel *>()) {
        const QRect rect(label->mapTo(this, QPoint(0, 0)), label->size());
        if (label->isVisible() && rect.width() * rect.height() > best.width() * best.height())
            best = rect;
    }
    return best;
}

QJsonObject CHostWindow::saveScreenshot(const QString &file)
{
    QPixmap shot;
    // There is no window handle until the native window exists; the shot is then rendered instead.
    QScreen *screen = windowHandle() ? windowHandle()->screen() : nullptr;
    // On a real display the screen's pixels show what a person sees; the
    // offscreen platform has none to give.
    if (screen && isVisible() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        // Paint now: the server then has the latest pixels before it is asked for them.
        repaint();
        shot = screen->grabWindow(winId());
    }
    QString source = QStringLiteral("screen");
    // Guards against an empty or cut-off grab. At a pixel ratio of 2, a 760x560 window must give
    // 1520x1120 pixels; any other size is dropped and the widget renders itself.
    if (shot.isNull() || shot.size() != size() * shot.devicePixelRatio()) {
        shot = grab();
        source = QStringLiteral("render");
    }
    QJsonObject answer{{QStringLiteral("file"), file}, {QStringLiteral("source"), source}};
    // On failure the answer holds the file, the source and "error", but no sizes or rectangles, so
    // callers must look for "error" first.
    if (!shot.save(file, "PNG")) {
        answer.insert(QStringLiteral("error"), QStringLiteral("cannot write %1").arg(file));
        return answer;
    }
    const QRect face = faceRect();
    // Mapped to the window's own corner, the same origin that faceRect uses.
    const QRect panelRect(m_panel->mapTo(this, QPoint(0, 0)), m_panel->size());
    auto rectJson = [](const QRect &rect) {
        return QJsonObject{{QStringLiteral("x"), rect.x()}, {QStringLiteral("y"), rect.y()},
                           {QStringLiteral("width"), rect.width()},
                           {QStringLiteral("height"), rect.height()}};
    };
    answer.insert(QStringLiteral("width"), shot.width());
    answer.insert(QStringLiteral("height"), shot.height());
    answer.insert(QStringLiteral("panel"), rectJson(panelRect));
    answer.insert(QStringLiteral("face"), rectJson(face));
    return answer;
}

void CHostWindow::identify()
{
    m_session->identify();
}

void CHostWindow::logIn()
{
    m_session->login(m_userName->text(), m_password->text(), selectedGroupId(),
                     m_minutes->value());
}

void CHostWindow::checkUser()
{
    m_session->check(m_userName->text(), m_password->text());
}

void CHostWindow::updateStatus()
{
    // Milliseconds become seconds with one decimal: 12345 shows as 12.3.
    if (m_session->cycleRunning())
        m_status->setText(tr("Identifying: %1 s")
                              .arg(m_session->cycleElapsedMs() / 1000.0, 0, 'f', 1));
    else
        m_status->setText(tr("Idle"));
}

void CHostWindow::fillGroups()
{
    const CUserGroupList &groups = m_session->groups();
    m_group->clear();
    // No groups, as for a user not identified yet, brings back the typed id, starting at 0.
    if (groups.groups().isEmpty()) {
        enterGroupId();
        return;
    }
    // Leaving the editable mode drops the line edit, so only a listed group can be picked; the
    // first one added becomes current. The id travels as item data and the text is for display:
    // group 7 named Staff shows as "Staff (7)" and yields 7.
    m_group->setEditable(false);
    for (const CUserGroupList::Group &group : groups.groups())
        m_group->addItem(QStringLiteral("%1 (%2)").arg(group.name).arg(group.id), group.id);
}

void CHostWindow::enterGroupId()
{
    // Making the box editable gives it a new line edit, so the validator
    // is set each time.
    m_group->setEditable(true);
    m_group->setValidator(m_groupIdValidator);
    m_group->setEditText(QStringLiteral("0"));
}

int CHostWindow::selectedGroupId() const
{
    // List items carry their id as data. In the editable mode there is none, even when Enter has
    // added the typed text as an item, so the text is parsed; an empty text gives 0.
    const QVariant id = m_group->currentData();
    return id.isValid() ? id.toInt() : m_group->currentText().toInt();
}
