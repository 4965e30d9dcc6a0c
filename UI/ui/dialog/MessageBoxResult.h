#pragma once

// What MessageBoxDialog::exec() returns.
enum MessageBoxResult {
    MessageBoxClosed = 0,  // the close button or Esc
    MessageBoxOk = 1,
    MessageBoxCancel = 2,
};
