# How every Kest target is declared: image code libraries, deliverable images, tests.
include_guard(GLOBAL)

if(NOT DEFINED KEST_BUILD)
  set(KEST_BUILD host)
endif()
# Headers the configure step writes (images/FileGuids.h), on every target's include path.
set(KEST_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/generated)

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

# For clang-tidy (scripts/tidy) and editors.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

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
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
                             ${KEST_GENERATED_INCLUDE})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KEST_LIBRARIES ${name})
endfunction()

# kest_image(NAME SUBSYSTEM efi_application|efi_boot_service_driver
#            [KIND application|driver|peim|pei-core] ENTRY symbol
#            [FILE_GUID guid [DEPEX expression] [RAW file]]
#            ASSERT_ENDING breakpoint|spin [TEST_FIXTURE] SOURCES ... DEPS ...)
# One deliverable: build/uefi/images/NAME.efi, or build/host/images/NAME.so exporting only ENTRY
# and the image marker, which tells kest what kind of image the file is before it runs any of
# it. KIND defaults to application for efi_application; a boot-service-driver image names it
# (DXE drivers and PEI modules share that subsystem but not their entry). A TEST_FIXTURE image
# stays in its own build folder, out of the image lists. A PEI module of the boot volume names
# its FILE_GUID, its DEPEX (kest-fvbuild's form; none: always dispatched) and the RAW section
# file it carries, if any: the one place these are written. The volume manifests
# (kest_pei_volume_files), the native module table and images/FileGuids.h come from them.
function(kest_image name)
  cmake_parse_arguments(ARG "TEST_FIXTURE" "SUBSYSTEM;KIND;ENTRY;ASSERT_ENDING;FILE_GUID;DEPEX;RAW"
                        "SOURCES;DEPS" ${ARGN})
  foreach(required SUBSYSTEM ENTRY ASSERT_ENDING)
    if(NOT ARG_${required})
      message(FATAL_ERROR "kest_image(${name}): ${required} is required")
    endif()
  endforeach()
  if(NOT ARG_KIND AND ARG_SUBSYSTEM STREQUAL "efi_application")
    set(ARG_KIND application)
  endif()
  if(ARG_SUBSYSTEM STREQUAL "efi_application" AND NOT ARG_KIND STREQUAL "application")
    message(FATAL_ERROR "kest_image(${name}): an efi_application is of KIND application")
  endif()
  if(ARG_SUBSYSTEM STREQUAL "efi_boot_service_driver" AND NOT ARG_KIND MATCHES "^(driver|peim|pei-core)$")
    message(FATAL_ERROR "kest_image(${name}): KIND driver, peim or pei-core is required for efi_boot_service_driver")
  endif()
  if(ARG_FILE_GUID)
    if(NOT ARG_KIND MATCHES "^(peim|pei-core)$")
      message(FATAL_ERROR "kest_image(${name}): FILE_GUID is for the PEI modules of the boot volume")
    endif()
    set(x4 "[0-9A-F][0-9A-F][0-9A-F][0-9A-F]")
    if(NOT ARG_FILE_GUID MATCHES "^${x4}${x4}-${x4}-${x4}-${x4}-${x4}${x4}${x4}$")
      message(FATAL_ERROR "kest_image(${name}): FILE_GUID ${ARG_FILE_GUID} is not an upper-case GUID")
    endif()
    set_property(GLOBAL APPEND PROPERTY KEST_PEI_MODULES ${name})
    foreach(fact KIND ENTRY FILE_GUID DEPEX RAW)
      set_property(GLOBAL PROPERTY KEST_PEI_${name}_${fact} "${ARG_${fact}}")
    endforeach()
  endif()
  set(deps ${ARG_DEPS} kest_assert_${ARG_ASSERT_ENDING})
  if(KEST_BUILD STREQUAL "uefi")
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES SUFFIX .efi)
    target_link_options(${name} PRIVATE /subsystem:${ARG_SUBSYSTEM} /entry:${ARG_ENTRY})
  else()
    set(marker ${CMAKE_CURRENT_BINARY_DIR}/${name}.marker.cpp)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
    # Written only when they change, so that a configure run relinks nothing.
    file(CONFIGURE OUTPUT ${marker} CONTENT
         "// Generated by kest_image: the marker kest reads before loading ${name}.so.\n\
extern \"C\" __attribute__((visibility(\"default\"), used)) const char KestImageMarker[] = \"kest-image:${ARG_KIND}\";\n")
    file(CONFIGURE OUTPUT ${script} CONTENT "{ global: ${ARG_ENTRY}; KestImageMarker; local: *; };\n")
    add_library(${name} SHARED ${ARG_SOURCES} ${marker})
    set_target_properties(${name} PROPERTIES PREFIX "" LINK_DEPENDS ${script})
    # Host calls (port bus, assertion hook) resolve against the program that loads the image.
    target_link_options(${name} PRIVATE -Wl,--version-script=${script} -nostdlib++)
    if(NOT ARG_TEST_FIXTURE)
      set_property(GLOBAL APPEND PROPERTY KEST_HOST_IMAGE_KINDS "${name}.so ${ARG_KIND}")
    endif()
  endif()
  target_compile_options(${name} PRIVATE ${KEST_IMAGE_FLAGS} ${KEST_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
                             ${KEST_GENERATED_INCLUDE})
  target_link_libraries(${name} PRIVATE ${deps})
  if(ARG_TEST_FIXTURE)
    return()
  endif()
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
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
                             ${KEST_GENERATED_INCLUDE})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kest_assert_${ARG_ASSERT_ENDING} kest_test_support GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# Writes images/images.manifest: each image with the subsystem it declares, for the checker; in
# the host build images/images.kinds, each .so with its kind, for the system tests.
function(kest_write_image_manifest)
  if(KEST_BUILD STREQUAL "uefi")
    get_property(lines GLOBAL PROPERTY KEST_IMAGE_MANIFEST)
    set(file ${PROJECT_BINARY_DIR}/images/images.manifest)
  else()
    get_property(lines GLOBAL PROPERTY KEST_HOST_IMAGE_KINDS)
    set(file ${PROJECT_BINARY_DIR}/images/images.kinds)
  endif()
  list(JOIN lines "\n" text)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}\n")
endfunction()

# The targets of every host image of the build so far (those images.kinds lists), into out.
function(kest_every_host_image out)
  get_property(images GLOBAL PROPERTY KEST_HOST_IMAGE_KINDS)
  list(TRANSFORM images REPLACE " .*" "")
  list(TRANSFORM images REPLACE "\\.so$" "")
  set(${out} ${images} PARENT_SCOPE)
endfunction()

# The C initializer of an upper-case GUID text, {0x..., 0x..., 0x..., {0x.., ...}}.
function(kest_guid_initializer guid out)
  string(SUBSTRING ${guid} 0 8 a)
  string(SUBSTRING ${guid} 9 4 b)
  string(SUBSTRING ${guid} 14 4 c)
  set(bytes "")
  foreach(at 19 21 24 26 28 30 32 34)
    string(SUBSTRING ${guid} ${at} 2 byte)
    list(APPEND bytes "0x${byte}")
  endforeach()
  list(JOIN bytes ", " bytes)
  set(${out} "{0x${a}, 0x${b}, 0x${c}, {${bytes}}}" PARENT_SCOPE)
endfunction()

# Writes images/FileGuids.h (in the build's generated folder): g<Image>FileGuid for every PEI
# module that names its FILE_GUID.
function(kest_write_file_guids)
  get_property(modules GLOBAL PROPERTY KEST_PEI_MODULES)
  set(text "// Generated from the FILE_GUIDs of images/CMakeLists.txt: each PEI module's file name.\n")
  string(APPEND text "#pragma once\n\n#include \"Uefi/BaseType.h\"\n\n")
  foreach(module ${modules})
    get_property(guid GLOBAL PROPERTY KEST_PEI_${module}_FILE_GUID)
    kest_guid_initializer(${guid} initializer)
    string(APPEND text "inline constexpr EFI_GUID g${module}FileGuid = ${initializer};\n")
  endforeach()
  file(CONFIGURE OUTPUT ${KEST_GENERATED_INCLUDE}/images/FileGuids.h CONTENT "${text}")
endfunction()

# kest_pei_volume_files(OUT FORM te|pe OPTIONS "..." IMAGES image...): the file lines of a
# volume manifest for those PEI modules, each from its own facts; its image is the variable
# KEST_PEI_<image>_IMAGE of the caller.
function(kest_pei_volume_files out)
  cmake_parse_arguments(ARG "" "FORM;OPTIONS" "IMAGES" ${ARGN})
  set(lines "")
  foreach(image ${ARG_IMAGES})
    get_property(guid GLOBAL PROPERTY KEST_PEI_${image}_FILE_GUID)
    if(NOT guid)
      message(FATAL_ERROR "kest_pei_volume_files: ${image} names no FILE_GUID")
    endif()
    get_property(kind GLOBAL PROPERTY KEST_PEI_${image}_KIND)
    get_property(depex GLOBAL PROPERTY KEST_PEI_${image}_DEPEX)
    get_property(raw GLOBAL PROPERTY KEST_PEI_${image}_RAW)
    string(REPLACE "-" "_" type ${kind})
    set(line "file type=${type} name=${guid} ${ARG_FORM}=${KEST_PEI_${image}_IMAGE} ${ARG_OPTIONS}")
    if(raw)
      string(APPEND line " raw=${raw}")
    endif()
    if(depex)
      string(APPEND line " depex=\"${depex}\"")
    endif()
    list(APPEND lines "${line}")
  endforeach()
  list(JOIN lines "\n" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes libraries.manifest: each image code library, its archive and the libraries it declares
# (one tab-separated line each), for the check that every undefined symbol of a library is
# defined by what it declares.
function(kest_write_library_manifest)
  get_property(libraries GLOBAL PROPERTY KEST_LIBRARIES)
  set(text "")
  foreach(library ${libraries})
    string(APPEND text "${library}\t$<TARGET_FILE:${library}>\t"
           "$<JOIN:$<TARGET_PROPERTY:${library},INTERFACE_LINK_LIBRARIES>,\t>\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/libraries.manifest CONTENT "${text}")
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
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
                             ${KEST_GENERATED_INCLUDE})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()
