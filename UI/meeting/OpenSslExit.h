// OpenSSL's own clean-up at exit, left out for the whole process.
//
// The first use of OpenSSL registers that clean-up unless told otherwise, and it runs
// at exit before the process is gone, while threads that used OpenSSL may still run or
// end later: GStreamer's pool threads after a share's pipeline stopped, a teardown that
// timed out (see QJRtcRuntime). A thread that uses OpenSSL after the clean-up crashes
// the process on its way out; one that merely ends after it keeps what OpenSSL held for
// it (its random generators, its error queue), never freed. The programs call this
// first thing in main, before anything may use OpenSSL: the host's share identity
// does, earlier than the WebRTC library that asks for the same.
#pragma once

namespace OpenSslExit {

void LeaveCleanUpOut();

}  // namespace OpenSslExit
