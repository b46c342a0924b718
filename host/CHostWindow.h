#ifndef CHOSTWINDOW_H
#define CHOSTWINDOW_H

#include <QJsonObject>
#include <QRect>
#include <QWidget>

class CHostSession;
class CResultLog;
class QComboBox;
class QIntValidator;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSpinBox;
class QTimer;

// The demo host's window: the panel, the identification controls with an
// elapsed-time status line, a login form and the results panel.
class CHostWindow : public QWidget
{
    Q_OBJECT

public:
    CHostWindow(QWidget *panel, CHostSession *session, CResultLog *log,
                QWidget *parent = nullptr);

    // The panel widget that the plugin made; its parent is this window.
    QWidget *panel() const;
    // Where the panel's face picture sits in the window: its largest label.
    QRect faceRect() const;

    // Saves the window as PNG: from the screen when the window is on one,
    // else rendered. The answer describes the shot, or carries "error".
    QJsonObject saveScreenshot(const QString &file);

private:
    void identify();
    void logIn();
    void checkUser();
    void updateStatus();
    void fillGroups();
    void enterGroupId();
    int selectedGroupId() const;

    QWidget *m_panel;
    CHostSession *m_session;
    QLabel *m_status;
    QTimer *m_statusTimer;
    QLineEdit *m_userName;
    QLineEdit *m_password;
    QComboBox *m_group;
    // Parented to the window: the line edit it serves is replaced whenever
    // the group box turns editable again.
    QIntValidator *m_groupIdValidator;
    QSpinBox *m_minutes;
    QLabel *m_answer;
    QListView *m_results;
};

#endif
