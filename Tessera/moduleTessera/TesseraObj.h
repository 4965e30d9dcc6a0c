#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "UserInfoDialog.h"
#include "VersionChecker.h"
#include "corelink.h"

// The module's QObject side: the cached version answer, the user-state
// signal and the user-information window. GUI thread only.
class TesseraObj : public QObject {
    Q_OBJECT
public:
    TesseraObj();
    ~TesseraObj() override;

    // Answers from the cached version answer inside the call; otherwise asks
    // the account service and answers later on the GUI thread.
    void CheckVersion(bg::Callback callback);
    const bg::Value& CachedVersionAnswer() const { return versionChecker_.CachedAnswer(); }

    // The user-information window, made on first use with parent; a window
    // already open is returned as it is (a later parent is ignored). Closing
    // it deletes it, so the next call makes a new one.
    UserInfoDialog* ShowUserInfoDialog(QWidget* parent);

public slots:
    // Emits "vipstate_sig" with the user record's JSON.
    void slot_sendSig();

private:
    VersionChecker versionChecker_;
    QPointer<UserInfoDialog> userInfo_;
};
