// The format check for printf-style functions of our own.
//
// MinGW's "printf" attribute means the Microsoft dialect, which knows no
// "%zu"; the programs print through the C99 printf that MinGW's C++ library
// selects, so there the check must be "gnu_printf". clang warns on
// "gnu_printf", so each compiler gets its own word.
#pragma once

#if defined(__MINGW32__) && !defined(__clang__)
#define PRINTF_FORMAT(formatIndex, firstArg) \
  __attribute__((format(gnu_printf, formatIndex, firstArg)))
#else
#define PRINTF_FORMAT(formatIndex, firstArg) \
  __attribute__((format(printf, formatIndex, firstArg)))
#endif
