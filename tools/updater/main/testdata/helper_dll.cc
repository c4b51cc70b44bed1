// A DLL that a program of the installation loads: while it is mapped, Windows
// refuses to rename the directories above it.
#include <windows.h>

extern "C" __declspec(dllexport) int qu_helper_dll_marker() { return 42; }
