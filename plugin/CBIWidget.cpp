#include "CBIWidget.h"
#include "CServiceTexts.h"

#include "pub_logger_api/LoggerApi.h"
#include "pub_utility_api/CFileStyle.h"
#include "pub_utility_api/CFileUtil.h"
#include "pub_utility_api/CPictureDecoder.h"
#include "pub_utility_api/CSecretWipe.h"

#include <log4cplus/loggingmacros.h>

#include <QDateTime>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include <string>
#include <utility>
#include <vector>

namespace {

const int kPollIntervalMs = 500;
const int kLoggedNameBytes = 256;

// Text towards the service: local 8-bit code page, up to the first NUL. The
// 8-bit copy made on the way is wiped, as the text may be a password.
std::string toServiceBytes(const QString &text)
{
    QByteArray local = text.toLocal8Bit();
    std::string bytes(local.constData());
    tqm_public::CSecretWipe::wipe(local.data(), std::size_t(local.size()));
    return bytes;
}

void wipe(std::string &secret)
{
    tqm_public::CSecretWipe::wipe(&secret[0], secret.size());
}

// The user name as the login line shows it: its local 8-bit form, and for a
// name longer than kLoggedNameBytes the whole characters within that many
// bytes and a marker with the full length, so that long names cannot flood
// the log and wipe its rotated history.
QByteArray loggedName(const QString &userName)
{
    const QByteArray bytes = userName.toLocal8Bit();
    if (bytes.size() <= kLoggedNameBytes)
        return bytes;
    QByteArray cut;
    for (int i = 0; i < userName.size(); ++i) {
        const int length = userName.at(i).isHighSurrogate() && i + 1 < userName.size() ? 2 : 1;
        const QByteArray character = userName.mid(i, length).toLocal8Bit();
        if (cut.size() + character.size() > kLoggedNameBytes)
            break;
        cut += character;
        i += length - 1;
    }
    return cut + "...(" + QByteArray::number(bytes.size()) + " bytes)";
}

} // namespace

CBIWidget::CBIWidget(bool editMode, QWidget *parent)
    : QWidget(parent)
    , pollTimer(nullptr)
    , permMng()
    , identifying(false)
{
    initWidget(editMode);
}

CBIWidget::~CBIWidget()
{
    // No tick may arrive while, or after, the service cancels.
    if (pollTimer) {
        pollTimer->stop();
        delete pollTimer;
    }
    pollTimer = nullptr;
    if (permMng)
        permMng->cancelBIdentify();
    delete layout();
    permMng.reset();
}

void CBIWidget::initWidget(bool editMode)
{
    QGridLayout *grid = new QGridLayout(this);
    faceLabel = new QLabel(this);
    faceLabel->setScaledContents(true);
    loadDefaultFace();
    grid->addWidget(faceLabel);
    setLayout(grid);

    if (editMode)
        return;

    permMng = tqm_service::getPermMngInstance("base", true);
    if (permMng)
        permMng->init();

    pollTimer = new QTimer(this);
    // The coarse timer may drift by 5% of the interval; a result would wait for it.
    pollTimer->setTimerType(Qt::PreciseTimer);
    connect(pollTimer, &QTimer::timeout, this, &CBIWidget::slotRecvBioResult);
    pollTimer->start(kPollIntervalMs);
}

void CBIWidget::loadDefaultFace()
{
    const std::string style = tqm_public::CFileStyle::getCurStyle("light");
    const std::string relPath = "gui/icon/bi/face_" + style + ".png";
    const std::string path = tqm_public::CFileUtil::getPathOfResFile(relPath, "product", "zh");
    faceLabel->setPixmap(QPixmap(QString::fromStdString(path)));
}

bool CBIWidget::slotBIdentify()
{
    if (identifying)
        return true;
    loadDefaultFace();
    if (!permMng)
        return false;
    permMng->startBIdentify();
    identifying = true;
    return true;
}

void CBIWidget::slotCancelBIdentify()
{
    if (!permMng)
        return;
    identifying = false;
    permMng->cancelBIdentify();
    loadDefaultFace();
}

void CBIWidget::slotRecvBioResult()
{
    if (!identifying || !permMng)
        return;

    std::string userName;
    std::string tempPwd;
    std::string devTag;
    std::string imageData;
    std::string strErr;
    const int code = permMng->getBIdentifyResult(userName, tempPwd, devTag, imageData, strErr);

    // The cycle is over before the signal goes out: a receiver may start the
    // next one, or delete this widget, from its handler. Nothing of the widget
    // is touched once the emission has begun.
    if (code == 0) {
        const QImage face = tqm_public::CPictureDecoder::decode(QByteArray::fromStdString(imageData));
        if (face.isNull())
            loadDefaultFace();
        else
            faceLabel->setPixmap(QPixmap::fromImage(face));

        std::vector<tqm_service::SUsergIdName> groups;
        permMng->getUserGroups(userName, groups);
        QVariantList userGroup;
        userGroup.reserve(1 + 2 * static_cast<int>(groups.size()));
        userGroup.append(QVariant::fromValue(static_cast<qulonglong>(groups.size())));
        for (const tqm_service::SUsergIdName &group : groups) {
            userGroup.append(QString::fromStdString(group.usergName));
            userGroup.append(group.usergId);
        }

        identifying = false;
        emit BIdentifyResult(0, QString::fromStdString(userName), QString::fromStdString(tempPwd),
                             QString::fromStdString(devTag), userGroup, QString());
        wipe(tempPwd); // a local: the widget itself is not touched
    } else if (code == 1 || code == 3) {
        identifying = false;
        emit BIdentifyResult(code, QString(), QString(), QString(), QVariantList(),
                             CServiceTexts::shown(QString::fromStdString(strErr)));
    }
}

QString CBIWidget::sysLogin(const QString &userName, const QString &passWord, int groupId,
                            int expireTime)
{
    QString result;
    int ret = -10000;
    if (!permMng) {
        result = tr("内存出错");
    } else {
        std::string password = toServiceBytes(passWord);
        ret = permMng->userLogin(toServiceBytes(userName), password, groupId, expireTime, std::string(), false);
        wipe(password);
        switch (ret) {
        case 0:
        case 2:
            result = QStringLiteral("0");
            break;
        case 1:
            result = tr("用户不具有指定权限");
            break;
        case -1:
            result = tr("未知错误,系统可能未正常启动");
            break;
        case -1000:
            result = tr("无用户登录信息");
            break;
        case -1006:
            result = tr("输入名称不存在");
            break;
        case -1007:
            result = tr("输入名称不唯一");
            break;
        case -1010:
            result = tr("不允许在该节点登录");
            break;
        case -1011:
            result = tr("用户口令错误");
            break;
        case -1012:
            result = tr("用户已失效");
            break;
        case -1013:
            result = tr("用户已锁定");
            break;
        case -1014:
            result = tr("用户不属于所选用户组");
            break;
        default:
            result = tr("未知错误");
            break;
        }
    }

    const QString now = QDateTime::currentDateTime().toString(Qt::TextDate);
    bool loggerOk = false;
    log4cplus::Logger logger = tqm_public::getLogger(loggerOk);
    // The macro tests the INFO level itself. Neither the password nor the
    // group id goes into the log.
    if (loggerOk) {
        LOG4CPLUS_INFO_FMT(logger, "sysLogin userName:%s, expireTime:%d, time :%s, ret:%d",
                           loggedName(userName).constData(), expireTime,
                           now.toLocal8Bit().constData(), ret);
    }
    return result;
}

int CBIWidget::checkUserValid(const QString &strUserName, const QString &password)
{
    if (!permMng)
        return -10000;
    std::string bytes = toServiceBytes(password);
    const int code = permMng->checkUserPwd(toServiceBytes(strUserName), bytes);
    wipe(bytes);
    return code;
}
