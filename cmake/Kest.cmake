# How every Kest target is declared: image code libraries, deliverable images, tests.
include_guard(GLOBAL)

if(NOT DEFINED KEST_BUILD)
  set(KEST_BUILD host)
endif()
option(KEST_SANITIZE "Build host code with AddressSanitizer and UndefinedBehaviorSanitizer" ON)

set(KEST_WARNINGS -Wall -Wextra -Werror -Werror=unused-result -Wno-unused-parameter)

# The one list of flags for image code. The uefi build adds its target and code model; the host
# build compiles the same sources position-independent for the image .so files and the tests.
set(KEST_IMAGE_FLAGS
    -std=c++20 -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -Werror=global-constructors -Werror=exit-time-destructors)
if(KEST_BUILD STREQUAL "uefi")
  list(APPEND KEST_IMAGE_FLAGS --target=x86_64-unknown-windows -mno-red-zone -mno-stack-arg-probe -Os)
else()
  list(APPEND KEST_IMAGE_FLAGS -fPIC -fvisibility=hidden)
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

if(KEST_BUILD STREQUAL "host")
  # lld resolves references between archives in any order, as lld-link does in the uefi build.
  add_link_options(-fuse-ld=lld)
endif()
if(KEST_BUILD STREQUAL "host" AND KEST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# kest_library(NAME SOURCES ... [HOST_SOURCES ...] [UEFI_SOURCES ...] [DEPS ...])
# Image code: compiled freestanding in both builds. HOST_SOURCES and UEFI_SOURCES hold the few
# files that reach the machine, one per build.
function(kest_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HOST_SOURCES;UEFI_SOURCES;DEPS" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(KEST_BUILD STREQUAL "uefi")
    list(APPEND sources ${ARG_UEFI_SOURCES})
  else()
    list(APPEND sources ${ARG_HOST_SOURCES})
  endif()
  add_library(${name} STATIC ${sources})
  target_compile_options(${name} PRIVATE ${KEST_IMAGE_FLAGS} ${KEST_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# kest_image(NAME SUBSYSTEM efi_application|efi_boot_service_driver ENTRY symbol
#            ASSERT_ENDING breakpoint|spin SOURCES ... DEPS ...)
# One deliverable: build/uefi/images/NAME.efi, or build/host/images/NAME.so exporting only ENTRY.
function(kest_image name)
  cmake_parse_arguments(ARG "" "SUBSYSTEM;ENTRY;ASSERT_ENDING" "SOURCES;DEPS" ${ARGN})
  foreach(required SUBSYSTEM ENTRY ASSERT_ENDING)
    if(NOT ARG_${required})
      message(FATAL_ERROR "kest_image(${name}): ${required} is required")
    endif()
  endforeach()
  set(deps ${ARG_DEPS} kest_assert_${ARG_ASSERT_ENDING})
  if(KEST_BUILD STREQUAL "uefi")
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES SUFFIX .efi)
    target_link_options(${name} PRIVATE /subsystem:${ARG_SUBSYSTEM} /entry:${ARG_ENTRY})
  else()
    add_library(${name} SHARED ${ARG_SOURCES})
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
    file(WRITE ${script} "{ global: ${ARG_ENTRY}; local: *; };\n")
    set_target_properties(${name} PROPERTIES PREFIX "" LINK_DEPENDS ${script})
    # Host calls (port bus, assertion hook) resolve against the program that loads the image.
    target_link_options(${name} PRIVATE -Wl,--version-script=${script} -nostdlib++)
  endif()
  target_compile_options(${name} PRIVATE ${KEST_IMAGE_FLAGS} ${KEST_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${deps})
  set_target_properties(${name} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/images
      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/images)
  set_property(GLOBAL APPEND PROPERTY KEST_IMAGE_MANIFEST "${name}.efi ${ARG_SUBSYSTEM}")
endfunction()

# kest_test(NAME SOURCES ... DEPS ... [ASSERT_ENDING breakpoint|spin]): one GoogleTest program,
# one CTest entry. Tests link the returning ending unless they ask for the other.
function(kest_test name)
  cmake_parse_arguments(ARG "" "ASSERT_ENDING" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_ASSERT_ENDING)
    set(ARG_ASSERT_ENDING breakpoint)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KEST_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kest_assert_${ARG_ASSERT_ENDING} kest_test_support GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# Writes images/images.manifest: each image with the subsystem it declares, for the checker.
function(kest_write_image_manifest)
  get_property(lines GLOBAL PROPERTY KEST_IMAGE_MANIFEST)
  list(JOIN lines "\n" text)
  file(WRITE ${PROJECT_BINARY_DIR}/images/images.manifest "${text}\n")
endfunction()

# kest_string_package(TARGET library NAME name STRINGS file): compiles a library's strings file
# at build time into NAMEStrings.cpp (the packages, added to the library's sources) and
# NAMEStrings.h (the string ids, on the library's include path). The uefi build compiles the
# tool for the build machine itself, since its compiler there targets the images.
function(kest_string_package)
  cmake_parse_arguments(ARG "" "TARGET;NAME;STRINGS" "" ${ARGN})
  foreach(required TARGET NAME STRINGS)
    if(NOT ARG_${required})
      message(FATAL_ERROR "kest_string_package: ${required} is required")
    endif()
  endforeach()
  if(KEST_BUILD STREQUAL "uefi")
    set(tool ${PROJECT_BINARY_DIR}/host-tools/kest-strpkg)
    get_property(defined GLOBAL PROPERTY KEST_STRPKG_TOOL_DEFINED)
    if(NOT defined)
      set_property(GLOBAL PROPERTY KEST_STRPKG_TOOL_DEFINED TRUE)
      set(dir ${PROJECT_SOURCE_DIR}/tools/strpkg)
      set(sources ${dir}/Main.cpp ${dir}/StringsFile.cpp ${dir}/StringPackage.cpp)
      add_custom_command(
        OUTPUT ${tool}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/host-tools
        COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR}
                -I${PROJECT_SOURCE_DIR}/include ${sources} -o ${tool}
        DEPENDS ${sources} ${dir}/StringsFile.h ${dir}/StringPackage.h
        VERBATIM)
      add_custom_target(kest_strpkg_host_tool DEPENDS ${tool})
    endif()
    set(tool_depends ${tool} kest_strpkg_host_tool)
  else()
    set(tool $<TARGET_FILE:kest-strpkg>)
    set(tool_depends kest-strpkg)
  endif()
  get_filename_component(input ${ARG_STRINGS} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/strings)
  set(header ${dir}/${ARG_NAME}Strings.h)
  set(source ${dir}/${ARG_NAME}Strings.cpp)
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${tool} --name ${ARG_NAME} --header ${header} --source ${source} ${input}
    DEPENDS ${input} ${tool_depends}
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${source} ${header})
  target_include_directories(${ARG_TARGET} PUBLIC ${dir})
endfunction()

# kest_host_library(NAME SOURCES ... [DEPS ...]): host code (host/, tools/, test helpers), with
# the full standard library.
function(kest_host_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KEST_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()
