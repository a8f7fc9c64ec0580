// Holds session.lock as the game does on Windows, for the tests of chunkedit.exe under Wine: locks
// FILE as the JVM's FileChannel.lock() does (LockFileEx from 0 over Long.MAX_VALUE bytes), creates
// FILE.held, and keeps the lock until FILE.release exists.
#include <stdio.h>
#include <windows.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: hold_lock FILE\n");
    return 2;
  }
  HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "hold_lock: cannot open %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  OVERLAPPED whole = {0};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  0x7FFFFFFF, &whole)) {
    fprintf(stderr, "hold_lock: cannot lock %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  char held[MAX_PATH], release[MAX_PATH];
  snprintf(held, sizeof held, "%s.held", argv[1]);
  snprintf(release, sizeof release, "%s.release", argv[1]);
  CloseHandle(
      CreateFileA(held, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
  while (GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES) Sleep(10);
  return 0;
}
