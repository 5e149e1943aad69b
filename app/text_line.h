// Text lines of the files the tool reads (zamp.cfg, squish.cfg, areas.bbs,
// echotoss.log), and the bounded copy of a value taken from one.
#pragma once

#include <cstdio>

constexpr int LINE_BUFFER_SIZE = 4096;  // every text file is read in lines of this size

// Reads the next line of `file` into `buf` (at most size-1 characters, like
// fgets: a longer line arrives in pieces), drops a trailing line feed and a
// carriage return before it. Returns buf, or null at end of file, on a read
// error or when size < 1.
char* readLine(char* buf, int size, FILE* file);

// Copies `src` into `dst` (capacity max+1) when it has at most `max`
// characters; false otherwise, leaving `dst` unchanged.
bool copyBounded(char* dst, const char* src, int max);
