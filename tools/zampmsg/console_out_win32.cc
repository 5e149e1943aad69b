// Standard output on Windows: UTF-16 to a console, UTF-8 bytes elsewhere.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "tools/zampmsg/console_out.h"

namespace {

// The console standard output writes to, or null when it goes to a file or
// a pipe.
HANDLE console() {
  static HANDLE handle = [] {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) ? h : nullptr;
  }();
  return handle;
}

}  // namespace

void writeOut(const std::string& text) {
  HANDLE h = console();
  if (h == nullptr || text.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return;
  }
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return;
  }
  std::vector<wchar_t> wide(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  // What printf wrote before must come first.
  std::fflush(stdout);
  // The C run-time's "\n" is CR LF on a console too.
  std::vector<wchar_t> lines;
  lines.reserve(wide.size() + 16);
  for (wchar_t c : wide) {
    if (c == L'\n') lines.push_back(L'\r');
    lines.push_back(c);
  }
  DWORD written = 0;
  WriteConsoleW(h, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}
