// Whether an area of the list is the personal area reached under another
// spelling of its path ("./msgbase/personal" beside "msgbase/personal", a
// link, another letter case). Such an area is never scanned as a source: its
// copies would be copied again, and its two handles would lock each other
// out.
#pragma once

struct ZampConfig;
struct ScanArea;

// Compares the files themselves: the ".sqd" of a Squish base, the ".jhr" of
// a JAM base, the directory of a *.MSG area. Where either does not exist, the path texts are compared
// (without regard to case and separator kind).
bool isPersonalArea(const ZampConfig& cfg, const ScanArea& area);

// The personal area may have been created since it was last looked at.
void forgetPersonalAreaIdentity();
