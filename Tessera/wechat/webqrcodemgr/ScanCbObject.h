#pragma once

#include <QMetaType>
#include <QObject>

#include <string>

#include "corelink.h"

// One scan report on its way from the poll thread to the GUI thread: a value
// copied into a queued call, never shared.
class ScanCbObject : public QObject {
    Q_OBJECT
public:
    // Registers the type as "ScanCbObject" (every time; registering is idempotent).
    ScanCbObject();
    // A fresh QObject without parent carrying copies of the three members.
    ScanCbObject(const ScanCbObject& other);
    ScanCbObject& operator=(const ScanCbObject& other);
    ~ScanCbObject() override;

    bg::Callback reportCallback;  // the 303 callback
    int state = 0;
    std::string wxcode;
};

Q_DECLARE_METATYPE(ScanCbObject)
