# 32-bit x86 (i686) Linux, built on a 64-bit x86 Debian or Ubuntu machine
# with the distribution's multilib compilers (gcc-multilib, g++-multilib):
#
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux.cmake \
#     -DQBXPLAY_HARDWARE=ON -DQBXPLAY_STATIC=ON -DQBXPLAY_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
#
# The flags below seed CMAKE_CXX_FLAGS: give further flags in CXXFLAGS, or
# repeat -m32 in CMAKE_CXX_FLAGS. The tests need a 32-bit GoogleTest and
# are left out.
#
# The system is left to be detected, so this does not count as a cross
# build: the 64-bit machine runs the 32-bit image generator during the
# build, as its kernel runs any i686 program.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -march=i686")
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i686")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
