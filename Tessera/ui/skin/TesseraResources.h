#pragma once

// Makes sure the module's compiled-in images and style sheets (":/title",
// ":/shadow", ":/qss", ":/imgs") are registered. The bundles register
// themselves when their object code is loaded; calling this from the code
// that reads them keeps a static link from dropping them. Safe to call often.
void RegisterTesseraResources();
