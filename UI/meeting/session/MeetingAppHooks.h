// The calls a session makes straight into the application object, from the session's
// own threads rather than through queued signals. The application object implements
// this; so do the test drivers. Implementations do their own locking: the calls arrive
// on the host thread (user list), the capture thread (host preview) and, on the viewer
// side, the peer connection's thread.
//
// Host side:
//   SetUserList   - host thread, after every admission and every closed connection;
//                   the list holds every admitted viewer in the host's order.
//   ShowVideoFrame - capture thread, every captured picture (local preview); the planes
//                   are valid only during the call.
//
// Calls that only one side makes get an empty default body, so a driver of one side
// implements only what that side calls.
#pragma once

#include <list>

#include "I420Frame.h"
#include "MeetingUser.h"

class MeetingAppHooks {
public:
    virtual ~MeetingAppHooks() = default;
    virtual void SetUserList(std::list<MeetingUser> users) = 0;
    virtual void ShowVideoFrame(const I420Frame& frame) = 0;
};
