// Pictures the windows show that come from the network (the user's avatar, the
// app's QR code) are fetched into a folder of this user's own.
#pragma once

#include <QString>

namespace PictureCache {

// This user's own folder for downloaded pictures (mode 0700; never the shared
// temporary folder, where another user could plant a link under a fixed name).
// Created when missing; "" when it cannot be.
QString PrivateFolder();

// Blocking, for a pool thread: fetches url (http or https, at most maxBytes)
// into a fresh file beside target and moves it over target in one step, so a
// reader sees the old picture or the new one, never a part. Returns target once
// it holds the new picture, "" otherwise (target is then unchanged).
QString Fetch(const QString& url, const QString& target, qint64 maxBytes);

}  // namespace PictureCache
