// Read first by every source of the layers without widgets (platform, db, kitchen; see the top CMakeLists.txt):
// every Qt Gui and Qt Widgets header, however its include names it, reaches Qt Gui's export macro, which is
// poisoned here, so such a header stops the compile in those layers.
#pragma GCC poison Q_GUI_EXPORT Q_WIDGETS_EXPORT
