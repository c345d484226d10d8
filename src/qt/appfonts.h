// The fonts the painted chrome asks for by name ("Open Sans", "St Charles"),
// registered from the program's resources so no installed font is needed.
#ifndef TOVALINE_QT_APPFONTS_H
#define TOVALINE_QT_APPFONTS_H

// Adds the embedded fonts to the application's font database and maps
// "St Charles" to the embedded League Spartan. Returns false when a font
// could not be loaded. REQUIRES: a QGuiApplication exists; GUI thread.
[[nodiscard]] bool RegisterAppFonts();

class QFont;

// "Open Sans" of the given weight (QFont's scale, 50 normal, 75 bold) and
// pixel size: the face every painted page and band draws with.
[[nodiscard]] QFont OpenSansFont(int nWeight, int nPixelSize);

#endif
