#include "SessionScreens.h"

#include <QDebug>
#include <QTimer>

#include <cstdio>
#include <utility>

#include "DesktopTypes.h"
#include "LoadingDialog.h"
#include "LockIpDialog.h"
#include "MainWindow.h"
#include "MessageBoxDialog.h"
#include "PreViewDialog.h"
#include "SettingsUtil.h"
#include "TimeUtil.h"
#include "ViewWidget.h"

using Phase = SessionController::Phase;
using Cause = SessionController::EndCause;

namespace {

// Lets go of a window held in a pointer: none of its signals reach owner any more,
// close puts it away, and it is deleted later, as it may be running its own button's
// slot further down the stack.
template <typename Window, typename Close>
void LetGo(QPointer<Window>& held, QObject* owner, Close close) {
    Window* window = held.data();
    held = nullptr;
    if (!window)
        return;
    window->disconnect(owner);
    close(window);
    window->deleteLater();
}

}  // namespace

SessionScreens::SessionScreens(SessionController& session, QObject* parent) : QObject(parent), session_(session) {
    connect(&session_, &SessionController::PhaseChanged, this, &SessionScreens::OnPhaseChanged);
    connect(&session_, &SessionController::StartProgress, this, &SessionScreens::OnStartProgress);
    // The notice over the last picture while the viewer gets its share back.
    connect(&session_, &SessionController::ReconnectingFor, this, [this](qint64 elapsedMs) {
        if (mainWindow_ && !quiet_)
            mainWindow_->SessionPage()->SetInterrupted(true, elapsedMs);
    });
    connect(&session_, &SessionController::Ending, this, &SessionScreens::OnEnding);
    connect(&session_, &SessionController::Ended, this, &SessionScreens::OnEnded);
    endingNotice_.setSingleShot(true);
    connect(&endingNotice_, &QTimer::timeout, this, [this] {
        // A failed start's window stays to say why; nothing else is open at the end.
        if (session_.CurrentPhase() == Phase::Ending && mainWindow_ && !quiet_ && !busy_)
            ShowBusy(tr("正在结束共享…"));
    });
}

SessionScreens::~SessionScreens() { DropWindows(); }

void SessionScreens::DropWindows() {
    delete busy_.data();
    delete sourcePicker_.data();
    delete lockResult_.data();
}

void SessionScreens::SetLocked(bool locked) {
    session_.SetLocked(locked);
    if (lockResult_ && !lockResult_->isVisible())
        delete lockResult_.data();
    if (!lockResult_)
        lockResult_ = new LockIpDialog(mainWindow_);
    lockResult_->SetLocked(locked);
    lockResult_->show();
}

LoadingDialog* SessionScreens::BusyWindow() const { return busy_.data(); }

QString SessionScreens::StepText(int step) {
    const int shown = qBound(0, step, SessionController::kStartSteps - 1);
    static const char* const kTexts[SessionController::kStartSteps] = {
        QT_TR_NOOP("正在启动辅助程序…"),
        QT_TR_NOOP("正在等待中转服务就绪…"),
        QT_TR_NOOP("正在向中转服务推流…"),
        QT_TR_NOOP("正在等待首个画面…"),
    };
    return tr("%1（%2/%3）").arg(tr(kTexts[shown])).arg(shown + 1).arg(SessionController::kStartSteps);
}

QString SessionScreens::StepFailure(int step) {
    static const char* const kTexts[SessionController::kStartSteps] = {
        QT_TR_NOOP("辅助程序没有启动"),
        QT_TR_NOOP("中转服务没有就绪"),
        QT_TR_NOOP("中转服务没有应答推流"),
        QT_TR_NOOP("推流没有连通，没有画面"),
    };
    if (step < 0 || step >= SessionController::kStartSteps)
        return tr("开启共享失败");
    return tr("开启共享失败\n%1").arg(tr(kTexts[step]));
}

QString SessionScreens::Words(const SessionController& session, Cause cause, const QString& text) {
    const QString unreachable = tr("无法连接共享端！");
    switch (cause) {
    case Cause::UserClosed:
    case Cause::Sleep:
    case Cause::JoinCancelled: return QString();
    case Cause::StartFailed: return StepFailure(session.StalledStep());
    case Cause::JoinFailed: {
        if (!text.isEmpty())
            return text;
        // A typed address is always tried on the first port; a host that had to take
        // another one is reachable only from the list.
        const SessionController::JoinTarget& join = session.LastJoin();
        if (!join.reachedHost)
            return tr("无法连接共享端！\n%1 的 %2 端口没有应答，\n请确认地址，或从共享列表中加入")
                .arg(join.ip)
                .arg(join.port);
        return unreachable;
    }
    case Cause::Locked:
    case Cause::Full:
    case Cause::Refused: return text.isEmpty() ? unreachable : text;
    case Cause::ShareEnded: return tr("共享已结束");
    case Cause::Removed: return tr("你已被移出共享");
    case Cause::Unreachable: return unreachable;
    // Short lines: the message box keeps its width.
    case Cause::RelayLost: return tr("共享已停止\n辅助程序意外退出：\n%1").arg(QStringLiteral("relaycast_win"));
    case Cause::FileServerLost: return tr("共享已停止\n辅助程序意外退出：\n%1").arg(QStringLiteral("filehost_win"));
    case Cause::HostFailed: return tr("共享已停止\n共享服务意外结束");
    }
    return QString();
}

LoadingDialog* SessionScreens::ShowBusy(const QString& text) {
    CloseBusy();
    cancelled_ = false;
    auto* busy = new LoadingDialog(mainWindow_);
    busy_ = busy;
    // Input stays out of the other windows while the session starts, yet nothing waits
    // in a loop of its own: the controller's signals move and end the window.
    busy->setWindowModality(Qt::ApplicationModal);
    busy->SetText(text);
    connect(busy, &QDialog::rejected, this, [this, busy] {
        const Phase phase = session_.CurrentPhase();
        if (busy_ == busy && (phase == Phase::StartingHost || phase == Phase::Joining)) {
            cancelled_ = true;
            session_.End(Cause::UserClosed);
        }
        if (busy_ == busy)
            CloseBusy();
    });
    connect(busy, &LoadingDialog::RetryRequested, this, [this, busy] {
        if (busy_ != busy)
            return;
        CloseBusy();
        emit RetryStartRequested();
    });
    busy->show();
    return busy;
}

void SessionScreens::CloseBusy() {
    LetGo(busy_, this, [](LoadingDialog* busy) { busy->hide(); });
}

// ---- the source chooser ----

PreViewDialog* SessionScreens::SourcePicker() const { return sourcePicker_.data(); }

void SessionScreens::ChooseSource(const ProgramSettings& settings, bool changing) {
    QString reason;
    if (!session_.Allows(changing ? SessionController::Request::ChangeSource : SessionController::Request::ChooseSource,
                         &reason)) {
        qWarning().noquote() << "no source is chosen:" << reason;
        return;
    }
    if (!sourcePicker_) {
        sourcePicker_ = new PreViewDialog(settings, mainWindow_);
        connect(sourcePicker_.data(), &PreViewDialog::SourceChanged, this, &SessionScreens::OnSourceCommitted,
                Qt::QueuedConnection);
    }
    sourcePicker_->SetChangingSource(changing);
    sourcePicker_->RefreshSource();
    sourcePicker_->show();
}

void SessionScreens::OnSourceCommitted() {
    if (!sourcePicker_)
        return;
    int id = 0;
    qjdc::DesktopRect rect;
    bool isWindow = false;
    // Nothing committed: nothing to share (a stale signal after a cancel).
    if (!sourcePicker_->GetSource(&id, &rect, &isWindow))
        return;
    // A join that began since cannot be hosted beside; the chooser went with it.
    QString reason;
    const bool changing = session_.Allows(SessionController::Request::ChangeSource);
    if (!changing && !session_.Allows(SessionController::Request::StartHost, &reason)) {
        qWarning().noquote() << "no share is started:" << reason;
        return;
    }
    const int64_t pressed = sourcePicker_->CommittedNs();
    const int64_t committing = NowNs();
    // A running share's change goes to the host thread first: stopping the preview waits
    // for its capture thread, a while on a busy machine, which the change need not wait for.
    if (!changing)
        sourcePicker_->StopPreview();
    sourcePicker_->hide();
    ShareSource source;
    source.id = id;
    source.x = rect.left;
    source.y = rect.top;
    source.width = rect.right - rect.left;
    source.height = rect.bottom - rect.top;
    source.isWindow = isWindow;
    source.chosenNs = pressed;
    emit SourceChosen(source, changing);
    if (!changing)
        return;
    const int64_t handed = NowNs();
    // The chooser may have gone with the change (a share that ended at once).
    if (sourcePicker_)
        sourcePicker_->StopPreview();
    if (pressed > 0) {
        // The GUI thread's part of a change of source, for the account of a slow one.
        const auto ms = [pressed](int64_t at) { return (at - pressed) / 1e6; };
        std::fprintf(stderr,
                     "[switch] 共享 pressed at %lld ms: the choice was taken up %.0f ms after, the change handed to "
                     "the host %.0f ms after, the preview stopped %.0f ms after\n",
                     static_cast<long long>(pressed / 1000000), ms(committing), ms(handed), ms(NowNs()));
    }
}

void SessionScreens::DropSourcePicker() {
    LetGo(sourcePicker_, this, [](PreViewDialog* picker) { picker->Dismiss(); });
}

// ---- the phases ----

void SessionScreens::OnPhaseChanged(Phase phase) {
    const Phase from = std::exchange(lastPhase_, phase);
    // Hosting cannot begin beside the share joined now.
    if (phase == Phase::Joining)
        DropSourcePicker();
    if (quiet_)
        return;
    switch (phase) {
    case Phase::StartingHost:
        ShowBusy(tr("正在创建共享…"))->SetSteps(0, SessionController::kStartSteps, StepText(0));
        break;
    case Phase::Joining: ShowBusy(tr("正在连接…")); break;
    case Phase::Hosting:
        CloseBusy();
        if (mainWindow_) {
            mainWindow_->SetShareTitle(session_.ShareName());
            mainWindow_->ShowHostView();
        }
        break;
    case Phase::Viewing:
        CloseBusy();
        if (from == Phase::Reconnecting) {
            // The pictures came again.
            if (mainWindow_)
                mainWindow_->SessionPage()->SetInterrupted(false, 0);
            break;
        }
        // The session page comes at once: the picture is already on its way.
        if (mainWindow_) {
            mainWindow_->ShowViewerView();
            mainWindow_->ShowLoading();
            mainWindow_->SetUserList({});
        }
        break;
    case Phase::Reconnecting:  // its notice comes with ReconnectingFor
    case Phase::Idle:
    case Phase::Ending: break;
    }
}

void SessionScreens::OnStartProgress(int done) {
    if (busy_ && !busy_->ShowsFailure())
        busy_->SetSteps(done, SessionController::kStartSteps, StepText(done));
}

void SessionScreens::OnEnding(Cause cause) {
    endingNotice_.start(kEndingNoticeMs);
    // A failed start keeps its window, to say why and offer 重试; anything else ends it.
    if (cause != Cause::StartFailed || cancelled_)
        CloseBusy();
}

void SessionScreens::OnEnded(Cause cause, const QString& text) {
    endingNotice_.stop();
    if (mainWindow_) {
        mainWindow_->SetUserList({});
        mainWindow_->SessionPage()->SetInterrupted(false, 0);
        mainWindow_->ShowVideoFrame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
        mainWindow_->ShowHomeView();
    }
    const bool cancelled = std::exchange(cancelled_, false);
    if (quiet_ || cancelled) {
        CloseBusy();
        return;
    }
    const QString words = Words(session_, cause, text);
    if (cause == Cause::StartFailed && busy_) {
        busy_->ShowFailure(words, true);
        return;
    }
    CloseBusy();
    if (!words.isEmpty())
        Tell(words);
}

void SessionScreens::Tell(const QString& text) {
    QTimer::singleShot(0, this, [this, text] {
        if (quiet_)
            return;
        MessageBoxDialog box(mainWindow_);
        box.SetMessage(text);
        box.SetButtons(1, tr("确定"), QString());
        box.exec();
    });
}
