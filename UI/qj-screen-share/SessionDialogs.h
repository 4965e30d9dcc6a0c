// The dialogs that belong to the running sharing session: on a host the question
// set-up, the census of an open question and a member's mirror request, on a viewer
// the answer to the host's question. They live and die with the session.
//
// Each is shown modal to the whole application, as exec() would show it, but none
// runs an event loop of its own. A dialog that a peer can bring up (a question, a
// request) would otherwise open its loop inside the loop of the one before and nest
// one more loop per message, and a session that ends under a running loop leaves the
// code after exec() to act on a session that is gone.
//
// Rules for the dialogs kept here: their own code runs no modal loop either (a note
// they show is shown the same way), so a dialog can be deleted whenever the GUI
// thread is not inside one of its own handlers; and a finish step runs inside the
// dialog's done(), so it only reads the dialog and acts, and waits for nothing (what
// needs a modal loop of its own goes to the next event-loop turn).
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QDialog;

class SessionDialogs : public QObject {
    Q_OBJECT
public:
    // What the session does with a finished dialog (its done() result); the dialog
    // is still whole and is deleted once the event loop has it back.
    using FinishStep = std::function<void(QDialog& dialog, int result)>;
    // What has to happen before an open dialog goes with its session (a census
    // writes the answers it has).
    using EndStep = std::function<void(QDialog& dialog)>;

    explicit SessionDialogs(QObject* parent = nullptr);
    ~SessionDialogs() override;

    // Takes the dialog, not shown yet, and shows it modal to the application.
    void Open(QDialog* dialog, FinishStep finish, EndStep end = EndStep());
    // Takes one open dialog back from the session: closed and deleted at once, with
    // neither its finish nor its end step.
    void Withdraw(QDialog* dialog);
    // The session ends: every open dialog runs its end step, then all are closed and
    // deleted; none of their finish steps runs.
    void EndAll();

private:
    struct Entry {
        QPointer<QDialog> dialog;
        FinishStep finish;
        EndStep end;
    };

    void OnFinished(QDialog* dialog, int result);
    // Removes the dialog's entry; false when it had none.
    bool Take(const QDialog* dialog, Entry* taken);
    void Discard(Entry& entry);

    std::vector<Entry> open_;
};
