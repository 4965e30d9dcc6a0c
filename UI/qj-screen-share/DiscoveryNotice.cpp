/*
 * Tells the user, over window_, what LAN discovery lacks, then keeps watching how discovery is
 * used. CheckService runs the check once: it may show a non-modal notice and then starts a loop.
 * Every kCheckDelayMs, CheckUse asks use_ whether browsing or announcing fails. Once the service
 * that was missing at the start is ready, it offers a restart.
 */
#include "DiscoveryNotice.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <utility>

#include "DiscoveryServiceCheck.h"
#include "MessageBoxDialog.h"

DiscoveryNotice::DiscoveryNotice(ProgramSettings settings, std::function<Use()> use, QObject* parent)
    : QObject(parent), settings_(settings), use_(std::move(use)) {}

DiscoveryNotice::~DiscoveryNotice() = default;

void DiscoveryNotice::SetCheck(std::unique_ptr<DiscoveryServiceCheck> check) { check_ = std::move(check); }

void DiscoveryNotice::CheckService() {
    if (!check_)
        check_ = DiscoveryServiceCheck::Create();
    // This is recorded even when the user has turned the notice off, so the restart offer can
    // still come later.
    serviceMissing_ = !check_->Ready();
    if (serviceMissing_ && settings_.TellDiscoveryMissing()) {
        // The program installs and starts nothing itself: it says what the user has to do.
        QString text = tr("为了发现局域网中正在共享的设备\n以及将您的共享发布于局域网内,\n需要运行 avahi 服务");
        const QStringList missing = check_->MissingPackages();
        if (check_->DaemonStopped())
            text += tr("。\n%1 已安装，但它的服务没有运行，\n请启动该服务：systemctl start %1")
                        .arg(QLatin1String(DiscoveryServiceCheck::kDaemonService));
        // When the daemon is stopped, the package list is appended as a further sentence.
        // Otherwise it follows the opening text directly.
        if (!missing.isEmpty())
            text += check_->DaemonStopped() ? tr("\n并安装软件包：\n%1").arg(missing.join(QLatin1Char(' ')))
                                            : tr("，请安装软件包：\n%1").arg(missing.join(QLatin1Char(' ')));
        // A notice beside the home page, not a modal loop: a pupil can join by address
        // while it is up.
        auto* box = new MessageBoxDialog(window_);
        box->setObjectName(QStringLiteral("discoveryNotice"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->SetMessage(text);
        box->SetButtons(2, tr("确定"), tr("不再提示"));
        ProgramSettings settings = settings_;
        // Only a MessageBoxCancel result turns the notice off for later starts. Any other close
        // leaves it on.
        connect(box, &QDialog::finished, this, [settings](int result) {
            if (result == MessageBoxCancel)
                settings.SetTellDiscoveryMissing(false);
        });
        notice_ = box;
        box->show();
    }
    QTimer::singleShot(kCheckDelayMs, this, &DiscoveryNotice::CheckUse);
}

void DiscoveryNotice::CheckUse() {
    const Use use = use_();
    // While use is not failing, CheckUse schedules nothing more, so watching stops for good.
    if (!use.failing)
        return;
    if (serviceMissing_ && check_ && check_->Ready()) {
        MessageBoxDialog box(window_);
        box.SetMessage(use.browsing ? tr("需要重启软件才能发现局域网共享\n是否重启软件？")
                                    : tr("需要重启软件才能被其他设备发现共享\n是否重启软件？"));
        box.SetButtons(2, tr("重启"), tr("取消"));
        if (box.exec() == MessageBoxOk)
            QCoreApplication::exit(1000);
        // The offer is made once, and polling ends whether the user restarts or not.
        return;
    }
    QTimer::singleShot(kCheckDelayMs, this, &DiscoveryNotice::CheckUse);
}
