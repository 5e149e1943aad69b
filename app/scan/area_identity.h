// Whether an area of the list is the personal area reached under another
// spelling of its path ("./msgbase/personal" beside "msgbase/personal", a
// link, another letter case). Such an area is never scanned as a source: its
// copies would be copied again, and its two handles would lock each other
// out.
#pragma once

struct ZampConfig;
struct ScanArea;
struct FileIdentity;

// Compares the files themselves: the ".sqd" of a Squish base, the ".jhr" of
// a JAM base, the directory of a *.MSG area. Where either does not exist, the path texts are compared
// (without regard to case and separator kind).
bool isPersonalArea(const ZampConfig& cfg, const ScanArea& area);

// The same for a JAM area whose ".jdx" the scan holds open, compared by that
// file with the personal area's: no path is looked up for the area.
bool isPersonalJamArea(const ZampConfig& cfg, const ScanArea& area, const FileIdentity& index);

// The personal area may have been created since it was last looked at.
void forgetPersonalAreaIdentity();
