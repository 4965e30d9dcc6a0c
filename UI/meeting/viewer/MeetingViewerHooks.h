// What a viewer session hands to whoever runs it: the session controller (which passes
// everything but the end on to the application object), the probes and the test
// drivers. MeetingViewer is given it when it is made.
//
// All calls arrive on the GUI thread:
//   SetShareTitle, SetUserList,
//   SetSourceChanging          - straight from the message handler;
//   TakeFileOffer (ReceiveFile), ShowQuestion,
//   EndQuestion                - from a zero-delay timer, dropped when the viewer is gone;
//   CloseSession               - from a zero-delay timer once the session ended by itself
//                                (MeetingViewer::EndedBy says why); the owner may
//                                delete the viewer from there;
//   SetConnectionInterrupted,
//   IsShareAnnounced           - straight from the viewer's own timers and sockets: they
//                                must not delete the viewer.
// Decoded pictures do not pass here: the player hands them straight to the
// VideoFrameTarget the viewer was made with.
#pragma once

#include <QString>

#include <list>
#include <string>

#include "MeetingUser.h"

class MeetingViewerHooks {
public:
    virtual ~MeetingViewerHooks() = default;
    virtual void SetShareTitle(const QString& title) = 0;
    // Viewer-side lists: every id is 0, the host's order is kept. The same signature as
    // MeetingAppHooks::SetUserList, so one override in the application serves both.
    virtual void SetUserList(std::list<MeetingUser> users) = 0;
    // url is http://<host>:<file port>/download/<id>; fileName is the name the host
    // offered, whole and unscreened (FileDownloader::SafeFileName fits it to the save
    // folder, keeping its extension).
    virtual void ReceiveFile(const QString& url, const QString& fileName) = 0;
    // The same offer to a receiver that may turn it down: false when it cannot take the
    // file (it already holds as many offers as it can), and the viewer tells the host so
    // that the file is not left waiting unsaid. sha256: the digest the offer named (64 hex
    // digits, empty from an older host); a receiver that saves the file keeps it only when
    // its bytes match, and otherwise calls MeetingViewer::ReportFileUnverified. Taken, by
    // default.
    virtual bool TakeFileOffer(const QString& url, const QString& fileName, const QString& sha256) {
        (void)sha256;
        ReceiveFile(url, fileName);
        return true;
    }
    // title: the question's text, empty when the host sent none.
    virtual void ShowQuestion(int type, const std::string& questionId, const QString& title) = 0;
    // The host's question of that id takes no more answers (the host may say so of any
    // id at any time).
    virtual void EndQuestion(const std::string& questionId) { (void)questionId; }
    virtual void CloseSession() = 0;
    // The session's pictures stopped or its connection broke, and it is getting itself
    // back (true; elapsedMs: how long since the last picture), or pictures come again
    // (false).
    virtual void SetConnectionInterrupted(bool interrupted, qint64 elapsedMs) {
        (void)interrupted;
        (void)elapsedMs;
    }
    // The host changes what it shares (true): the last picture stays, with a word that
    // the new one is on its way; its pictures come now (false): the word goes with the
    // next picture. A host that predates the word never says it.
    virtual void SetSourceChanging(bool changing) { (void)changing; }
    // Whether the share at ip:port is still announced on the LAN, as far as the
    // application knows: a viewer that cannot reach it keeps trying while it is, and
    // one whose host refuses it after the announcement went takes the share as ended.
    virtual bool IsShareAnnounced(const QString& ip, quint16 port) {
        (void)ip;
        (void)port;
        return false;
    }
};
