// Stands in for the desktop's web browser: records every address handed to it
// (register it with QDesktopServices::setUrlHandler; list this header among
// the test's sources so that it is moc'ed).
#pragma once

#include <QObject>
#include <QUrl>

#include <vector>

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};
