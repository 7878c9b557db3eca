#pragma once
#include <QDateTime>
#include <functional>

// The current local date and time; tests give a fixed one.
using Clock = std::function<QDateTime()>;
inline QDateTime SystemNow() {
    const QDateTime now = QDateTime::currentDateTime();
    return QDateTime(now.date(), now.time());
}
