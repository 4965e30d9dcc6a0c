// A member's phone mirrored on the host's screen: the member's request, put to the host
// in a dialog of the session; on agreement, a window whose servers only the member's
// address may reach, for as long as the member stays. A member who leaves takes its
// window and its waiting request along; the session's end takes all of them.
#pragma once

#include <QPointer>
#include <QString>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "MeetingUser.h"
#include "SessionFeature.h"

class MirrorWidget;
class RequestMirrorDialog;

class PhoneMirroring : public SessionFeature {
    Q_OBJECT
public:
    explicit PhoneMirroring(const Context& context, QObject* parent = nullptr);
    ~PhoneMirroring() override;

    // A host that starts reports its members' requests here.
    void OnHostMade(MeetingHost& host) override;
    // The session's dialogs were ended: the request's dialog went with them.
    void OnSessionEnding() override;
    // Every window goes, and the members are forgotten.
    void OnSessionEnded() override;

    // Any thread (the host's, with every change of its members): who the members are.
    void NoteHostMembers(const std::list<MeetingUser>& users);

    // The window of a member's phone, or null.
    MirrorWidget* MirrorWindow(uint userId) const;
    // The window asked to go (its phone left, or the host closed it).
    void RemoveMirrorWindow(uint userId);


Q_SIGNALS:
    // Something the host should read: shown once the calls on the stack returned.
    void Notice(QString text);

private:
    void OnRequest(uint userId, const QString& name);
    void Answer(uint userId, const QString& address, bool accepted);
    bool IsHostMember(uint userId) const;
    // A member who left takes its window (and the phone's servers) and its waiting
    // request along.
    void DropDepartedMembers();

    std::map<uint, std::unique_ptr<MirrorWidget>> windows_;
    QPointer<RequestMirrorDialog> request_;
    uint requestUser_ = 0;
    // The running host's members, written on its thread.
    mutable std::mutex hostMembersLock_;
    std::set<uint> hostMembers_;
    std::atomic<bool> memberCheckPosted_{false};
};
