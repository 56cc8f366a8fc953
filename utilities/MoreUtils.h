#pragma once
// Class-level helpers that both programs carry. Never instantiated.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class MoreUtils
{
public:
    MoreUtils() = delete;

    // ---- Archived path and date fragments ----

    // ---- Message date parsing ----

    // ---- File list writer ----

    // ---- Message file text helpers ----

    // ---- View-to-PDF rendering ----

};
