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

    AdminButtonsForm(QButtonGroup* group, QWidget* parent = nullptr);

    void SetupButtons();
    void AddHost(const ShareHostInfo& host);
    void RefreshButtons();

    const QVector<ShareHostInfo>& Hosts() const { return hosts_; }

    // What an entry shows: the name without a leading "DESKTOP-" (case-sensitive).
    static QString DisplayName(const QString& shareName);

private:
    QButtonGroup* group_;
    QVector<ShareHostInfo> hosts_;
};
