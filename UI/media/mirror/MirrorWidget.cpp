/*
 * Builds the frameless mirror window and its button overlay, then Start opens the H.264 decoder
 * and binds the command server to a port. Media packets then arrive on a server thread, are
 * decoded from the caller's buffer and each 4:2:0 picture goes to the OpenGL view. Requests to
 * show or close the window made from server threads are queued by name to the widget's own thread.
 */
#include "MirrorWidget.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QList>
#include <QPushButton>
#include <QtMath>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "DialogChrome.h"
#include "I420Frame.h"
#include "MirrorWidgetMask.h"
#include "QssManager.h"
#include "commandserver.h"
#include "corelink.h"
#include "ui_MirrorWidget.h"

// Because of this padding, OnMirrorData can hand the server's buffer to the decoder as it is,
// without copying it into a padded one.
static_assert(mirror::kMirrorDataPadding >= AV_INPUT_BUFFER_PADDING_SIZE,
              "the media server's padding must cover what the decoder reads ahead");

// Q_INIT_RESOURCE declares the registering function where it stands, so it must be used
// at global scope.
static void RegisterMirrorResources() { Q_INIT_RESOURCE(mirror); }

namespace {

// Sizes at scale 1, multiplied by g_dpiScale: at 1.5 the minimum size is 405 x 720 and the header
// is 69.
const int kDesignWidth = 270;
const int kDesignHeight = 480;
const int kHeaderHeight = 46;

void UseMirrorResources() {
    // A function-local static is initialised once, so only the first window registers the
    // resources; later windows skip it.
    static const bool registered = (RegisterMirrorResources(), true);
    (void)registered;
}

}  // namespace

MirrorWidget::MirrorWidget(const uint& userId, QWidget* parent)
    : QWidget(parent), ui_(new Ui::MirrorWidget), userId_(userId) {
    // Registered before setupUi and the style sheet load below read ":/" resource paths.
    UseMirrorResources();
    ui_->setupUi(this);
    setWindowTitle(tr("投屏中..."));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/parts/mirror-widget.css"));
    setMinimumSize(qRound(kDesignWidth * g_dpiScale), qRound(kDesignHeight * g_dpiScale));

    // In a zero-margin grid cell of its own, the mask covers the whole picture and is resized with
    // it.
    mask_ = new MirrorWidgetMask(ui_->openGLWidget);
    auto* layout = new QGridLayout(ui_->openGLWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mask_, 0, 0);

    // Closing goes through closeEvent, so a close from the mask, from the application or from
    // OnMirrorDisconnected always emits RemoveMirrorWindow.
    connect(mask_, &MirrorWidgetMask::CloseMirror, this, &QWidget::close);
    connect(mask_, &MirrorWidgetMask::MinimizeWindow, this, &QWidget::showMinimized);
    connect(mask_, &MirrorWidgetMask::MaximizeWindow, this, &QWidget::showMaximized);
    connect(mask_, &MirrorWidgetMask::ShowNolmalWindow, this, &QWidget::showNormal);

    const QList<QObject*> headerButtons{mask_->CloseButton(), mask_->MinimizeButton(), mask_->MaximizeButton()};
    DialogChrome::SetHeader(this, headerButtons, int(g_dpiScale * kHeaderHeight));
    DialogChrome::MakeFrameless(this);
}

MirrorWidget::~MirrorWidget() {
    commandServer_.reset();
    // These free functions take null pointers, so a window whose decoder never opened is freed the
    // same way.
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    delete ui_;
}

void MirrorWidget::SetPeerAddress(const QString& address) { peerAddress_ = address; }

quint16 MirrorWidget::Start() {
    // The decoder first: once the command server listens, a phone may stream at once.
    if (!OpenDecoder()) return 0;
    // Each port gets a fresh server, and the assignment destroys the one that failed. If 20000 is
    // taken, 20001 is tried next, and so on up to 20999.
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        commandServer_ = std::make_unique<mirror::CommandServer>(this);
        // Set before Listen, so the first connection is already filtered.
        commandServer_->SetAllowedPeer(peerAddress_.toStdString());
        if (commandServer_->Listen(quint16(port))) return quint16(port);
    }
    commandServer_.reset();
    return 0;
}

bool MirrorWidget::OpenDecoder() {
    // A second Start reuses the open decoder.
    if (decoder_) return true;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    decoder_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    // If any step fails, all three objects are freed and decoder_ stays null, which makes
    // OnMirrorData drop every packet.
    if (!decoder_ || !packet_ || !frame_ || avcodec_open2(decoder_, codec, nullptr) < 0) {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        return false;
    }
    return true;
}

void MirrorWidget::closeEvent(QCloseEvent* event) {
    event->accept();
    emit RemoveMirrorWindow(userId_);
}

// Nothing to do here: the window shows itself at the first media frame instead.
void MirrorWidget::OnMirrorConnected(const char* serial, const char* name) {}

void MirrorWidget::OnMirrorDisconnected(const char* serial) {
    // Runs on a server thread; since the widget lives on the GUI thread, AutoConnection queues
    // close there.
    QMetaObject::invokeMethod(this, "close", Qt::AutoConnection);
}

void MirrorWidget::OnMirrorData(const char* serial, const uint8_t* data, int size, bool keyFrame) {
    // shown_ is touched only on the media thread, so the show request is queued to the GUI thread
    // just once.
    if (!shown_) {
        shown_ = true;
        QMetaObject::invokeMethod(this, "show", Qt::AutoConnection);
    }
    if (!decoder_) return;
    // The media server leaves kMirrorDataPadding zero bytes after the data, as the
    // decoder requires of its input.
    packet_->data = const_cast<uint8_t*>(data);
    // The packet borrows the caller's buffer; it is cleared below so that it never keeps the
    // pointer after this call.
    packet_->size = size;
    int sent = avcodec_send_packet(decoder_, packet_);
    // One retry only: after the pending pictures are drained, the decoder must accept input again.
    if (sent == AVERROR(EAGAIN)) {
        // Pictures still waiting to be taken: take them, then the packet fits.
        ShowDecodedFrames();
        sent = avcodec_send_packet(decoder_, packet_);
    }
    packet_->data = nullptr;
    packet_->size = 0;
    // A refused packet is logged and dropped, and decoding goes on with the next one.
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        BridgeLog(bg::Logger::Debug, "mirror decoder refused a packet of %d bytes: %d", size, sent);
    }
    // Draining after every packet shows each picture as soon as it is decoded.
    ShowDecodedFrames();
}

void MirrorWidget::ShowDecodedFrames() {
    while (avcodec_receive_frame(decoder_, frame_) == 0) {
        // YUVJ420P has the same plane layout as YUV420P; any other format is skipped.
        if (frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P) {
            I420Frame picture;
            picture.y = frame_->data[0];
            picture.u = frame_->data[1];
            picture.v = frame_->data[2];
            picture.strideY = frame_->linesize[0];
            picture.strideU = frame_->linesize[1];
            picture.strideV = frame_->linesize[2];
            picture.width = frame_->width;
            picture.height = frame_->height;
            // The planes belong to frame_ and stay valid only until the unref below, so the view
            // gets them just for this call.
            ui_->openGLWidget->ShowVideoFrame(picture);
        }
        // Releases the buffers so that the next avcodec_receive_frame can reuse frame_.
        av_frame_unref(frame_);
    }
}
