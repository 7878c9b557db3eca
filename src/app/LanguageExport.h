#pragma once
#include <QString>

// Writes the built-in texts of the five windows and every message text with its Portuguese default into
// the language file at path, so that a new language can start from a complete file. Raises IniWriteError.
void ExportLanguageFile(const QString& path);
