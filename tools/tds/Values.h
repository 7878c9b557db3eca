#pragma once
// The values of RPC parameters, read from their TYPE_INFO and data as SQLite binds them: integers, reals,
// text (date-times and decimals as text) and blobs.

#include "Wire.h"

#include <QByteArray>
#include <QString>

namespace tds {

struct Value {
    enum Kind { Null, Integer, Real, Text, Blob } kind = Null;
    qint64 i = 0;
    double d = 0;
    QString s;
    QByteArray blob;
};

// A TYPE_INFO and the value after it, as an RPC parameter carries them; ProtocolError on a type not served.
Value ReadTypedValue(Reader& r);

} // namespace tds
