#include "base/platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose types it needs.
#include <shellapi.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef _WIN32
bool terminal_sequences = false;

std::string utf8_of(const wchar_t *text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}

// The console's code page outlives the program: the one it had is put back.
UINT console_code_page = 0;

void restore_console_code_page() {
  SetConsoleOutputCP(console_code_page);
}
#endif

}  // namespace

void start_program(int *argc, char ***argv) {
#ifdef _WIN32
  console_code_page = GetConsoleOutputCP();
  if (console_code_page != 0 && console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
    std::atexit(restore_console_code_page);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  terminal_sequences = err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode) &&
                       SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  // Lives as long as the program, as main's own arguments do.
  static std::vector<std::string> texts;
  static std::vector<char *> pointers;
  for (int i = 0; i < count; ++i) texts.push_back(utf8_of(wide[i]));
  LocalFree(wide);
  for (std::string &text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  *argc = count;
  *argv = pointers.data();
#else
  (void)argc;
  (void)argv;
#endif
}

void keep_freed_memory() {
#ifdef __GLIBC__
  // Each chunk's inflated document and the arrays of its tree take over a
  // hundred kilobytes, and each region file's image some megabytes, all freed
  // when done.  Handing them back to the system and faulting them in again
  // costs a run over chunk files more than a tenth of its time.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

bool stderr_is_terminal() {
#ifdef _WIN32
  // Without the console's terminal sequences (before Windows 10) the status
  // line would show as text: none is drawn.
  return terminal_sequences;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

int available_processors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min(online, 1024L)) : 1;
#else
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 1024);
#endif
}

std::string local_time_text(std::time_t when) {
  std::tm local{};
  char text[64];
#ifdef _WIN32
  localtime_s(&local, &when);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // The zone's offset: the local time read as if it were UTC, less the time.
  const long offset = static_cast<long>(_mkgmtime(&local) - when) / 60;
  const long minutes = offset < 0 ? -offset : offset;
  std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), " %c%02ld%02ld",
                offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
#else
  localtime_r(&when, &local);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
#endif
  return text;
}
