// Placeholder run driver: banner and usage only, until the scanner lands.
#include <cstdio>

#include "app/version.h"

int main() {
  std::printf("%s\n", ZAMP_VERSION);
  std::printf("Personal mail scanner for FidoNet mail systems.\n");
  std::printf("Free software; see the README for the licence.\n");
  std::printf("Build date: %s\n\n", buildDateText());
  std::printf("Usage: zamp [-Cconfigfile] [-Fechotoss.log]\n");
  return 0;
}
