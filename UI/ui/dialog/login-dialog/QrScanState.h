#pragma once

// State of the login dialog's QR page. 0 to 5 come from the account
// module's scan reports; kNone is the dialog's own (no code yet, or a new one
// asked for).
enum QrScanState {
    kQrNone = -1,
    kQrShown = 0,
    kQrCancelled = 1,
    kQrConfirmed = 2,
    kQrWaiting = 3,
    kQrExpired = 4,
    kQrFailed = 5,
};
