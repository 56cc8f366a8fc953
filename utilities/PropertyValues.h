#pragma once
// Reading property-list values the way both programs' settings and jobs read them.

#include <QVariant>

// Whether the value is a number (an integer or floating-point type).
bool isNumberValue(const QVariant &value);

// The truth value of a stored object: a boolean; a number other than 0; a text whose first
// character after white space, an optional sign and zeros is "Y", "y", "T", "t" or 1-9.
// Anything else is false.
bool truthValue(const QVariant &value);
