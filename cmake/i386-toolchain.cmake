# Builds 32-bit x86 code on a 64-bit Debian host with g++-multilib and the
# i386 packages (scripts/setup.sh --i386). SSE2 arithmetic, as on x86-64, so
# that both builds round alike and the SIMD kernels compile.
# The host runs the 32-bit programs itself, so this is no cross build: the
# tools built here run during the build.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
