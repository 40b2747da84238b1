# Cross toolchain for the PE32+ x86-64 images: clang's Windows target and lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KEST_BUILD uefi)

set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_AR llvm-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "" FORCE)
find_program(KEST_LLD_LINK lld-link REQUIRED)

# There is no C runtime to link a probe program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_CXX_LINK_EXECUTABLE
    "${KEST_LLD_LINK} /nologo /nodefaultlib /machine:x64 <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
