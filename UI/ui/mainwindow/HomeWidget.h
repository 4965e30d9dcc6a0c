#pragma once

#include <QVector>
#include <QWidget>

#include "ShareHostInfo.h"

namespace Ui {
class HomeWidget;
}
class AdminButtonsForm;
class ItemButton;
class MainWindowHost;
class ProgramSettings;
class QButtonGroup;
class QTimer;

// Page 0 of the main window: create a share under a name, list the shares
// found on the local network and join one of them, from the list or by a
// typed address. Creating and joining go to the program through host, and
// the names typed are kept in the settings it hands out (none: they do nothing,
// and nothing is kept).
class HomeWidget : public QWidget {
    Q_OBJECT
public:
    // The port a typed address is joined on.
    static constexpr quint16 kManualJoinPort = 9501;
    // The most shares the list shows, however many are announced.
    static constexpr int kMaxListedShares = 200;
    // The join area's height at design size: with the list, and with "暂无共享".
    static constexpr int kListHeight = 190;
    static constexpr int kEmptyHeight = 132;

    explicit HomeWidget(MainWindowHost* host, QWidget* parent = nullptr);
    ~HomeWidget() override;

    void UpdateHostList(const QVector<ShareHostInfo>& hosts);
    // Asks for a name and joins the share the button keeps.
    void JoinHost(AdminButtonsForm* row, ItemButton* button);

    QButtonGroup* ButtonGroup() const { return group_; }

    // The share name offered on a first start: the computer's name without a
    // leading "DESKTOP-" (case-sensitive).
    static QString DefaultShareName(const QString& hostName);
    // Four dotted decimal numbers 0-255 without leading zeros, nothing else.
    static bool IsValidAddress(const QString& text);

    // What a typed join leads to.
    enum class ManualJoin { Join, AskAddressAgain, AskNameAgain };
    static ManualJoin CheckManualJoin(const QString& address, const QString& userName);

public slots:
    void on_pushButton_create_share_clicked();
    void on_pushButton_manual_input_clicked();
    void on_lineEdit_create_share_editingFinished();

private:
    // The share name's length against its limit; refused: the last input went past it.
    void ShowNameCount(bool refused);
    // The settings the page and its join dialogs keep, as the host hands them (none: defaults).
    ProgramSettings Settings() const;

    // How long a refused input keeps the count red.
    static constexpr int kRefusedShownMs = 1500;

    Ui::HomeWidget* ui_;
    MainWindowHost* host_;
    QButtonGroup* group_;
    QTimer* refusedTimer_ = nullptr;
};
