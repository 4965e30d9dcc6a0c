// The window that shows one phone's mirrored screen. It owns the phone's command server
// (which starts the media server) and an H.264 decoder, and draws the decoded pictures
// with the OpenGL view. It stays hidden until the phone's first media frame, and asks
// the application to delete it when it is closed (by its close button, by the phone's
// disconnection, or by the application).
//
// Threads: construction, Start, SetPeerAddress and destruction on the GUI thread; the
// mirror callbacks on the servers' threads (decoding runs on the media server's).
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

#include "mirrorcallback.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
class MirrorWidgetMask;

namespace Ui {
class MirrorWidget;
}

namespace mirror {
class CommandServer;
}

class MirrorWidget : public QWidget, public mirror::MirrorCallback {
    Q_OBJECT

public:
    static constexpr quint16 kFirstPort = 20000;
    static constexpr quint16 kLastPort = 20999;

    explicit MirrorWidget(const uint& userId, QWidget* parent = nullptr);
    // Deletes the command server first (its threads are joined, so no callback follows),
    // then the decoder.
    ~MirrorWidget() override;

    // The address of the member whose request was accepted, as the host sees that
    // member's connection: the servers then serve connections from it alone. Call
    // before Start. Left empty, any address on the network is served.
    void SetPeerAddress(const QString& address);

    // Opens the decoder and starts the command server on the first free port of
    // 20000-20999; that port, or 0 when mirroring cannot start.
    quint16 Start();

    uint UserId() const { return userId_; }

    // mirror::MirrorCallback (servers' threads).
    void OnMirrorConnected(const char* serial, const char* name) override;
    void OnMirrorDisconnected(const char* serial) override;
    void OnMirrorData(const char* serial, const uint8_t* data, int size, bool keyFrame) override;

signals:
    void RemoveMirrorWindow(uint user_id);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool OpenDecoder();
    void ShowDecodedFrames();

    Ui::MirrorWidget* ui_;
    uint userId_;
    QPointer<MirrorWidgetMask> mask_;
    std::unique_ptr<mirror::CommandServer> commandServer_;
    // Media-server thread only.
    bool shown_ = false;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    QString peerAddress_;
};
