// The number syntax of the project's text files, read straight from a buffer.
// Each function accepts exactly what the standard stream extraction of the
// same type accepts once white space is skipped (an optional sign, decimal
// digits; for doubles a decimal point and an exponent), so "nan", "inf" and
// hexadecimal text are not numbers. p must point at the number itself: the
// callers skip the white space before it, which for data lines includes ":".
// On success p moves past the number; on failure the caller stops reading at
// that point.
#ifndef BRISVEL_DATA_TEXT_NUMBER_H
#define BRISVEL_DATA_TEXT_NUMBER_H

#include <cstdint>

// The white space of stream extraction: blank, \t, \n, \v, \f, \r.
inline bool is_stream_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Data lines treat ":" as one more separator between an index and its value.
inline bool is_pair_space(char c) { return is_stream_space(c) || c == ':'; }

// A signed decimal int with an optional "+" or "-". Out of range fails.
bool parse_int(const char*& p, const char* end, int& out);

// An unsigned 32-bit index with an optional "+". A "-" sign or a value beyond
// 32 bits fails: the stream would wrap a negative index around 2^32.
bool parse_index(const char*& p, const char* end, uint32_t& out);

// A decimal double, exactly rounded. Overflow fails; underflow gives the
// nearest representable value, as the stream does.
bool parse_double(const char*& p, const char* end, double& out);

#endif
