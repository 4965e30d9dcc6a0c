#pragma once

#include <QVector>
#include <QWidget>

#include "ShareHostInfo.h"

class QButtonGroup;

// One row of the home page's share list: up to four shares as ItemButtons
// named "pushButton_admin0" to "pushButton_admin3".
class AdminButtonsForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButtonsPerRow = 4;
    // An icon above two lines of name, at design size.
    static constexpr int kButtonHeight = 72;

    AdminButtonsForm(QButtonGroup* group, QWidget* parent = nullptr);

    void SetupButtons();
    // The row shows hosts (at most kButtonsPerRow); sameName[i] marks a name another
    // entry of the list shows too. Buttons whose share did not change are left alone.
    void SetHosts(const QVector<ShareHostInfo>& hosts, const QVector<bool>& sameName);

    const QVector<ShareHostInfo>& Hosts() const { return hosts_; }

    // What an entry shows: the name without a leading "DESKTOP-" (case-sensitive).
    static QString DisplayName(const QString& shareName);

private:
    QButtonGroup* group_;
    QVector<ShareHostInfo> hosts_;
};
