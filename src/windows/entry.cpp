// The process's entry: the run, then the dialog and exit code 1 on failure.
#include "platform.h"
#include "run.h"

#include <windows.h>

int main() {
  // Libraries that system DLLs load on our behalf come from the system
  // directory too, never from the executable's folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (failed(run())) {
    showError();
    return 1;
  }
  return 0;
}
