#pragma once
// Reading numbers written with a full stop as decimal point, the same whatever
// locale the program runs in (the toolkit switches to the user's at start, whose
// decimal point may be a comma). Every number the program reads from received
// data or from its own fields goes through here.
//
// Each function reads as its C library namesake does in the "C" locale: leading
// white space, a sign, digits, and for the floating-point ones a fraction, an
// exponent, hexadecimal, "inf" and "nan". `end`, when given, receives where the
// number ended: `text` itself when no number was read (the result is then 0).

double ReadDouble(const char* text, const char** end = nullptr);  // strtod
float ReadFloat(const char* text, const char** end = nullptr);    // strtof
long ReadLong(const char* text, const char** end = nullptr);      // strtol, base 10
