// The program's version text: part of the banner, the log's begin and end
// lines, the note line of a copied message and the summary's tear line.
#pragma once

inline constexpr char ZAMP_VERSION[] = "ZAMP/Win32 2.2";

// "Mon DD YYYY HH:MM:SS" of this build.
const char* buildDateText();
