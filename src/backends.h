// Entry points of the three message-base backends, reached only through the
// dispatch in api.cc (apiOpenArea, apiDeleteArea, apiAreaExists, apiShutdown).
#pragma once

#include <cstdint>

#include "src/api.h"

// Squish bases; `basePath` is the path without extension.
AreaHandle* squishOpenArea(const char* basePath, uint16_t mode, uint16_t type);
int squishDeleteArea(const char* basePath);
int squishAreaExists(const char* basePath);
// Closes every Squish area still open and empties the list of open areas.
void squishCloseAllAreas();
// apiKillMessages of a Squish area: the messages killed in one update.
int16_t squishKillMessages(AreaHandle* area, const uint32_t* uids, uint32_t count, uint8_t* killed);

// JAM bases; `basePath` is the path without extension.
AreaHandle* jamOpenArea(const char* basePath, uint16_t mode, uint16_t type);
int jamDeleteArea(const char* basePath);
int jamAreaExists(const char* basePath);
// Closes every JAM area still open (storing messages still being written).
void jamCloseAllAreas();

// *.MSG directories; `name` is the directory path.
AreaHandle* msgdirOpen(const char* name, uint16_t mode, uint16_t type);
int msgdirRemove(const char* name);
int msgdirExists(const char* name);
