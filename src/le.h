// Little-endian helpers for every on-disk record.
//
// Files shared with other mail programs are little-endian whatever the host.
// Records are encoded into and decoded from byte buffers one field at a time
// through these helpers, byte by byte with shifts, so that neither the host's
// byte order nor structure padding can leak into a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Store the value least significant byte first; return the position after it.
inline uint8_t* putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  return p + 2;
}

inline uint8_t* putLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
  return p + 4;
}

inline uint8_t* putLe64(uint8_t* p, uint64_t v) {
  putLe32(p, static_cast<uint32_t>(v));
  return putLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline uint8_t* putBytes(uint8_t* p, const void* src, size_t n) {
  std::memcpy(p, src, n);
  return p + n;
}

inline uint16_t getLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t getLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t getLe64(const uint8_t* p) {
  return static_cast<uint64_t>(getLe32(p)) | (static_cast<uint64_t>(getLe32(p + 4)) << 32);
}

// Decoding cursor variants: read the field and advance the position.
inline uint16_t takeLe16(const uint8_t*& p) {
  uint16_t v = getLe16(p);
  p += 2;
  return v;
}

inline uint32_t takeLe32(const uint8_t*& p) {
  uint32_t v = getLe32(p);
  p += 4;
  return v;
}

inline uint64_t takeLe64(const uint8_t*& p) {
  uint64_t v = getLe64(p);
  p += 8;
  return v;
}

inline void takeBytes(const uint8_t*& p, void* dst, size_t n) {
  std::memcpy(dst, p, n);
  p += n;
}
