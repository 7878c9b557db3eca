#pragma once
#include <QByteArray>
#include <QString>

// Windows-1252, the single-byte code page of settings, language files and tickets.
namespace CodePage {
QString FromWindows1252(const QByteArray& bytes);
// Characters outside the code page become '?'.
QByteArray ToWindows1252(const QString& text);
} // namespace CodePage
