#pragma once

#include <QLabel>

class NoticeWindow;

// Where a screenshot went: a short notice with the file's path, over the
// board, that goes by itself once it has been read.
class ShotSavedNotice : public QLabel {
    Q_OBJECT
public:
    static constexpr int kShownMs = 5000;

    // Shows the notice for path with its top-right corner at topRight (global).
    static ShotSavedNotice* showFor(const QString& path, const QPoint& topRight);

    NoticeWindow* notice() const { return m_notice; }

private:
    explicit ShotSavedNotice(const QString& path);

    NoticeWindow* m_notice;
};
