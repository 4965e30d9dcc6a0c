#pragma once

#include <QByteArray>
#include <QString>

#include "SingleApplication.h"

// The program's application object. This first form covers start-up: it
// loads the account module, loads the user's settings on the first turn of
// the event loop, answers a later instance's "show" and writes the settings
// back when it is destroyed. Windows and sessions attach here later.
class QJScreenShare : public SingleApplication {
    Q_OBJECT
public:
    QJScreenShare(int& argc, char** argv);
    ~QJScreenShare() override;

    static QJScreenShare* Instance();

    QString SavePath() const { return savePath_; }
    void SetSavePath(const QString& path) { savePath_ = path; }
    int Bitrate() const { return bitrate_; }
    void SetBitrate(int bitsPerSecond) { bitrate_ = bitsPerSecond; }
    int AudioSourceIndex() const { return audioSource_; }
    void SetAudioSourceIndex(int index) { audioSource_ = index; }
    bool CaptureCursor() const { return captureCursor_; }
    void SetCaptureCursor(bool on) { captureCursor_ = on; }
    bool UseOpenGL() const { return useOpenGL_; }
    void SetUseOpenGL(bool on) { useOpenGL_ = on; }

    // True once initialize has run (the settings are loaded).
    bool IsInitialized() const { return initialized_; }

Q_SIGNALS:
    // After initialize has run; lets tools and tests wait for a started program.
    void initialized();
    // A later instance asked this one to come forward.
    void showRequested(QByteArray message);

public Q_SLOTS:
    void initialize();

private:
    void OnInstanceMessage(quint32 instanceId, const QByteArray& message);
    void LoadSettings();
    void SaveSettings();

    QString savePath_;
    int bitrate_ = 2000000;
    int audioSource_ = 0;
    bool captureCursor_ = true;
    bool useOpenGL_ = true;
    bool initialized_ = false;
};
