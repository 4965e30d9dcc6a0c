#include "SessionDialogs.h"

#include <QDialog>

#include <algorithm>
#include <utility>

SessionDialogs::SessionDialogs(QObject* parent) : QObject(parent) {}

SessionDialogs::~SessionDialogs() {
    // Without a session end (the application going down): nothing of theirs runs.
    std::vector<Entry> open = std::move(open_);
    open_.clear();
    for (Entry& entry : open)
        Discard(entry);
}

void SessionDialogs::Open(QDialog* dialog, FinishStep finish, EndStep end) {
    if (!dialog)
        return;
    open_.push_back(Entry{dialog, std::move(finish), std::move(end)});
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) { OnFinished(dialog, result); });
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

void SessionDialogs::OnFinished(QDialog* dialog, int result) {
    Entry entry;
    if (!Take(dialog, &entry))
        return;
    dialog->disconnect(this);
    // Still inside the dialog's own done(): it goes once the event loop has it back.
    dialog->deleteLater();
    if (entry.finish)
        entry.finish(*dialog, result);
}

void SessionDialogs::Withdraw(QDialog* dialog) {
    Entry entry;
    if (Take(dialog, &entry))
        Discard(entry);
}

void SessionDialogs::EndAll() {
    // End steps first, while every dialog is still there; a dialog that an end step
    // opened ends as well.
    while (!open_.empty()) {
        std::vector<Entry> ending = std::move(open_);
        open_.clear();
        for (Entry& entry : ending) {
            if (entry.dialog && entry.end)
                entry.end(*entry.dialog);
        }
        for (Entry& entry : ending)
            Discard(entry);
    }
}

bool SessionDialogs::Take(const QDialog* dialog, Entry* taken) {
    const auto it =
        std::find_if(open_.begin(), open_.end(), [dialog](const Entry& entry) { return entry.dialog == dialog; });
    if (it == open_.end())
        return false;
    *taken = std::move(*it);
    open_.erase(it);
    return true;
}

void SessionDialogs::Discard(Entry& entry) {
    QDialog* dialog = entry.dialog.data();
    if (!dialog)
        return;
    dialog->disconnect(this);
    // No loop of the dialog's own runs (see the header), so it can go at once, and a
    // dialog of the next session never meets this one.
    delete dialog;
}
