#include "PhoneMirroring.h"

#include <QDebug>
#include <QMetaObject>
#include <QTimer>

#include "MeetingHost.h"
#include "MirrorWidget.h"
#include "RequestMirrorDialog.h"
#include "SessionDialogs.h"

PhoneMirroring::PhoneMirroring(const Context& context, QObject* parent) : SessionFeature(context, parent) {}

PhoneMirroring::~PhoneMirroring() = default;

void PhoneMirroring::OnHostMade(MeetingHost& host) {
    connect(&host, &MeetingHost::RequestMirror, this, &PhoneMirroring::OnRequest);
}

void PhoneMirroring::OnRequest(uint userId, const QString& name) {
    qDebug() << "-------------->request mirror";
    // The address of the member who asks, read while the request is the host's pending one.
    const QString address = Host() ? QString::fromStdString(Host()->MirrorRequestAddress()) : QString();
    // Without it the phone's servers could not tell the member from anyone else on the
    // LAN: such a request is turned down instead of opening them to all.
    if (address.isEmpty()) {
        qDebug() << "mirror request refused: the member's address is unknown";
        if (Host())
            Host()->RefuseMirror(userId);
        return;
    }
    // The member left before the request reached this thread.
    if (!IsHostMember(userId)) {
        qDebug() << "mirror request refused: the member has left";
        Host()->RefuseMirror(userId);
        return;
    }
    if (const auto open = windows_.find(userId); open != windows_.end()) {
        // The member's phone already shows here: it keeps its window and the request is
        // turned down without asking the host, whose agreement could change nothing.
        if (open->second->isVisible()) {
            qDebug() << "mirror request refused: the member's phone is already shown";
            Host()->RefuseMirror(userId);
            return;
        }
        // A window that never showed a picture waits for a phone that did not come (or
        // could not reach it), and the member now starts over: it goes before the host
        // is asked, so its port is free again and a removal it had already sent is
        // handled before the host can answer instead of taking the new window along.
        windows_.erase(open);
    }
    // The host keeps one request waiting at a time; a dialog still open here belongs to
    // one it no longer waits for, and an answer from it would go to this member.
    if (request_)
        Dialogs().Withdraw(request_);
    auto* dialog = new RequestMirrorDialog(name, Window());
    request_ = dialog;
    requestUser_ = userId;
    Dialogs().Open(dialog, [this, userId, address](QDialog& finished, int result) {
        if (request_.data() == &finished) {
            request_ = nullptr;
            requestUser_ = 0;
        }
        Answer(userId, address, result == 1);
    });
}

void PhoneMirroring::Answer(uint userId, const QString& address, bool accepted) {
    if (!Host())
        return;
    // A member who left meanwhile would never hear the port, and the phone's servers
    // would wait for it until the share ends.
    if (!accepted || !IsHostMember(userId)) {
        Host()->RefuseMirror(userId);
        return;
    }
    auto window = std::make_unique<MirrorWidget>(userId);
    // Only the member who asked may connect to the phone's servers.
    window->SetPeerAddress(address);
    const quint16 port = window->Start();
    if (port == 0) {
        window.reset();
        Host()->RefuseMirror(userId);
        // This runs inside the request dialog's own code, which waits for no message box.
        emit Notice(tr("无法启动投屏服务"));
        return;
    }
    connect(window.get(), &MirrorWidget::RemoveMirrorWindow, this, &PhoneMirroring::RemoveMirrorWindow,
            Qt::QueuedConnection);
    // The host keeps one request pending at a time, so no other window of this member
    // appeared while the dialog was open.
    windows_[userId] = std::move(window);
    Host()->AcceptMirror(port, userId);
}

void PhoneMirroring::NoteHostMembers(const std::list<MeetingUser>& users) {
    {
        std::lock_guard<std::mutex> guard(hostMembersLock_);
        hostMembers_.clear();
        for (const MeetingUser& user : users) {
            if (user.id != 0)
                hostMembers_.insert(user.id);
        }
    }
    // One check at a time is enough: it reads the list as it is when it runs.
    if (!memberCheckPosted_.exchange(true))
        QMetaObject::invokeMethod(this, [this] { DropDepartedMembers(); }, Qt::QueuedConnection);
}

bool PhoneMirroring::IsHostMember(uint userId) const {
    std::lock_guard<std::mutex> guard(hostMembersLock_);
    return hostMembers_.count(userId) != 0;
}

void PhoneMirroring::DropDepartedMembers() {
    memberCheckPosted_ = false;
    if (!Host())
        return;
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (IsHostMember(it->first)) {
            ++it;
            continue;
        }
        qDebug() << "mirror window closed: its member has left" << it->first;
        it->second->disconnect(this);
        it = windows_.erase(it);
    }
    if (request_ && !IsHostMember(requestUser_)) {
        qDebug() << "mirror request withdrawn: its member has left" << requestUser_;
        Dialogs().Withdraw(request_);
        request_ = nullptr;
        // Frees the host's one waiting request for the other members, if it still waits.
        Host()->RefuseMirror(requestUser_);
        requestUser_ = 0;
    }
}

MirrorWidget* PhoneMirroring::MirrorWindow(uint userId) const {
    const auto it = windows_.find(userId);
    return it == windows_.end() ? nullptr : it->second.get();
}

void PhoneMirroring::RemoveMirrorWindow(uint userId) { windows_.erase(userId); }

void PhoneMirroring::OnSessionEnding() {
    request_ = nullptr;
    requestUser_ = 0;
}

void PhoneMirroring::OnSessionEnded() {
    for (auto& entry : windows_)
        entry.second->disconnect(this);
    windows_.clear();
    // The host's thread has been joined: nobody writes the list any more.
    std::lock_guard<std::mutex> guard(hostMembersLock_);
    hostMembers_.clear();
}
