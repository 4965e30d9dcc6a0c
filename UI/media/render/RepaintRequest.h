// Asks the GUI thread to repaint a video view once a new picture is there. Any thread
// may post; posts coalesce until the GUI thread has taken the last one, so a producer
// costs at most one queued event at a time and a view with nothing new is never
// repainted. A hidden view ignores the request and paints what is current when shown.
#pragma once

#include <atomic>

class QWidget;

class RepaintRequest {
public:
    // The view must outlive the request's pending event; a member of the view does.
    explicit RepaintRequest(QWidget* view) : view_(view) {}
    RepaintRequest(const RepaintRequest&) = delete;
    RepaintRequest& operator=(const RepaintRequest&) = delete;

    void Post();

private:
    QWidget* view_;
    std::atomic<bool> posted_{false};
};
