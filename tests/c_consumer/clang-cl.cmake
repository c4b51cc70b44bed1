# clang-cl and lld-link for x86-64 Windows, MSVC ABI, freestanding: no MSVC
# headers or libraries on this machine, so no C runtime and an entry point
# of the program's own.  CLANG_CL, LLD_LINK name the tools.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $ENV{CLANG_CL})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER $ENV{LLD_LINK})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "/GS- -Xclang -ffreestanding")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "/entry:consumer_main /nodefaultlib /manifest:no")
