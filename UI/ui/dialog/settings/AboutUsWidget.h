#pragma once

#include <QWidget>

class QLabel;
class SettingDialogHost;

// The "关于我们" page: logo, version, description, legal links and the
// maker's web address. The three link labels open pages of the maker's site.
class AboutUsWidget : public QWidget {
    Q_OBJECT
public:
    // host may be null: the links then open nothing.
    explicit AboutUsWidget(SettingDialogHost* host, QWidget* parent = nullptr);

    // The page below the site address, or an empty URL when the address is
    // not an absolute http(s) address with a host.
    static QUrl PageUrl(const QString& site, const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_pushButton_image_clicked();

private:
    void BuildForm();

    SettingDialogHost* host_;
    QLabel* label_url_ = nullptr;
    QLabel* label_privacy_ = nullptr;
    QLabel* label_agreement_ = nullptr;
};
